#pragma once
// The pairing token the phone presents with every request, and the desktop's
// device id. Both live in the secrets store only. The token travels in clear
// over plain HTTP, since that is what the phone speaks: it keeps strangers on
// the network out, not listeners on it.
#include <string>
#include <string_view>

namespace lumora::catalog_sync {

inline constexpr std::string_view kTokenKey = "catalog_sync.token";
inline constexpr std::string_view kDeviceIdKey = "catalog_sync.device_id";

// 32 random bytes as 64 lower-case hex digits; throws CommandError "rng: {}".
std::string random_hex_token();

// The stored token, else a new one minted and stored (logged, never the token
// itself). Throws the store's own error, or "rng: {}".
std::string ensure_pairing_token();

// Whether ensure_pairing_token minted a token during this run.
bool token_minted_this_launch();

// The stored device id, else a new one: 16 random bytes as hex, or the
// process id in hex when the random source fails; a failure to store it is
// logged and the new id answered all the same.
std::string catalog_sync_device_id();

// Same length and same bytes, in time that does not depend on where they differ.
bool token_matches(std::string_view presented, std::string_view token);

} // namespace lumora::catalog_sync
