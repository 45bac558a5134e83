#pragma once
// The share, match and people commands against the fake service, signed in,
// with every request and log line of the test at hand.
#include <filesystem>
#include <memory>
#include <string>

#include "gallery_fixture.hpp"
#include "logging/log.hpp"

namespace lumora::testing {

class ReviewCommandTest : public GalleryCommandTest {
protected:
  // Every log line at every level, so that a test can look for what must not be there.
  ReviewCommandTest() : log_path_(log_dir_ / "all.log") {
    log::install(std::make_shared<log::Logger>(log::Filter::parse(std::string("trace"), nullptr),
                                               false,
                                               std::make_shared<log::LogSink>(log_path_, -1)));
  }
  ~ReviewCommandTest() override { log::install(nullptr); }

  std::string log_text() const { return read_file(log_path_); }

  // Whether any file under the test's data home or database folder holds text.
  bool stored_anywhere(const std::string& text) const {
    for (const auto* root : {&home.path(), &dir.path()})
      for (const auto& entry : std::filesystem::recursive_directory_iterator(*root))
        if (entry.is_regular_file() && read_file(entry.path()).find(text) != std::string::npos)
          return true;
    return false;
  }

  FakeCloudReview review{cloud, account};

private:
  TempDir log_dir_;
  std::filesystem::path log_path_;
};

} // namespace lumora::testing
