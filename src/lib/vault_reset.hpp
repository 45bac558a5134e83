#pragma once
// The saved-logins check: a random marker id kept both as the secret
// "vault/marker" and as the setting "vault_marker". A database that still has
// its marker while the secrets store lost it has outlived its secrets (a new
// computer, a reset keyring): the check repairs what the database claims and
// leaves a notice for the front end.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "secrets/store.hpp"

namespace lumora {

struct DbMarker {
  std::string id;
  bool cloud = false;
  bool phones = false;
};

struct VaultResetNotice {
  std::string detected_at;
  bool phones = false;
  bool cloud = false;
  std::vector<std::string> ftp;
};

inline constexpr std::string_view kVaultMarkerSecret = "vault/marker";
inline constexpr std::string_view kVaultMarkerSetting = "vault_marker";
inline constexpr std::string_view kVaultResetNoticeSetting = "vault_reset_notice";

// All three keys required, others ignored; anything else reads as no marker.
std::optional<DbMarker> parse_db_marker(std::string_view text);
std::string db_marker_json(const DbMarker& marker);
std::string vault_reset_notice_json(const VaultResetNotice& notice);
// RFC 3339 in UTC with "+00:00", and a fraction only when it is not zero, in
// the shortest of 3, 6 or 9 digits that is exact.
std::string format_detected_at(std::chrono::system_clock::time_point at);

// Whether a cloud sign-in is stored. The cloud account provides it; until then
// the check sees none.
using CloudSessionProbe = std::function<bool()>;

// Never throws: a failed step ends the check with a warning, keeping what was done.
void check_saved_logins(db::DbPool& pool, secrets::SecretsStore& store,
                        const CloudSessionProbe& cloud_session_stored = {});

} // namespace lumora
