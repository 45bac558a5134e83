/*
 * Fills a buffer from getrandom, shrinking the span by each call's byte count until nothing is
 * left; an empty buffer makes no system call.
 */
#include "core/random.hpp"

#include <cerrno>
#include <system_error>

#include <sys/random.h>

namespace lumora {

void fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "reading the system random source");
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
}

} // namespace lumora
