#pragma once
// One input of the package's hostile-input drivers: the libFuzzer target and
// the corpus replay in the test suite run exactly this.
#include <string>
#include <string_view>

namespace vyn::fuzzing {

enum class InputKind : unsigned char { Jpeg = 0, Xmp = 1, Irb = 2, Iim = 3, Tiff = 4 };
inline constexpr int kInputKinds = 5;

// The first byte picks the kind (modulo the number of kinds), the rest is the
// input. Returns what went wrong, or "" when every entry point answered soundly.
std::string run_input(std::string_view data);

// The bytes run_input takes for this kind and input.
std::string make_input(InputKind kind, std::string_view bytes);

} // namespace vyn::fuzzing
