// Opening photos in another application: only an installed desktop entry is
// started, only on existing photo files. The system's list of applications is
// a private folder made before GLib first reads it (it reads it once per
// process); its editors are scripts that write down their arguments and then
// stay running, as an editor would.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_test.hpp"
#include "commands/file_ops/file_ops.hpp"
#include "db/settings.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// An editor script: its pid and arguments land in <name>.pid and <name>.args.
void write_editor(const fs::path& dir, const std::string& name) {
  const std::string args = (dir / (name + ".args")).string();
  testing::write_file(dir / (name + ".sh"), "#!/bin/sh\n"
                                            "echo $$ > '" +
                                                (dir / (name + ".pid")).string() +
                                                "'\n"
                                                "printf '%s\\n' \"$@\" > '" +
                                                args +
                                                ".tmp'\n"
                                                "mv '" +
                                                args + ".tmp' '" + args +
                                                "'\n"
                                                "exec sleep 30\n");
  ::chmod((dir / (name + ".sh")).c_str(), 0755);
}

// The installed applications of this process:
//   lumora-test-editor.desktop      runs editor.sh on files, listed for JPEG;
//   lumora-test-raw-editor.desktop  runs raw-editor.sh on files, listed for no photo type;
//   lumora-test-shell.desktop       runs /bin/sh and takes no files.
const fs::path& apps_root() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "lumora-apps-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    const fs::path dir(tmpl);
    const fs::path apps = dir / "data/applications";
    fs::create_directories(apps);
    fs::create_directories(dir / "config");
    // The system's type database, so that a.jpg reads as image/jpeg.
    std::error_code ec;
    fs::create_directory_symlink("/usr/share/mime", dir / "data/mime", ec);
    write_editor(dir, "editor");
    write_editor(dir, "raw-editor");
    testing::write_file(apps / "lumora-test-editor.desktop",
                        "[Desktop Entry]\nType=Application\nName=Editor\nExec=" +
                            (dir / "editor.sh").string() + " %F\nMimeType=image/jpeg;\n");
    testing::write_file(apps / "lumora-test-raw-editor.desktop",
                        "[Desktop Entry]\nType=Application\nName=Raw editor\nExec=" +
                            (dir / "raw-editor.sh").string() +
                            " %U\nMimeType=application/x-lumora-test;\n");
    testing::write_file(apps / "lumora-test-shell.desktop",
                        "[Desktop Entry]\nType=Application\nName=Shell\n"
                        "Exec=/bin/sh -c 'true'\nMimeType=image/jpeg;\n");
    // The type index a desktop's package tools keep, which GIO reads.
    testing::write_file(apps / "mimeinfo.cache",
                        "[MIME Cache]\nimage/jpeg=lumora-test-editor.desktop;"
                        "lumora-test-shell.desktop;\n");
    ::setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir / "config").c_str(), 1);
    return dir;
  }();
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } cleanup;
  return root;
}
[[maybe_unused]] const bool kAppsInstalled = !apps_root().empty();

struct Launch {
  std::string id;
  std::vector<fs::path> files;
};

class OpenInApp : public testing::CommandDbTest {
protected:
  OpenInApp() : CommandDbTest(register_file_ops) {
    testing::write_file(dir / "a.jpg", "jpeg");
    testing::write_file(dir / "b c;d.JPG", "jpeg");
  }
  ~OpenInApp() override {
    file_ops::set_app_launcher_for_tests({});
    for (pid_t pid : started)
      ::kill(pid, SIGKILL);
    for (const char* name : {"editor", "raw-editor"}) {
      std::error_code ec;
      fs::remove(apps_root() / (std::string(name) + ".args"), ec);
      fs::remove(apps_root() / (std::string(name) + ".pid"), ec);
    }
  }

  void record_launches() {
    file_ops::set_app_launcher_for_tests(
        [this](const std::string& id, const std::vector<fs::path>& files) {
          launches.push_back({id, files});
        });
  }

  void choose_editor(const std::string& value) {
    db::settings_set_value(*h.app.db, "external_raw_editor", value);
  }

  // The arguments the editor script was started with, once it has written them.
  std::string wait_for_args(const std::string& name) {
    const fs::path args = apps_root() / (name + ".args");
    for (int i = 0; i < 200 && !fs::exists(args); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(args)) return "(not started)";
    started.push_back(std::stoi(testing::read_file(apps_root() / (name + ".pid"))));
    std::string text = testing::read_file(args);
    fs::remove(args);
    return text;
  }

  std::string photo(const std::string& name) const { return (dir / name).string(); }

  std::vector<Launch> launches;
  std::vector<pid_t> started;
};

TEST_F(OpenInApp, RefusesAnythingButAnInstalledAppOnPhotoFiles) {
  fs::create_directory(dir / "folder.jpg");
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", dir / "device.jpg");
  testing::write_file(dir / "notes.txt", "text");
  fs::create_symlink(dir / "notes.txt", dir / "link.jpg");
  testing::write_file(dir / "loose.desktop",
                      "[Desktop Entry]\nType=Application\nName=Loose\nExec=" +
                          (apps_root() / "editor.sh").string() + " %F\n");
  const fs::path other = dir / "other.sh";
  testing::write_file(other, "#!/bin/sh\ntouch '" + photo("ran") + "'\n");
  ::chmod(other.c_str(), 0755);
  record_launches();

  const std::string editor = "lumora-test-editor.desktop";
  const std::string jpg = photo("a.jpg");
  const std::string not_installed = " it is not an installed application that opens files";
  const auto bad_file = [](const std::string& path, const std::string& why) {
    return "Couldn't open " + path + " in another app: " + why;
  };
  const struct {
    std::string app;
    std::vector<std::string> paths;
    std::string error;
  } cases[] = {
      {"/bin/sh", {"-c", "id > " + photo("ran")}, bad_file("-c", "it is not an absolute path")},
      {"/bin/sh", {jpg}, "Couldn't open with /bin/sh:" + not_installed},
      {other.string(), {jpg}, "Couldn't open with " + other.string() + ":" + not_installed},
      {"sh", {jpg}, "Couldn't open with sh:" + not_installed},
      {"data/applications/" + editor,
       {jpg},
       "Couldn't open with data/applications/" + editor + ":" + not_installed},
      {photo("loose.desktop"),
       {jpg},
       "Couldn't open with " + photo("loose.desktop") + ":" + not_installed},
      {"no-such-app.desktop", {jpg}, "Couldn't open with no-such-app.desktop:" + not_installed},
      {"lumora-test-shell.desktop",
       {jpg},
       "Couldn't open with lumora-test-shell.desktop:" + not_installed},
      {"lumora-test-raw-editor.desktop",
       {jpg},
       "Couldn't open with lumora-test-raw-editor.desktop: it is neither the editing app chosen "
       "in Settings nor an application for a.jpg"},
      {editor, {jpg, "a.jpg"}, bad_file("a.jpg", "it is not an absolute path")},
      {editor, {"-x.jpg"}, bad_file("-x.jpg", "it is not an absolute path")},
      {editor, {photo("gone.jpg")}, bad_file(photo("gone.jpg"), "there is no such file")},
      {editor, {photo("folder.jpg")}, bad_file(photo("folder.jpg"), "it is not a regular file")},
      {editor, {photo("pipe.jpg")}, bad_file(photo("pipe.jpg"), "it is not a regular file")},
      {editor, {photo("device.jpg")}, bad_file(photo("device.jpg"), "it is not a regular file")},
      {editor, {photo("notes.txt")}, bad_file(photo("notes.txt"), "it is not a photo file")},
      {editor, {photo("link.jpg")}, bad_file(photo("link.jpg"), "it is not a photo file")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err("files_open_in_app", {{"appPath", c.app}, {"paths", c.paths}}), c.error) << c.app;
  // A NUL would cut the path short and name another file.
  const std::string cut =
      err("files_open_in_app", {{"appPath", editor}, {"paths", {jpg + '\0' + ".x"}}});
  EXPECT_EQ(cut, bad_file(jpg + "\uFFFD.x", "the path holds a NUL character"));
  EXPECT_TRUE(launches.empty());

  // The same request without the stand-in launcher runs nothing either.
  file_ops::set_app_launcher_for_tests({});
  err("files_open_in_app", {{"appPath", "/bin/sh"}, {"paths", {"-c", "id > " + photo("ran")}}});
  err("files_open_in_app", {{"appPath", other.string()}, {"paths", {jpg}}});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir / "ran"));
  EXPECT_FALSE(fs::exists(apps_root() / "editor.args"));
}

TEST_F(OpenInApp, AnInstalledEntryGetsThePhotoPathsOnlyAndIsNotWaitedFor) {
  const std::string a = photo("a.jpg"), b = photo("b c;d.JPG");
  // A desktop id, the entry's own file, and the program it runs (as settings
  // kept it before they held desktop ids) all name the one installed entry.
  for (const std::string& app :
       {std::string("lumora-test-editor.desktop"),
        (apps_root() / "data/applications/lumora-test-editor.desktop").string(),
        (apps_root() / "editor.sh").string()}) {
    EXPECT_EQ(ok("files_open_in_app", {{"appPath", app}, {"paths", {a, b}}}), nullptr) << app;
    EXPECT_EQ(wait_for_args("editor"), a + "\n" + b + "\n") << app;
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(::kill(started.back(), 0), 0) << "the editor should still be running";
    // Started through an intermediate child: never left to us as a zombie.
    std::ifstream stat("/proc/" + std::to_string(started.back()) + "/stat");
    std::string pid, name, state;
    pid_t parent = 0;
    stat >> pid >> name >> state >> parent;
    EXPECT_NE(parent, ::getpid());
  }
}

TEST_F(OpenInApp, TheEditorChosenInSettingsOpensAnyPhoto) {
  const std::string raw_script = (apps_root() / "raw-editor.sh").string();
  const std::string raw_entry =
      (apps_root() / "data/applications/lumora-test-raw-editor.desktop").string();
  record_launches();
  const std::string a = photo("a.jpg");
  for (const std::string& stored :
       {std::string("lumora-test-raw-editor.desktop"), raw_entry, raw_script,
        std::string("  lumora-test-raw-editor.desktop\n")}) {
    choose_editor(stored);
    launches.clear();
    // The page hands back what the setting holds; any form of the same entry will do.
    for (const std::string& app : {std::string("lumora-test-raw-editor.desktop"), raw_script}) {
      EXPECT_EQ(ok("files_open_in_app", {{"appPath", app}, {"paths", {a}}}), nullptr) << stored;
    }
    ASSERT_EQ(launches.size(), 2u) << stored;
    for (const Launch& l : launches) {
      EXPECT_EQ(l.id, "lumora-test-raw-editor.desktop");
      EXPECT_EQ(l.files, std::vector<fs::path>{a});
    }
  }
  // A setting that names nothing installed chooses nothing.
  choose_editor("/opt/gone/editor");
  EXPECT_NE(err("files_open_in_app", {{"appPath", raw_script}, {"paths", {a}}})
                .find("neither the editing app chosen in Settings"),
            std::string::npos);

  // The real launch of an entry that takes URIs passes a local photo as its path.
  file_ops::set_app_launcher_for_tests({});
  choose_editor("lumora-test-raw-editor.desktop");
  EXPECT_EQ(
      ok("files_open_in_app", {{"appPath", "lumora-test-raw-editor.desktop"}, {"paths", {a}}}),
      nullptr);
  EXPECT_EQ(wait_for_args("raw-editor"), a + "\n");
}

TEST_F(OpenInApp, NothingStartsForNoPaths) {
  record_launches();
  EXPECT_EQ(ok("files_open_in_app", {{"appPath", "/bin/sh"}, {"paths", json::array()}}), nullptr);
  EXPECT_TRUE(launches.empty());
}

} // namespace
} // namespace lumora
