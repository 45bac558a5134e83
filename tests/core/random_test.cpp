#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/random.hpp"

namespace lumora {
namespace {

TEST(FillRandom, FillsPastTheLargestSingleRead) {
  // getrandom hands out at most 32 MiB - 1 bytes per call: the rest needs another read.
  constexpr std::size_t kOneCall = 33554431;
  std::vector<std::uint8_t> buf(kOneCall + 4096, 0);
  fill_random(buf);
  const auto tail = std::span(buf).last(4096);
  EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; }));

  std::array<std::uint8_t, 32> a{}, b{};
  fill_random(a);
  fill_random(b);
  EXPECT_NE(a, b);
  fill_random(std::span<std::uint8_t>{}); // nothing asked, nothing read
}

} // namespace
} // namespace lumora
