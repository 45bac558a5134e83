/*
 * Wraps an OpenSSL digest context: the constructor starts a SHA-256 run, update() feeds it, and
 * digest() finishes it. hex_digest() finishes it too, through digest(). The free functions do all
 * of this for bytes already in memory, and a failed OpenSSL step becomes a std::runtime_error.
 */
#include "core/sha256.hpp"

#include <stdexcept>

#include <openssl/evp.h>

namespace lumora {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    // The destructor does not run for an object whose constructor throws, so the context is freed
    // here; freeing null does nothing.
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("SHA-256 failed");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(ctx_, data, size) != 1) throw std::runtime_error("SHA-256 failed");
}

std::array<std::uint8_t, 32> Sha256::digest() {
  std::array<std::uint8_t, 32> out{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &size) != 1 || size != out.size())
    throw std::runtime_error("SHA-256 failed");
  return out;
}

std::string Sha256::hex_digest() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (std::uint8_t b : digest()) {
    // High nibble first: 0xA7 gives 'a', then '7'.
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0f];
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.hex_digest();
}

std::array<std::uint8_t, 32> sha256_bytes(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.digest();
}

} // namespace lumora
