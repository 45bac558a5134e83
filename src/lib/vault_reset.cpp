/*
 * Compares the marker in the settings database with the one in the secrets store, and clears FTP
 * password flags that no longer hold when the store's copy is gone. check_saved_logins drives it
 * all: it samples the current cloud and phone state, reads both markers, then either refreshes the
 * database copy or issues a new id. The JSON and time helpers shape what it exchanges with the
 * settings.
 */
#include "lib/vault_reset.hpp"

#include <array>
#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/random.hpp"
#include "db/delivery.hpp"
#include "db/settings.hpp"
#include "logging/log.hpp"

namespace lumora {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::vault_reset";

std::string new_marker_id() {
  std::array<std::uint8_t, 16> bytes;
  fill_random(bytes);
  std::string id;
  // Two digits with a leading zero per byte keep the id at 32 characters: 0x0a becomes "0a".
  for (std::uint8_t b : bytes)
    id += fmt::format("{:02x}", b);
  return id;
}

void save_db_marker(db::DbPool& pool, const DbMarker& marker) {
  db::settings_set_value(pool, kVaultMarkerSetting, db_marker_json(marker));
}

} // namespace

std::optional<DbMarker> parse_db_marker(std::string_view text) {
  auto doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto id = doc.find("id");
  auto cloud = doc.find("cloud");
  auto phones = doc.find("phones");
  if (id == doc.end() || !id->is_string() || cloud == doc.end() || !cloud->is_boolean() ||
      phones == doc.end() || !phones->is_boolean())
    return std::nullopt;
  return DbMarker{id->get<std::string>(), cloud->get<bool>(), phones->get<bool>()};
}

std::string db_marker_json(const DbMarker& m) {
  return json{{"id", m.id}, {"cloud", m.cloud}, {"phones", m.phones}}.dump();
}

std::string vault_reset_notice_json(const VaultResetNotice& n) {
  return json{
      {"detected_at", n.detected_at}, {"phones", n.phones}, {"cloud", n.cloud}, {"ftp", n.ftp}}
      .dump();
}

std::string format_detected_at(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(at.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so an instant before 1970 leaves a negative remainder: -1 ns
  // gives secs 0 and frac -1, corrected here to -1 and 999999999, that is 23:59:59.999999999 on
  // the day before.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    // 120000000 prints as .120, 120500000 as .120500 and 1 as .000000001.
    if (frac % 1'000'000 == 0)
      out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0)
      out += fmt::format(".{:06}", frac / 1'000);
    else
      out += fmt::format(".{:09}", frac);
  }
  return out + "+00:00";
}

void check_saved_logins(db::DbPool& pool, secrets::SecretsStore& store,
                        const CloudSessionProbe& cloud_session_stored) {
  try {
    const bool cloud_now = cloud_session_stored ? cloud_session_stored() : false;
    const bool phones_now =
        db::setting_switch::only_true(db::settings_value_pooled(pool, "catalog_sync_enabled"));
    std::optional<DbMarker> marker;
    if (auto text = db::settings_value_pooled(pool, kVaultMarkerSetting))
      marker = parse_db_marker(*text);

    auto secret = store.get(kVaultMarkerSecret);
    // An empty secret counts as lost. Otherwise its id overwrites the database's without a
    // comparison, and the cloud and phone state is refreshed for a later check.
    if (secret && !secret->empty()) {
      save_db_marker(pool, DbMarker{*secret, cloud_now, phones_now});
      return;
    }

    // The secret is stored first: if that throws, the old database marker stays and the next check
    // can still see the loss.
    const std::string id = new_marker_id();
    store.set(kVaultMarkerSecret, id);
    // Without a readable marker there is no earlier state to compare with, so the check starts one
    // and leaves no notice.
    if (!marker) {
      save_db_marker(pool, DbMarker{id, cloud_now, phones_now});
      return;
    }

    // The database outlived its secrets.
    VaultResetNotice notice;
    for (const auto& dest : db::load_ftp_destinations(pool)) {
      if (dest.password_present && !store.ftp_password_present(dest.id)) {
        db::ftp_destination_set_password_present(pool, dest.id, false);
        notice.ftp.push_back(dest.name);
      }
    }
    notice.detected_at = format_detected_at(std::chrono::system_clock::now());
    // Phones count if sync was on at the last check or is on now; the cloud flag rests on the
    // marker alone, the last record of a sign-in.
    notice.phones = marker->phones || phones_now;
    notice.cloud = marker->cloud;
    const bool stored = notice.phones || notice.cloud || !notice.ftp.empty();
    if (stored)
      db::settings_set_value(pool, kVaultResetNoticeSetting, vault_reset_notice_json(notice));
    save_db_marker(pool, DbMarker{id, cloud_now, phones_now});
    if (stored) {
      log::warn(kTarget,
                "saved logins unreadable on this computer (new computer or system keyring "
                "reset): phones re-pair {}, Cloud sign-in {}, FTP passwords lost for {} "
                "destination(s)",
                notice.phones, notice.cloud, notice.ftp.size());
    }
  } catch (const std::exception& e) {
    log::warn(kTarget, "saved-logins check skipped: {}", e.what());
  }
}

} // namespace lumora
