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
#include "db/derivative_store.hpp"
#include "db/pool.hpp"
#include "db/settings.hpp"
#include "lib/page_files.hpp"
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

// Every command that writes where the page says, given the application's own
// folders directly, through a link beside the user's files, through ".." and
// as a file or folder not made yet: each refuses before it writes, and what
// was there is as it was.
TEST_F(OddPaths, NoWriterLandsInTheApplicationsOwnFolders) {
  struct Writer {
    std::string name;
    PageTarget what;
    std::function<json(const fs::path&)> args;
    bool acts_on_existing = false; // no case of a path not made yet
    bool per_path = false;         // answers each path's refusal in its result
  };
  const fs::path user = home.path() / "user";
  const fs::path photo = user / "photo.jpg";
  const fs::path out = user / "out";
  const fs::path movable = user / "movable";
  fs::create_directories(out);
  fs::create_directories(movable);
  testing::write_file(photo, "jpeg bytes");
  const auto one = [](const char* key) {
    return [key](const fs::path& p) { return json{{key, {p.string()}}}; };
  };
  const json no_fields = json::array();
  const auto ingest = [&](const fs::path& source, const fs::path& dest, const char* mode) {
    return json{{"paths", {source.string()}}, {"targetNames", {"a.jpg"}},
                {"dest", dest.string()},      {"mode", mode},
                {"applyXmp", false},          {"runId", "own-folders"},
                {"xmpOverwrite", false}};
  };
  const auto destination = [](const fs::path& p) {
    return json{{"name", "Copies"}, {"host", "127.0.0.1"}, {"local_copy_dir", p.string()}};
  };
  const std::vector<Writer> writers = {
      {"catalog_export_file", PageTarget::File,
       [&](const fs::path& p) {
         return json{{"srcPath", photo.string()}, {"destPath", p.string()}, {"assetId", nullptr}};
       }},
      {"zip_export_run", PageTarget::File,
       [&](const fs::path& p) {
         return json{
             {"filePaths", {photo.string()}}, {"outputPath", p.string()}, {"embedMetadata", false}};
       }},
      {"reports_write_csv", PageTarget::File,
       [](const fs::path& p) {
         return json{{"path", p.string()}, {"header", {"a"}}, {"rows", {{"1"}}}};
       }},
      {"rosters_export_tsv", PageTarget::File,
       [](const fs::path& p) {
         return json{{"path", p.string()}, {"header", {"a"}}, {"rows", json::array()}};
       }},
      {"rosters_export_xlsx", PageTarget::File,
       [](const fs::path& p) {
         return json{{"path", p.string()}, {"header", {"a"}}, {"rows", json::array()}};
       }},
      {"subjects_export_csv", PageTarget::File, csv_export},
      {"delivery_csv_export_for_send", PageTarget::File,
       [](const fs::path& p) {
         return json{{"sendId", 1}, {"outputPath", p.string()}};
       }},
      {"delivery_csv_export_for_range", PageTarget::File,
       [](const fs::path& p) {
         return json{{"outputPath", p.string()}};
       }},
      {"metadata_export_xmp", PageTarget::File,
       [&](const fs::path& p) {
         return json{{"xmpPath", p.string()}, {"fields", no_fields}};
       }},
      {"metadata_apply", PageTarget::File,
       [&](const fs::path& p) {
         return json{{"filePaths", {p.string()}}, {"fields", no_fields}};
       }},
      {"metadata_apply_same", PageTarget::File,
       [&](const fs::path& p) {
         return json{{"filePaths", {p.string()}}, {"fields", no_fields}};
       }},
      {"metadata_apply_per_file", PageTarget::File,
       [&](const fs::path& p) {
         return json{{"items", {{{"file_path", p.string()}, {"fields", no_fields}}}}};
       }},
      {"metadata_apply_resolved", PageTarget::File,
       [&](const fs::path& p) {
         return json{{"items", {{{"file_path", p.string()}, {"fields", no_fields}}}}};
       }},
      {"metadata_adjust_datetime", PageTarget::File,
       [](const fs::path& p) {
         return json{{"filePaths", {p.string()}},
                     {"mode", "shift"},
                     {"direction", "later"},
                     {"value", "1"}};
       }},
      {"ratings_set_rating_batch", PageTarget::File,
       [](const fs::path& p) {
         return json{{"paths", {p.string()}}, {"rating", 3}};
       }},
      {"ratings_set_color_batch", PageTarget::File,
       [](const fs::path& p) {
         return json{{"paths", {p.string()}}, {"colorLabel", "red"}};
       }},
      {"photos_rotate", PageTarget::File,
       [](const fs::path& p) {
         return json{{"filePaths", {p.string()}}, {"turn", "left"}};
       }},
      {"files_rename_batch", PageTarget::File,
       [](const fs::path& p) {
         return json{{"paths", {p.string()}}, {"targetNames", {"renamed.dat"}}};
       },
       true},
      {"files_move_to_trash", PageTarget::File, one("paths"), true, true},
      {"files_transfer", PageTarget::File, // the source a move takes away
       [&](const fs::path& p) {
         return json{{"paths", {p.string()}}, {"dest", out.string()}, {"mode", "move"}};
       },
       true},
      {"files_ingest", PageTarget::File, [&](const fs::path& p) { return ingest(p, out, "move"); },
       true},
      {"catalog_export_assets", PageTarget::Folder,
       [](const fs::path& p) {
         return json{{"assetIds", json::array()}, {"destDir", p.string()}, {"kind", "original"}};
       }},
      {"files_transfer", PageTarget::Folder,
       [&](const fs::path& p) {
         return json{{"paths", {photo.string()}}, {"dest", p.string()}, {"mode", "copy"}};
       }},
      {"files_ingest", PageTarget::Folder,
       [&](const fs::path& p) { return ingest(photo, p, "copy"); }},
      {"ftp_send_rerender", PageTarget::Folder,
       [](const fs::path& p) {
         return json{{"sendId", 1}, {"outDir", p.string()}};
       }},
      {"ftp_destinations_create", PageTarget::Folder,
       [&](const fs::path& p) {
         return json{{"input", destination(p)}};
       }},
      {"ftp_destinations_update", PageTarget::Folder,
       [&](const fs::path& p) {
         json input = destination(p);
         input.update({{"id", 1},
                       {"port", 21},
                       {"username", ""},
                       {"remote_path", "/"},
                       {"max_long_edge", 0},
                       {"jpeg_quality", 85},
                       {"embed_metadata", true},
                       {"sort_index", 0}});
         return json{{"input", input}};
       }},
      {"folder_create", PageTarget::Folder,
       [](const fs::path& p) {
         return json{{"parentPath", p.parent_path().string()}, {"name", p.filename().string()}};
       }},
      {"folder_rename", PageTarget::Folder,
       [](const fs::path& p) {
         return json{{"path", p.string()}, {"newName", "renamed"}};
       },
       true},
      {"folder_move", PageTarget::Folder, // the folder moved
       [&](const fs::path& p) {
         return json{{"path", p.string()}, {"destParent", out.string()}};
       },
       true},
      {"folder_move", PageTarget::Folder, // where it goes
       [&](const fs::path& p) {
         return json{{"path", movable.string()}, {"destParent", p.string()}};
       },
       true},
      {"folder_trash", PageTarget::Folder,
       [](const fs::path& p) {
         return json{{"path", p.string()}};
       },
       true},
      {"ingest_prune_empty_dirs", PageTarget::Folder,
       [](const fs::path& p) {
         return json{{"dest", p.string()}, {"dirs", json::array()}};
       }},
      {"catalog_move_derivatives", PageTarget::Folder,
       [](const fs::path& p) {
         return json{{"dest", p.string()}};
       }},
      {"settings_set", PageTarget::Folder,
       [](const fs::path& p) {
         return json{{"key", "field_inbox_dir"}, {"value", p.string()}};
       }},
      {"settings_set", PageTarget::Folder,
       [](const fs::path& p) {
         return json{{"key", db::kDerivativeStoreSetting}, {"value", p.string()}};
       }},
      {"catalog_backup", PageTarget::Folder,
       [](const fs::path& p) {
         return json{{"destDir", p.string()}, {"includePreviews", false}};
       }},
      {"auto_backup_configure", PageTarget::Folder,
       [](const fs::path& p) {
         return json{{"input",
                      {{"enabled", false},
                       {"dest_dir", p.string()},
                       {"include_previews", false},
                       {"interval_hours", 24},
                       {"keep", 5}}}};
       }},
  };
  const fs::path data = *platform::data_dir();
  const fs::path secrets = data / "secrets.dat";
  fs::create_directories(data);
  testing::write_file(secrets, "sealed\n");
  fs::create_symlink(secrets, user / "link.dat");
  fs::create_symlink(data, user / "data-link");
  const std::string refused = "can't be used here: it belongs to the application's own";
  for (const Writer& w : writers) {
    const bool folder = w.what == PageTarget::Folder;
    const fs::path own = folder ? data : secrets;
    std::vector<fs::path> targets = {own, user / (folder ? "data-link" : "link.dat"),
                                     user / ".." / fs::relative(own, home.path())};
    if (!w.acts_on_existing) targets.push_back(data / (folder ? "new-folder" : "new-file.csv"));
    for (const fs::path& p : targets) {
      const std::string label = w.name + " given " + p.string();
      auto answer = h->start(w.name, w.args(p).dump());
      ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready) << label;
      const Answer a = answer.get();
      EXPECT_EQ(a.ok, w.per_path) << label << " answered " << a.text;
      EXPECT_NE(a.text.find(refused), std::string::npos) << label << ": " << a.text;
    }
  }
  EXPECT_EQ(testing::read_file(secrets), "sealed\n");
  EXPECT_FALSE(fs::exists(data / "new-file.csv"));
  EXPECT_FALSE(fs::exists(data / "new-folder"));
  EXPECT_TRUE(fs::exists(movable));
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_FALSE(db::settings_value_pooled(*h->app.db, "field_inbox_dir"));

  // Inside a destination the page may use, a link leads an empty folder to
  // prune into the data folder: it stays.
  fs::create_directories(data / "empty");
  fs::create_symlink(data, out / "into-data");
  const Answer pruned = h->call(
      "ingest_prune_empty_dirs",
      json{{"dest", out.string()}, {"dirs", {(out / "into-data" / "empty").string()}}}.dump());
  ASSERT_TRUE(pruned.ok) << pruned.text;
  EXPECT_TRUE(fs::is_directory(data / "empty"));
}

// The store's default place lies in the data folder: moving the store back
// there is the application's own choice and still works.
TEST_F(OddPaths, TheStoreMovesBackToItsDefaultPlaceInTheDataFolder) {
  const fs::path moved = home.path() / "user" / "store";
  fs::create_directories(moved);
  db::settings_set_value(*h->app.db, db::kDerivativeStoreSetting, moved.string());
  const fs::path def = *db::default_derivative_store_dir();
  const Answer a = h->call("catalog_move_derivatives", json{{"dest", def.string()}}.dump());
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(db::settings_value_pooled(*h->app.db, db::kDerivativeStoreSetting), def.string());
  EXPECT_TRUE(fs::is_directory(def));
}

} // namespace
} // namespace lumora
