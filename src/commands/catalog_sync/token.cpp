/*
 * Makes, stores and compares the pairing token, and makes and stores the device id. Both getters
 * follow one path under one mutex: look in the secrets store, and only when nothing or an empty
 * text is there, make a value and store it. They differ on failure: the token's errors reach the
 * caller, while the device id always falls back to some value.
 */
#include "commands/catalog_sync/token.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include <fmt/format.h>

#include "commands/catalog_sync/log_target.hpp"
#include "core/error.hpp"
#include "core/random.hpp"
#include "logging/log.hpp"
#include "secrets/secrets.hpp"

namespace lumora::catalog_sync {
namespace {

std::atomic<bool> g_minted{false};
// The look and the mint are one step: two callers that both found no token
// (or device id) would each store their own, and one would hand out a value
// no longer stored.
std::mutex g_mint_lock;

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The high half of each byte goes first: 0x3f gives 3, then 15, so "3f".
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

} // namespace

std::string random_hex_token() {
  std::array<std::uint8_t, 32> bytes{};
  try {
    fill_random(bytes);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("rng: {}", e.what()));
  }
  return hex(bytes);
}

std::string ensure_pairing_token() {
  secrets::store(); // "secrets::store() called before secrets::init()" when never prepared
  std::lock_guard lock(g_mint_lock);
  if (auto stored = secrets::secret_get(kTokenKey); stored && !stored->empty()) return *stored;
  log::warn(kLogTarget, "catalog sync: no stored pairing token — minting a new one; any "
                        "previously paired phone must re-scan");
  std::string token = random_hex_token();
  // Stored before the flag is set and the token handed out: if this throws, the caller gets no
  // token and g_minted stays as it was.
  secrets::secret_set(kTokenKey, token);
  g_minted = true;
  return token;
}

bool token_minted_this_launch() { return g_minted; }

std::string catalog_sync_device_id() {
  std::lock_guard lock(g_mint_lock);
  if (auto stored = secrets::secret_get(kDeviceIdKey); stored && !stored->empty()) return *stored;
  std::string id;
  try {
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes);
    id = hex(bytes);
  } catch (const std::exception&) {
    // For example, process id 4660 gives "1234", far shorter than the usual 32 digits.
    id = fmt::format("{:x}", static_cast<unsigned long>(::getpid()));
  }
  try {
    secrets::secret_set(kDeviceIdKey, id);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "catalog sync: could not store the device id: {}", e.what());
  }
  return id;
}

bool token_matches(std::string_view presented, std::string_view token) {
  if (presented.size() != token.size()) return false;
  // Equal bytes XOR to 0, and OR keeps any difference: 'a' against 'c' leaves 2 in diff to the
  // end. volatile makes each step a real read and write, so the loop is not cut short at the first
  // mismatch.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff = diff | static_cast<unsigned char>(presented[i] ^ token[i]);
  return diff == 0;
}

} // namespace lumora::catalog_sync
