#include <string>

#include "commands/field_sync/exports.hpp"
#include "core/sha256.hpp"
#include "db/settings.hpp"

namespace lumora::field_sync {

std::string field_json_text(const nlohmann::json& value) {
  // Texts are valid UTF-8 where they are known to come from outside; any other
  // stray byte is replaced rather than failing the whole export.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool field_send_passwords(db::DbPool& pool) {
  return db::setting_switch::on_unless_false_0_off(
      db::settings_value_pooled(pool, kSendPasswordsKey));
}

std::string field_version(db::DbPool& pool) {
  Sha256 digest;
  for (const std::string& text :
       {field_json_text(export_field_rosters(pool)), field_json_text(export_field_templates(pool)),
        field_json_text(export_field_destinations(pool, {}, false))})
    digest.update(text.data(), text.size());
  // Turning the switch either way makes the phone fetch the destinations
  // again, so passwords withheld arrive once it is back on; with it on the
  // digest is what it always was.
  if (!field_send_passwords(pool)) {
    constexpr std::string_view kWithheld = "passwords withheld";
    digest.update(kWithheld.data(), kWithheld.size());
  }
  return digest.hex_digest();
}

std::optional<std::string> route_field_export(std::string_view path, db::DbPool& pool,
                                              std::string_view token) {
  if (path == "/field/rosters") return field_json_text(export_field_rosters(pool));
  if (path == "/field/templates") return field_json_text(export_field_templates(pool));
  if (path == "/field/destinations")
    return field_json_text(export_field_destinations(pool, token, field_send_passwords(pool)));
  if (path == "/field/version")
    return field_json_text(nlohmann::json{{"v", 1}, {"version", field_version(pool)}});
  return std::nullopt;
}

} // namespace lumora::field_sync
