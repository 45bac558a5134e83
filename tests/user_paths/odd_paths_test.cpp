// Every command that takes a path the user gave, handed what is no plain file:
// each answers a clear error at once, no render lock stays held, and the run
// then shuts down.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_harness.hpp"
#include "commands/command_table.hpp"
#include "commands/register_all.hpp"
#include "core/granted_folders.hpp"
#include "db/pool.hpp"
#include "odd_paths.hpp"
#include "platform/paths.hpp"
#include "processing/browse_cache.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::OddPath;

// Far above the real answer, which is instant: only a wait shows up here.
constexpr auto kBound = std::chrono::seconds(5);

// Opens every FIFO for reading and writing and closes it again: a reader
// blocked in open() (the fault this file tests) then goes on, so a failing run
// ends instead of hanging.
void release_fifos(const std::vector<fs::path>& fifos) {
  for (const fs::path& f : fifos) {
    const int fd = ::open(f.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
}

struct PathCommand {
  std::string name;
  std::string extension;
  std::function<json(const fs::path&)> args;
  // By odd path name: the part of the error expected where it is not the
  // open's own text; "" where a value is the right answer (the file is real).
  std::map<std::string, std::string> expected;
  // Writes the target: never handed a real device, which a write that
  // regressed would replace for the whole machine; a FIFO stands in for one.
  bool writes = false;
};

json file_path(const fs::path& p) { return json{{"filePath", p.string()}}; }
json sample_point(const fs::path& p) {
  return json{{"path", p.string()}, {"xFrac", 0.5}, {"yFrac", 0.5}};
}
json csv_path(const fs::path& p) { return json{{"path", p.string()}}; }
json csv_export(const fs::path& p) {
  return json{{"path", p.string()}, {"filter", {{"organizationId", 1}}}};
}

const std::string kHugePhoto = "the file is larger than 1 GiB";

std::vector<PathCommand> path_commands() {
  const std::string huge = "huge line-less file";
  return {
      {"browse_thumbnail", ".jpg", file_path, {{huge, kHugePhoto}}},
      // Camera raw goes to ExifTool and LibRaw, which open by name.
      {"browse_thumbnail", ".nef", file_path, {{huge, "is larger than 1 GiB"}}},
      {"browse_thumbnail", ".heic", file_path, {{huge, "libheif"}}},
      {"browse_preview", ".tif", file_path, {{huge, kHugePhoto}}},
      {"browse_preview", ".jpg", file_path, {{huge, ""}}},
      {"browse_managed_preview", ".jpg", file_path, {{huge, ""}}},
      {"browse_fit_preview", ".jpg", file_path, {{huge, ""}}},
      {"team_color_sample_point", ".jpg", sample_point, {{huge, kHugePhoto}}},
      {"team_color_sample_point", ".nef", sample_point, {{huge, kHugePhoto}}},
      {"subjects_import_csv_preview", ".csv", csv_path, {{huge, "is larger than 64 MiB"}}},
      {"subjects_import_csv_apply", ".csv", csv_path, {{huge, "is larger than 64 MiB"}}},
      // A target the user chose: a real file (the huge one) is replaced, a
      // link must lead to a file, anything else is refused.
      {"subjects_export_csv",
       ".csv",
       csv_export,
       {{huge, ""}, {"dangling link", "is a link to nothing"}},
       true},
      {"catalog_export_file",
       ".jpg",
       [](const fs::path& p) {
         const fs::path source = p.parent_path() / "export-source.jpg";
         if (!fs::exists(source)) testing::write_file(source, "jpeg bytes");
         return json{{"srcPath", source.string()}, {"destPath", p.string()}, {"assetId", nullptr}};
       },
       // Its answer names the target and then the system's reason alone.
       {{huge, ""},
        {"fifo", ": not a regular file"},
        {"link to a FIFO", ": not a regular file"},
        {"folder", ": Is a directory"},
        {"dangling link", ": No such file or directory"}},
       true},
  };
}

class OddPaths : public ::testing::Test {
protected:
  OddPaths() {
    h.emplace([](CommandTable& t) { register_all_commands(t); });
    h->app.db = db::DbPool::open(home.path() / "lumora-local.db");
    grant_folder(home.path()); // the folder the user opened to pick from
  }
  ~OddPaths() override {
    release_fifos(fifos);
    h.reset();
  }

  testing::TempHome home;
  std::optional<testing::Harness> h;
  std::vector<fs::path> fifos;
};

TEST_F(OddPaths, EveryPathCommandAnswersAtOnceAndTheRunStillShutsDown) {
  int n = 0;
  for (const PathCommand& c : path_commands()) {
    const fs::path folder = home.path() / ("case-" + std::to_string(n++));
    fs::create_directories(folder);
    std::vector<OddPath> odds;
    for (OddPath& odd : testing::make_odd_paths(folder, c.extension)) {
      if (odd.name == "fifo") fifos.push_back(odd.path);
      if (c.writes && odd.path.string().find("/dev/") != std::string::npos) continue;
      if (c.writes && odd.name == "link to a device") continue;
      odds.push_back(std::move(odd));
    }
    if (c.writes) {
      const fs::path link = folder / ("fifo-link" + c.extension);
      fs::create_symlink(fifos.back(), link);
      odds.push_back({"link to a FIFO", link, "is not a regular file"});
    }
    for (const OddPath& odd : odds) {
      const std::string label = c.name + " (" + c.extension + ") given a " + odd.name;
      auto expected = c.expected.find(odd.name);
      const std::string part = expected == c.expected.end() ? odd.error : expected->second;

      auto answer = h->start(c.name, c.args(odd.path).dump());
      if (answer.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << label << ": no answer within 5 s";
        release_fifos(fifos);
        continue;
      }
      const Answer a = answer.get();
      if (part.empty()) {
        EXPECT_TRUE(a.ok) << label << ": " << a.text;
        continue;
      }
      EXPECT_FALSE(a.ok) << label << " answered " << a.text;
      EXPECT_NE(a.text.find(part), std::string::npos) << label << ": " << a.text;
    }
  }
  // The refused targets are still what they were.
  for (const fs::path& f : fifos) {
    struct stat st {};
    EXPECT_TRUE(::lstat(f.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << f << " was replaced";
  }
  // Every error path gave its per-file render lock back.
  EXPECT_EQ(browse::cache_entry_lock_count(), 0u);

  auto stopped = std::async(std::launch::async, [this] { h.reset(); });
  if (stopped.wait_for(kBound) != std::future_status::ready) {
    ADD_FAILURE() << "shut-down did not finish within 5 s";
    release_fifos(fifos);
  }
  stopped.wait();
}

// The application's own files, named like what each reader takes and reached
// directly, through a link beside the user's files and through "..": every
// reader the page can call refuses them before it reads a byte.
TEST_F(OddPaths, NoReaderOpensTheApplicationsOwnFiles) {
  struct Reader {
    std::string name;
    std::string extension;
    std::function<json(const fs::path&)> args;
  };
  const auto key = [](const char* k) {
    return [k](const fs::path& p) { return json{{k, p.string()}}; };
  };
  std::vector<Reader> readers = {
      {"fs_read_text_file", ".csv", key("path")},
      {"roster_import_read", ".csv", key("path")},
      {"metadata_load_xmp_file", ".xmp", key("xmpPath")},
      {"adjust_histogram", ".jpg", file_path},
      {"metadata_read_for_photos", ".jpg",
       [](const fs::path& p) {
         return json{{"filePaths", {p.string()}}, {"tags", {"XMP-dc:Title"}}};
       }},
      {"zip_export_run", ".jpg",
       [this](const fs::path& p) {
         return json{{"filePaths", {p.string()}},
                     {"outputPath", (home.path() / "out.zip").string()},
                     {"embedMetadata", false}};
       }},
      // A folder reader: given the data folder itself.
      {"browse_list_photos", "/",
       [](const fs::path& p) {
         return json{{"folder", p.string()}, {"recursive", true}};
       }},
  };
  for (const PathCommand& c : path_commands())
    if (!c.writes) readers.push_back({c.name, c.extension, c.args});
  const fs::path data = *platform::data_dir();
  const fs::path user = home.path() / "user";
  fs::create_directories(user);
  fs::create_directories(data);
  for (const Reader& r : readers) {
    const bool folder = r.extension == "/";
    const fs::path own = folder ? data : data / ("secrets" + r.extension);
    const fs::path link = user / (folder ? "data-link" : "link" + r.extension);
    if (!folder) testing::write_file(own, "not for the page\n");
    grant_file(own); // even an answer of the open dialog stays closed
    fs::remove(link);
    fs::create_symlink(own, link);
    for (const fs::path& p : {own, link, user / ".." / fs::relative(own, home.path())}) {
      const std::string label = r.name + " given " + p.string();
      auto answer = h->start(r.name, r.args(p).dump());
      ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready) << label;
      const Answer a = answer.get();
      EXPECT_FALSE(a.ok) << label << " answered " << a.text;
      EXPECT_NE(a.text.find("can't be opened here: it belongs to the application's own"),
                std::string::npos)
          << label << ": " << a.text;
    }
  }
  EXPECT_FALSE(fs::exists(home.path() / "out.zip"));
}

} // namespace
} // namespace lumora
