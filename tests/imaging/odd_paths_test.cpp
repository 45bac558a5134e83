// The readers below the commands, each handed what is no plain file: each
// answers at once with the shared open's refusal (or, for the lookups that
// answer "none" on any failure, with none), and no library opens the path by
// name and waits on a FIFO.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "db/photo_files.hpp"
#include "exif/exif_block.hpp"
#include "imaging/decode.hpp"
#include "imaging/icc.hpp"
#include "imaging/render.hpp"
#include "odd_paths.hpp"
#include "processing/browse_formats.hpp"
#include "temp_home.hpp"

namespace lumora::imaging {
namespace {

namespace fs = std::filesystem;

struct Reader {
  std::string name;
  std::string extension;
  // The error text, "" when the reader answered without one.
  std::function<std::string(const fs::path&)> run;
  bool refuses; // false: answers "none" instead of an error
};

template <class F> std::string error_of(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::vector<Reader> readers() {
  auto decode = [](const fs::path& p) { return error_of([&] { open_image_any(p); }); };
  auto upright = [](const fs::path& p) { return error_of([&] { decode_image_upright(p); }); };
  auto render = [](const fs::path& p) { return error_of([&] { system_render_preview(p, 64); }); };
  auto hash = [](const fs::path& p) { return error_of([&] { db::file_quick_hash(p); }); };
  auto none = [](auto lookup) {
    return [lookup](const fs::path& p) {
      return error_of([&] {
        if (lookup(p)) throw std::runtime_error("answered a value");
      });
    };
  };
  std::vector<Reader> out = {
      {"decode", ".jpg", decode, true},
      {"decode", ".tif", decode, true},
      {"decode", ".psd", decode, true},
      {"decode", ".heic", decode, true},
      {"decode upright", ".heic", upright, true},
      {"render", ".nef", render, true},
      {"render", ".heic", render, true},
      {"render", ".pdf", render, true},
      {"render", ".ai", render, true},
      {"render", ".eps", render, true},
      {"render", ".jp2", render, true},
      {"render", ".jxl", render, true},
      {"quick hash", ".jpg", hash, true},
      {"EXIF", ".jpg", none([](const fs::path& p) { return exif::read_exif_directories(p); }),
       false},
      {"EXIF", ".heic", none([](const fs::path& p) { return exif::read_exif_directories(p); }),
       false},
      {"colour profile", ".jpg", none([](const fs::path& p) { return read_source_icc_profile(p); }),
       false},
      {"colour profile", ".psd", none([](const fs::path& p) { return read_source_icc_profile(p); }),
       false},
      {"header size", ".jpg", none([](const fs::path& p) { return browse::image_header_size(p); }),
       false},
  };
  return out;
}

TEST(OddPaths, ReadersRefuseAtOnceWithoutOpeningByName) {
  const std::map<std::string, std::string> refusal = {
      {"fifo", "not a regular file"},
      {"character device", "not a regular file"},
      {"link to a device", "not a regular file"},
      {"folder", "a folder, not a file"},
      {"dangling link", "No such file or directory"},
  };
  testing::TempDir dir;
  int n = 0;
  for (const Reader& r : readers()) {
    const fs::path folder = dir.path() / std::to_string(n++);
    fs::create_directories(folder);
    std::vector<fs::path> fifos;
    for (const testing::OddPath& odd : testing::make_odd_paths(folder, r.extension, false)) {
      if (odd.name == "fifo") fifos.push_back(odd.path);
      const std::string label = r.name + " (" + r.extension + ") of a " + odd.name;
      auto answer = std::async(std::launch::async, r.run, odd.path);
      if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << label << ": no answer within 5 s";
        // A reader blocked in open() goes on once the FIFO has a writer.
        for (const fs::path& f : fifos) {
          const int fd = ::open(f.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
        }
      }
      const std::string error = answer.get();
      if (!r.refuses) {
        EXPECT_EQ(error, "") << label;
        continue;
      }
      // The quick hash keeps its step words and the system's cause.
      if (r.name == "quick hash") {
        EXPECT_EQ(error, odd.name == "dangling link" ? "stat" : "open") << label;
        continue;
      }
      EXPECT_NE(error.find(refusal.at(odd.name)), std::string::npos) << label << ": " << error;
    }
  }
}

} // namespace
} // namespace lumora::imaging
