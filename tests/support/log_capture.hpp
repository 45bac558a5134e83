#pragma once
// Sends the process-wide log to a file for the life of the object, so a test
// can read the lines that a step wrote.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "temp_home.hpp"

namespace lumora::testing {

class LogCapture {
public:
  LogCapture() : path_(dir_ / "capture.log") {
    log::install(std::make_shared<log::Logger>(log::Filter::parse(std::string("info"), nullptr),
                                               false, std::make_shared<log::LogSink>(path_, -1)));
  }
  ~LogCapture() { log::install(nullptr); }
  std::string text() const { return read_file(path_); }
  bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }

private:
  TempDir dir_;
  std::filesystem::path path_;
};

} // namespace lumora::testing
