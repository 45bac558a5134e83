// What the pickscore program is linked from: the codec library and nothing
// else of the application, as its symbols and its shared libraries show.
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"

namespace lumora {
namespace {

// Global symbols a file defines for itself (code, data, read-only data,
// zeroed data); weak ones are left out, since every user of an inline
// function of a shared header carries its own copy. In a program, local ones
// count too: linkers differ in which of a program's symbols stay global (mold
// makes them local).
std::set<std::string> strong_symbols(const std::string& file, bool local_too = false) {
  // A debug build's core library lists far more than a child's usual 64 MiB.
  platform::ChildOptions options;
  options.max_output = std::size_t(1) << 30;
  options.timeout = std::chrono::minutes(5);
  const auto r = platform::run_child("nm", {"--defined-only", file}, options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::set<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    if (type == "T" || type == "D" || type == "R" || type == "B" ||
        (local_too && (type == "t" || type == "d" || type == "r" || type == "b")))
      out.insert(name);
  }
  return out;
}

TEST(PickscoreLinks, NoSymbolOfTheCoreLibraryBeyondTheCodecs) {
  const std::set<std::string> tool = strong_symbols(LUMORA_TEST_PICKSCORE, true);
  const std::set<std::string> core = strong_symbols(LUMORA_TEST_CORE_LIBRARY);
  const std::set<std::string> codecs = strong_symbols(LUMORA_TEST_CODEC_LIBRARY);
  ASSERT_GT(core.size(), 1000u) << "the core library's symbols were read";
  std::vector<std::string> shared;
  for (const std::string& s : tool)
    if (core.count(s)) shared.push_back(s);
  EXPECT_EQ(shared, std::vector<std::string>{});

  // And the codecs are what it decodes with.
  bool decodes_with_codecs = false;
  for (const std::string& s : codecs)
    if (s.find("decode_format") != std::string::npos && tool.count(s)) decodes_with_codecs = true;
  EXPECT_TRUE(decodes_with_codecs);
}

TEST(PickscoreLinks, NoSharedLibraryOfTheApplication) {
  const auto r = platform::run_child("readelf", {"-d", LUMORA_TEST_PICKSCORE});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_NE(r.out.find("libturbojpeg"), std::string::npos) << r.out;
  for (const char* library :
       {"sqlite3", "curl",    "secret",    "gtk",         "webkit",     "soup",   "gio",
        "heif",    "libssl",  "libcrypto", "onnxruntime", "tesseract",  "opencv", "raw",
        "poppler", "gst",     "icu",       "ssh2",        "xlsxwriter", "orcus",  "freexl",
        "expat",   "minizip", "blkid",     "lcms",        "jxl",        "openjp2"})
    EXPECT_EQ(r.out.find(library), std::string::npos) << library << "\n" << r.out;
}

} // namespace
} // namespace lumora
