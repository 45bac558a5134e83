#pragma once
// What the phone keeps of the desktop: the rosters with their cached caption
// rows, the caption templates and shotmark sets, the FTP destinations with
// their watermarks, and one digest over all three that tells it whether any
// changed. Every object is a sorted map (nlohmann::json, keys in byte order at
// every depth), so unchanged data serialises to the same bytes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/pool.hpp"

namespace lumora::field_sync {

// The saved password of a destination; throws when none can be given.
using PasswordLookup = std::function<std::string(std::int64_t destination_id)>;

// Each throws the failing read's error; nothing partial is answered.
nlohmann::json export_field_rosters(db::DbPool& pool);
nlohmann::json export_field_templates(db::DbPool& pool);
// With include_passwords, every saved password goes out sealed under the
// token as password_enc; a password that cannot be read is left out.
// passwords defaults to secrets::ftp_password_get.
nlohmann::json export_field_destinations(db::DbPool& pool, std::string_view token,
                                         bool include_passwords,
                                         const PasswordLookup& passwords = {});

// Base64 of nonce | ciphertext | tag, AES-256-GCM under SHA-256 of the token
// text, the form the phone opens. Throws "aes seal: {reason}".
std::string seal_field_password(std::string_view token, std::string_view password);

// Whether /field/destinations sends the saved passwords (sealed under the
// token, which itself travels in clear). On unless "false", "0" or "off".
inline constexpr std::string_view kSendPasswordsKey = "field_send_passwords";
bool field_send_passwords(db::DbPool& pool);

// The compact wire text of an export.
std::string field_json_text(const nlohmann::json& value);

// SHA-256 (hex) over the three exports' wire texts, destinations without
// passwords, and a mark of field_send_passwords when it is off.
std::string field_version(db::DbPool& pool);

// The wire text for an export path (compared whole, letter case counting),
// or nothing for any other path. Throws the failing export's error.
std::optional<std::string> route_field_export(std::string_view path, db::DbPool& pool,
                                              std::string_view token);

} // namespace lumora::field_sync
