// libFuzzer target over the metadata package's parsers and writers: the JPEG
// segment walk, stamping and merge, XMP packets, resource blocks, IIM and
// the EXIF reader. A sound-answer violation aborts like a crash would.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string problem = vyn::fuzzing::run_input({reinterpret_cast<const char*>(data), size});
  if (!problem.empty()) {
    std::fprintf(stderr, "vyn_core_fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
