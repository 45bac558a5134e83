#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/field_sync/reply.hpp"
#include "commands/field_sync/requests.hpp"
#include "core/args.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "db/settings.hpp"
#include "lib/app_state.hpp"

namespace lumora::field_sync {
namespace {

// Sorted maps: the queue and its records are written in ascending key order.
using sorted = nlohmann::json;

constexpr std::string_view kNeedTeams = "name, league and 1\u20134 teams required";
constexpr std::string_view kNeedCodes = "one shortcode prefix per team required";

std::mutex g_hook_lock;
std::function<void()> g_queue_hook;
std::function<std::chrono::system_clock::time_point()> g_clock;

std::chrono::system_clock::time_point now() {
  std::lock_guard lock(g_hook_lock);
  return g_clock ? g_clock() : std::chrono::system_clock::now();
}

void run_queue_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hook_lock);
    hook = g_queue_hook;
  }
  if (hook) hook();
}

std::string trimmed(const sorted& value) {
  return value.is_string()
             ? std::string(trim_unicode_white_space(value.get_ref<const std::string&>()))
             : std::string();
}

std::optional<std::int64_t> signed_integer(const sorted& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT64_MAX)
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  return std::nullopt;
}

const sorted& member(const sorted& body, const char* key) {
  static const sorted kNone;
  if (!body.is_object()) return kNone;
  auto it = body.find(key);
  return it == body.end() ? kNone : *it;
}

// The phone treats ids as opaque text; the counter keeps two creates of one
// millisecond apart, where the time and the process alone would not. It is
// written at full width so that byte order, which the trim and the front
// end's pass go by, stays the order of creation when it gains a digit.
std::string next_request_id(std::chrono::system_clock::time_point now) {
  static std::atomic<std::uint64_t> counter{0};
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return fmt::format("{}-{}-{:020}", ms, ::getpid(), ++counter);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point now) {
  auto us = std::chrono::time_point_cast<std::chrono::microseconds>(now);
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(us);
  auto frac = (us - secs).count();
  // Through gmtime: this fmt prints a time_point itself in the computer's zone.
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}+00:00",
                     fmt::gmtime(std::chrono::system_clock::to_time_t(secs)), frac);
}

} // namespace

FieldReply create_field_roster_request(AppState& app, std::string_view body) {
  sorted value;
  try {
    value = sorted::parse(body);
  } catch (const sorted::parse_error& e) {
    return {400, catalog_sync::error_body(std::string("bad json: ") + e.what())};
  }
  const std::string name = trimmed(member(value, "name"));
  const std::string league = trimmed(member(value, "league"));
  sorted teams = sorted::array();
  if (const sorted& raw = member(value, "teams"); raw.is_array())
    for (const sorted& item : raw)
      if (std::string team = trimmed(item); !team.empty()) teams.push_back(std::move(team));
  sorted codes = sorted::array();
  bool code_missing = false;
  if (const sorted& raw = member(value, "codes"); raw.is_array())
    for (const sorted& item : raw) {
      std::string code = lower_case(trimmed(item));
      code_missing = code_missing || code.empty();
      codes.push_back(std::move(code));
    }
  if (name.empty() || league.empty() || teams.empty() || teams.size() > 4)
    return {400, catalog_sync::error_body(kNeedTeams)};
  if (codes.size() != teams.size() || code_missing)
    return {400, catalog_sync::error_body(kNeedCodes)};

  const std::string id = next_request_id(now());
  sorted input = {{"name", name}, {"league", league}, {"teams", teams}, {"codes", codes}};
  if (auto n = signed_integer(member(value, "column_count")); n && *n >= 1 && *n <= 6)
    input["column_count"] = *n;
  if (const sorted& config = member(value, "columns_config_json"); config.is_string())
    input["columns_config_json"] = config;
  if (auto roster = signed_integer(member(value, "roster_id"))) input["roster_id"] = *roster;
  if (const sorted& raw = member(value, "code_set_ids"); raw.is_array()) {
    sorted ids = sorted::array();
    for (const sorted& item : raw)
      if (auto set_id = signed_integer(item)) ids.push_back(*set_id);
    input["code_set_ids"] = std::move(ids);
  }
  sorted record = {{"id", id},
                   {"status", "pending"},
                   {"created_at", rfc3339_utc(now())},
                   {"input", std::move(input)}};

  try {
    // Read, insert, trim and write back in one writer hold, so creates on
    // other workers and the front end's merges never drop each other's entries.
    app.db->with_writer([&](db::Connection& c) {
      sorted queue = sorted::object();
      // A tree too deep to copy or print on this worker's stack reads as text
      // that does not parse, as the settings' shared reader has it.
      if (auto text = db::settings_get_value(c, kRosterRequestsKey);
          text && json_nesting_depth(*text, kMaxArgsDepth + 1) <= kMaxArgsDepth) {
        sorted parsed = sorted::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_discarded()) queue = std::move(parsed);
      }
      // Valid JSON of another shape was put there by other means: rewriting
      // it would lose it, and answering 200 would claim a request not queued.
      if (!queue.is_object())
        throw std::runtime_error(
            "the queued roster requests are not a JSON object; nothing was queued");
      run_queue_hook();
      queue[id] = record;
      // Lowest ids in byte order, never the one just made: ids made while the
      // clock ran ahead sort after it, and it was answered as queued.
      while (queue.size() > kRosterRequestsKept) {
        auto oldest = queue.begin();
        if (oldest.key() == id) ++oldest;
        queue.erase(oldest);
      }
      db::settings_set_value(c, kRosterRequestsKey, queue.dump());
    });
  } catch (const std::exception& e) {
    return field_error_reply(e);
  }
  app.emit("field-roster-request", json(id));
  return {200, record.dump()};
}

FieldReply field_roster_request_status(db::DbPool& pool, std::string_view target) {
  auto id = catalog_sync::query_param(target, "id");
  if (!id) return {400, catalog_sync::error_body("id required")};
  sorted queue;
  try {
    queue = db::settings_json_or(pool, kRosterRequestsKey, sorted::object());
  } catch (const std::exception& e) {
    return field_error_reply(e);
  }
  if (queue.is_object())
    if (auto it = queue.find(*id); it != queue.end())
      return {200, it->dump(-1, ' ', false, sorted::error_handler_t::replace)};
  return {404, catalog_sync::error_body("unknown request")};
}

namespace testing {
void set_roster_queue_hook(std::function<void()> hook) {
  std::lock_guard lock(g_hook_lock);
  g_queue_hook = std::move(hook);
}
void set_roster_request_clock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lock(g_hook_lock);
  g_clock = std::move(clock);
}
} // namespace testing

} // namespace lumora::field_sync
