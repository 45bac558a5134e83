// SHA-256 digests written as 64 lower-case hexadecimal digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace lumora {

// Fed in pieces, for contents too large to hold at once.
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // Ends the digest; the object is spent afterwards.
  std::string hex_digest();
  std::array<std::uint8_t, 32> digest();

private:
  evp_md_ctx_st* ctx_;
};

std::string sha256_hex(std::string_view bytes);
// The 32 bytes themselves, for keys derived from a text.
std::array<std::uint8_t, 32> sha256_bytes(std::string_view bytes);

} // namespace lumora
