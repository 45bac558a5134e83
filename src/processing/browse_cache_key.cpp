// Cache folders and the cache key.
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "processing/browse_cache.hpp"

namespace lumora::browse {
namespace fs = std::filesystem;
namespace {

// Turns a source file's path, modification time, size and rendered size into a stable cache file
// name. cache_key_for_file takes the facts from stat, cache_key_name lays them out as bytes in a
// fixed order, and siphash13 reduces those to the 64 bits printed in the name. A change to the
// layout, the constants or the rounds changes the names, so files already cached would no longer
// be found.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Little-endian whatever the byte order of the host: the bytes 01 02 give 0x0201. n is at most 8,
// and 0 gives 0.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// bytes must not exceed the width of T. 512 in 4 bytes becomes 00 02 00 00.
template <class T> void append_le(std::string& out, T value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i))));
}

} // namespace

fs::path app_cache_dir() {
  auto dir = platform::cache_dir();
  if (!dir) throw CommandError("resolving cache dir: no home folder (HOME is not set)");
  return *dir;
}

fs::path create_dir_logged(const fs::path& base, std::string_view name) {
  fs::path dir = base / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw CommandError(fmt::format("creating {}: {}", path_text(dir), ec.message()));
  return dir;
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
  SipState s; // k0 = k1 = 0 leaves the initial constants as they are
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8)
    s.compress(load_le(bytes.data() + i, 8));
  // The last block holds the 0 to 7 leftover bytes with the low byte of the length on top: 13
  // bytes make one whole block, then one of 5 bytes and the 13. It is added even when nothing is
  // left over.
  std::uint64_t last =
      load_le(bytes.data() + whole, n - whole) | (static_cast<std::uint64_t>(n) << 56);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i)
    s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string cache_key_name(std::string_view path_text_utf8, unsigned __int128 mtime_ms,
                           std::uint64_t file_size, std::uint32_t max_dim) {
  std::string buf = lossy_utf8(path_text_utf8);
  // This byte never occurs in valid UTF-8, so it marks the end of the path before the 28 bytes of
  // numbers.
  buf.push_back(static_cast<char>(0xFF));
  append_le(buf, mtime_ms, 16);
  append_le(buf, file_size, 8);
  append_le(buf, max_dim, 4);
  auto hash = siphash13(std::span(reinterpret_cast<const std::uint8_t*>(buf.data()), buf.size()));
  return fmt::format("{:016x}.jpg", hash);
}

BrowseCacheKey cache_key_for_file(const fs::path& path, std::uint32_t max_dim) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved first, because the calls that build the message may change errno.
    int err = errno;
    throw CommandError(fmt::format("stat {}: {}", path_text(path), std::strerror(err)));
  }
  unsigned __int128 ms = mtime_ms_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  BrowseCacheKey key;
  key.file_size = static_cast<std::uint64_t>(st.st_size);
  key.cache_key = cache_key_name(path.native(), ms, key.file_size, max_dim);
  // The row keeps the low 64 bits while the hash takes the full count; source_state must narrow
  // the same way for the two to compare equal.
  key.mtime_ms = static_cast<std::int64_t>(static_cast<std::uint64_t>(ms));
  return key;
}

json to_json(const ReclaimStats& stats) {
  return json{{"superseded", stats.superseded},
              {"gone", stats.gone},
              {"skipped_offline", stats.skipped_offline},
              {"bytes_freed", stats.bytes_freed}};
}

} // namespace lumora::browse
