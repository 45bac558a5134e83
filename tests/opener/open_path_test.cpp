// Opening a path with its default application: the desktop of this process is
// a private folder (made before GLib first reads it, as it reads it once) in
// which one recording script is the default application of every type,
// runnable ones included, so whatever is handed over shows in its record.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/opener.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each type is both declared by the test application and made its default. Shell scripts, archives
// and plain text are included so that a refusal can only come from open_path, not from a lack of a
// handler.
constexpr const char* kTypes[] = {"inode/directory",
                                  "image/jpeg",
                                  "video/mp4",
                                  "application/pdf",
                                  "application/x-shellscript",
                                  "application/x-java-archive",
                                  "application/x-desktop",
                                  "text/plain",
                                  "application/octet-stream"};

// Builds the folder on the first call and returns the same path after that.
const fs::path& desktop_root() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "lumora-opener-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the string's own writable buffer.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    const fs::path dir(tmpl);
    fs::create_directories(dir / "data/applications");
    fs::create_directories(dir / "config");
    std::error_code ec;
    // The data directories set below no longer include /usr/share, so the system's MIME database
    // is linked in to keep file types recognised. A failure here is ignored.
    fs::create_directory_symlink("/usr/share/mime", dir / "data/mime", ec);
    // Appends its first argument as one line, so several launches add up in the same record.
    testing::write_file(dir / "opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                               (dir / "opened").string() + "'\n");
    ::chmod((dir / "opener.sh").c_str(), 0755);
    // One entry reads "image/jpeg;" in the first string and "image/jpeg=test-opener.desktop" on
    // its own line in the second.
    std::string types, defaults = "[Default Applications]\n";
    for (const char* t : kTypes) {
      types += std::string(t) + ";";
      defaults += std::string(t) + "=test-opener.desktop\n";
    }
    // %u hands the script a single item for each launch, often as a URI, which opened() turns back
    // into a path.
    testing::write_file(dir / "data/applications/test-opener.desktop",
                        "[Desktop Entry]\nType=Application\nName=Opener\nExec=" +
                            (dir / "opener.sh").string() + " %u\nMimeType=" + types + "\n");
    testing::write_file(dir / "config/mimeapps.list", defaults);
    ::setenv("HOME", tmpl.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir / "config").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "", 1);
    return dir;
  }();
  // Made after root and so destroyed before it at exit, which keeps the path valid while the
  // folder is removed.
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } cleanup;
  return root;
}
// Initialised before main, so the environment is in place before a test can make GLib read it.
[[maybe_unused]] const bool kDesktopMade = !desktop_root().empty();

// What the recording application was given, as local paths, once it wrote
// them; waits only when something is expected.
std::vector<std::string> opened(std::size_t expected) {
  const fs::path record = desktop_root() / "opened";
  std::vector<std::string> out;
  for (int i = 0; i < 200; ++i) {
    // The record is read from its start on every pass, so earlier results must go or they would be
    // listed twice.
    out.clear();
    if (fs::exists(record)) {
      const std::string text = testing::read_file(record);
      // Takes just the lines that end in a newline. A line still being written is left for the
      // next pass, out of at most 200 that are 25 ms apart.
      for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos;
           start = nl + 1) {
        GFile* f = g_file_new_for_commandline_arg(text.substr(start, nl - start).c_str());
        char* path = g_file_get_path(f);
        out.emplace_back(path ? path : "");
        g_free(path);
        g_object_unref(f);
      }
    }
    if (out.size() >= expected) break;
    std::this_thread::sleep_for(25ms);
  }
  return out;
}

TEST(OpenPath, OpensOnlyFoldersAndMediaWithTheirDefaultApplication) {
  testing::TempDir dir;
  for (const char* name :
       {"a.jpg", "clip.mp4", "run.sh", "tool.jar", "editor.desktop", "notes.txt", "blob"})
    testing::write_file(dir / name, "x");
  // The space in the name checks that the path survives being turned into a URI and back.
  fs::create_directory(dir / "NIKON D850");
  // Both links have a photo's name but lead to something else, a script and a device, so the
  // target has to decide and not the name.
  fs::create_symlink(dir / "run.sh", dir / "run.jpg");
  fs::create_symlink("/dev/null", dir / "null.jpg");

  for (const char* name : {"run.sh", "tool.jar", "editor.desktop", "notes.txt", "blob", "run.jpg",
                           "null.jpg", "gone.jpg"}) {
    const fs::path path = dir / name;
    try {
      platform::open_path(path);
      ADD_FAILURE() << name << " was opened";
    } catch (const std::runtime_error& e) {
      // The message names the path as it was given, for run.jpg the link and not the script. A
      // missing file gets the same text.
      EXPECT_EQ(std::string(e.what()),
                path.string() + " is not a folder or a photo, video, audio or PDF file");
    }
  }
  // Applications are started without waiting for them, so one launched by mistake gets time to
  // write its line. opened(0) itself returns after a single look.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(opened(0), std::vector<std::string>{});

  for (const char* name : {"a.jpg", "clip.mp4", "NIKON D850"})
    platform::open_path(dir / name);
  std::vector<std::string> got = opened(3);
  // The three launches run side by side and may write in any order. After sorting, "NIKON D850"
  // comes first because capitals sort before small letters.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{(dir / "NIKON D850").string(), (dir / "a.jpg").string(),
                                           (dir / "clip.mp4").string()}));
}

} // namespace
} // namespace lumora
