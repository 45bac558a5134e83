#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "commands/field_sync/reply.hpp"
#include "commands/field_sync/requests.hpp"
#include "core/json.hpp"
#include "db/query.hpp"

namespace lumora::field_sync {
namespace {

// Only a JSON integer that fits 64 signed bits: 55.0, "55" and 2^64 count as missing.
std::optional<std::int64_t> signed_integer(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Checked before the signed read: a number past INT64_MAX is stored unsigned.
  if (it->is_number_unsigned())
    return it->get<std::uint64_t>() <= INT64_MAX
               ? std::optional(static_cast<std::int64_t>(it->get<std::uint64_t>()))
               : std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// The front end numbers names in double precision, exact only up to 2^53: a
// start raised past it would repeat names. A billion photos is more than
// any phone sends to one destination.
constexpr std::int64_t kMaxPhoneSeq = 1'000'000'000;

} // namespace

FieldReply reserve_ftp_sequence(db::DbPool& pool, std::string_view body) {
  json value;
  try {
    value = json::parse(body);
  } catch (const json::parse_error& e) {
    return {400, catalog_sync::error_body(std::string("bad json: ") + e.what())};
  }
  std::optional<std::int64_t> id, next;
  if (value.is_object()) {
    id = signed_integer(value, "destination_id");
    next = signed_integer(value, "next_seq");
  }
  if (!id || !next) return {400, catalog_sync::error_body("destination_id and next_seq required")};
  if (*next > kMaxPhoneSeq)
    return {400, catalog_sync::error_body(fmt::format(
                     "next_seq is above the largest sequence number, {}", kMaxPhoneSeq))};
  try {
    // One hold: no other write of the application falls between the raise and the read.
    std::int64_t start = pool.with_writer([&](db::Connection& c) {
      db::execute(c,
                  "UPDATE ftp_destinations SET filename_seq_start = MAX(filename_seq_start, ?2), "
                  "updated_at = CURRENT_TIMESTAMP WHERE id = ?1 AND filename_seq_mode = 'continue'",
                  {*id, *next});
      auto found = db::query_one(c, "SELECT filename_seq_start FROM ftp_destinations WHERE id = ?1",
                                 {*id}, [](const db::Row& r) { return r.get<std::int64_t>(0); });
      return found.value_or(0);
    });
    json reply = json::object();
    reply["destination_id"] = *id;
    reply["filename_seq_start"] = start;
    reply["ok"] = true;
    return {200, reply.dump()};
  } catch (const std::exception& e) {
    return field_error_reply(e);
  }
}

} // namespace lumora::field_sync
