#include <string>

#include "commands/field_sync/exports.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "logging/log.hpp"

namespace lumora::field_sync {
namespace {

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::field_sync";

// The phone's error form: {"error": message}, double quotes made single.
std::string error_body(std::string_view message) {
  std::string text(message);
  for (char& c : text)
    if (c == '"') c = '\'';
  return nlohmann::json{{"error", lossy_utf8(text)}}.dump();
}

template <class Build>
FieldExportReply answer(std::string_view path, Build&& build) {
  try {
    return {200, build()};
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "catalog sync: {} failed: {}", path, e.what());
    return {500, error_body(e.what())};
  }
}

} // namespace

std::string field_json_text(const nlohmann::json& value) {
  // Texts are valid UTF-8 where they are known to come from outside; any other
  // stray byte is replaced rather than failing the whole export.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string field_version(db::DbPool& pool) {
  Sha256 digest;
  for (const std::string& text : {field_json_text(export_field_rosters(pool)),
                                  field_json_text(export_field_templates(pool)),
                                  field_json_text(export_field_destinations(pool, {}, false))})
    digest.update(text.data(), text.size());
  return digest.hex_digest();
}

std::optional<FieldExportReply> route_field_export(std::string_view path, db::DbPool& pool,
                                                   std::string_view token) {
  if (path == "/field/rosters")
    return answer(path, [&] { return field_json_text(export_field_rosters(pool)); });
  if (path == "/field/templates")
    return answer(path, [&] { return field_json_text(export_field_templates(pool)); });
  if (path == "/field/destinations")
    return answer(path,
                  [&] { return field_json_text(export_field_destinations(pool, token, true)); });
  if (path == "/field/version")
    return answer(path, [&] {
      return field_json_text(nlohmann::json{{"v", 1}, {"version", field_version(pool)}});
    });
  return std::nullopt;
}

} // namespace lumora::field_sync
