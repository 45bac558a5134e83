#include "commands/catalog/auto_backup.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "commands/catalog/backup.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "db/derivative_store.hpp"
#include "db/settings.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "platform/volumes.hpp"
#include "processing/catalog/drives.hpp"
#include "processing/catalog/task_state.hpp"

namespace lumora {

namespace fs = std::filesystem;
namespace catalog = processing::catalog;
using std::string;
using Clock = std::chrono::system_clock;

namespace {

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog::auto_backup";

constexpr std::string_view kEnabled = "auto_backup_enabled";
constexpr std::string_view kVolumeUuid = "auto_backup_volume_uuid";
constexpr std::string_view kVolumeLabel = "auto_backup_volume_label";
constexpr std::string_view kRelDir = "auto_backup_rel_dir";
constexpr std::string_view kIncludePreviews = "auto_backup_include_previews";
constexpr std::string_view kIntervalHours = "auto_backup_interval_hours";
constexpr std::string_view kKeep = "auto_backup_keep";
constexpr std::string_view kLastAt = "auto_backup_last_at";
constexpr std::string_view kLastResult = "auto_backup_last_result";

constexpr std::int64_t kDefaultInterval = 24;
constexpr std::int64_t kDefaultKeep = 5;

constexpr std::string_view kNotAbsoluteText = "destination must be an absolute path";
constexpr std::string_view kExternalDriveText =
    "pick a folder on an external drive — automatic backup binds to the drive, and the internal "
    "disk is the one you're protecting against";
constexpr std::string_view kIdentityText =
    "couldn't read that drive's identity (network shares can't be bound)";
constexpr std::string_view kLeftTheDriveText =
    "the backup folder {} no longer lies on the bound drive (a link or a mount inside it leads "
    "elsewhere) — choose the drive folder again";
constexpr std::string_view kNulText = "destination must not contain a NUL character";
constexpr std::string_view kChooseFirstText =
    "choose a drive folder before turning automatic backup on";
constexpr std::string_view kNothingChanged = "Nothing changed — skipped";
constexpr std::string_view kStoreUnreachable = "Preview store not reachable — skipped";

// Missing, empty and unreadable rows all read as absent.
std::optional<string> read_row(db::DbPool& pool, std::string_view key) {
  try {
    auto v = db::settings_value_pooled(pool, key);
    if (!v || v->empty()) return std::nullopt;
    return v;
  } catch (const db::Error& e) {
    log::warn(kLogTarget, "reading {}: {}", key, e.what());
    return std::nullopt;
  }
}

// Missing and empty rows read as absent; a row that cannot be read fails.
std::optional<string> read_row_or_fail(db::DbPool& pool, std::string_view key) {
  std::optional<string> v;
  try {
    v = db::settings_value_pooled(pool, key);
  } catch (const db::Error& e) {
    throw ChainedError(fmt::format("reading {}", key), e);
  }
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool read_switch(db::DbPool& pool, std::string_view key) { return read_row(pool, key) == "1"; }

// Optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view t) {
  std::string_view digits = t;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (t.front() == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::int64_t read_integer(db::DbPool& pool, std::string_view key, std::int64_t fallback) {
  const auto row = read_row(pool, key);
  if (!row) return fallback;
  return parse_integer(*row).value_or(fallback);
}

void write_row(db::DbPool& pool, std::string_view key, const string& value) {
  db::settings_set_value(pool, key, value);
}

// The whole chain of a designed failure, as the run and configure answer it.
std::optional<string> designed_error_text(const std::exception& e) {
  if (dynamic_cast<const ChainedError*>(&e) || dynamic_cast<const CommandError*>(&e) ||
      dynamic_cast<const db::Error*>(&e))
    return error_chain_text(e);
  return std::nullopt;
}

template <class F> auto designed_answer(F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    if (auto text = designed_error_text(e)) throw CommandError(*text);
    throw;
  }
}

fs::path signature_file(const fs::path& data) { return data / kAutoBackupSignatureFile; }

// An empty write-ahead file holds no change: it reads as the absent one that
// closing the database leaves, so a restart alone is no change.
string comparable_signature(string signature) {
  const std::size_t bar = signature.rfind('|');
  if (bar != string::npos && signature.compare(bar + 1, 2, "0:") == 0)
    signature.replace(bar + 1, string::npos, "-");
  return signature;
}

// Folds the write-ahead file into the database and empties it, so the close
// at shut-down has nothing left to write into the database file.
void settle_write_ahead_file(db::Connection& c) {
  try {
    c.exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const db::Error& e) {
    log::warn(kLogTarget, "checkpointing before the database signature: {}", e.what());
  }
}

void store_signature(const fs::path& data, const string& signature) {
  try {
    write_file_atomic(signature_file(data),
                      {reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()});
  } catch (const std::exception& e) {
    // The stored one no longer matches the database, so the next run backs up in full.
    log::warn(kLogTarget, "storing the database signature: {}", e.what());
  }
}

// A failure here would let the next run call the database unchanged against
// another drive's backup, so it fails the caller.
void forget_signature(const fs::path& data) {
  std::error_code ec;
  fs::remove(signature_file(data), ec);
  if (ec)
    throw ChainedError(fmt::format("removing {}", path_text(signature_file(data))),
                       std::runtime_error(ec.message()));
}

struct RunSettings {
  bool enabled = false;
  bool include_previews = false;
  std::int64_t interval_hours = kDefaultInterval;
  std::uint64_t keep = kDefaultKeep;
  std::optional<string> last_at;
};

RunSettings read_run_settings(db::DbPool& pool) {
  RunSettings s;
  s.enabled = read_switch(pool, kEnabled);
  s.include_previews = read_switch(pool, kIncludePreviews);
  s.interval_hours = read_integer(pool, kIntervalHours, kDefaultInterval);
  const std::int64_t keep = read_integer(pool, kKeep, kDefaultKeep);
  s.keep = keep < 0 ? kDefaultKeep : static_cast<std::uint64_t>(keep);
  s.last_at = read_row(pool, kLastAt);
  return s;
}

// Fewer whole hours than the interval since the last recorded decision. A
// stored time beyond the tolerance ahead of now is a clock that ran ahead, and
// an unreadable one is no time at all: both are due.
bool ran_recently(const std::optional<string>& last_at, std::int64_t interval_hours,
                  Clock::time_point now) {
  if (!last_at) return false;
  const auto last = parse_rfc3339(*last_at);
  if (!last) return false;
  if (*last > now + kFutureLastRunTolerance) return false;
  // In whole seconds: a difference of the clock's own ticks overflows over a
  // few centuries.
  const auto whole = [](Clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t);
  };
  std::int64_t seconds = (whole(now).time_since_epoch() - whole(*last).time_since_epoch()).count();
  if (now - whole(now) < *last - whole(*last)) --seconds;
  return seconds / 3600 < interval_hours;
}

AutoBackupOutcome skipped(std::string_view reason, const std::optional<fs::path>& dest = {}) {
  AutoBackupOutcome o;
  o.skipped = string(reason);
  if (dest) o.dest_dir = path_text(*dest);
  return o;
}

string backed_up_text(const db::BackupResult& r, bool include_previews) {
  string text = fmt::format("Backed up — {} database, {} headshot files",
                            db::format_backup_size(r.db_bytes), r.headshot_files);
  if (include_previews)
    text += fmt::format(", previews {} added / {} removed", r.preview_files, r.preview_removed);
  if (r.cancelled) text += " (previews cancelled partway)";
  if (!r.missing.empty()) {
    constexpr std::size_t kNamed = 3;
    text += " — incomplete, couldn't read ";
    for (std::size_t i = 0; i < r.missing.size() && i < kNamed; ++i)
      text += (i > 0 ? ", " : "") + r.missing[i];
    if (r.missing.size() > kNamed) text += fmt::format(" and {} more", r.missing.size() - kNamed);
  }
  return text;
}

// Database unchanged: only the preview mirror may have work.
AutoBackupOutcome run_unchanged(AppState& app, db::DbPool& pool, const RunSettings& s,
                                const fs::path& dest, const fs::path& data, const string& signature,
                                Clock::time_point now) {
  if (!s.include_previews) {
    record_auto_backup_outcome(pool, data, now, kNothingChanged, signature);
    return skipped("unchanged", dest);
  }
  const db::BackupHooks hooks = backup_hooks(app);
  const db::PreviewStore store = db::preview_store_for_backup(pool, hooks);
  if (!db::preview_store_reachable(store.dir)) {
    record_auto_backup_outcome(pool, data, now, kStoreUnreachable, signature);
    return skipped("preview store not reachable", dest);
  }
  const fs::path mirror = dest / db::kPreviewMirrorName;
  const db::PreviewMirrorResult synced =
      db::sync_preview_mirror(hooks, store.dir, mirror, store.identity);
  if (synced.copied == 0 && synced.removed == 0) {
    record_auto_backup_outcome(pool, data, now, kNothingChanged, signature);
    return skipped("unchanged", dest);
  }
  record_auto_backup_outcome(pool, data, now,
                             fmt::format("Previews synced — {} added, {} removed{}", synced.copied,
                                         synced.removed,
                                         synced.cancelled ? " (cancelled partway)" : ""),
                             signature);
  db::BackupResult r;
  r.dir = path_text(mirror);
  db::take_mirror_counts(r, synced);
  AutoBackupOutcome o;
  o.ran = r;
  o.dest_dir = path_text(dest);
  return o;
}

// The mount a path lies on, by the mount table: the longest mount point containing it.
const platform::MountEntry* mount_of(const platform::MountTable& table, const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) real = path;
  return table.mount_containing(real.lexically_normal());
}

bool within(const fs::path& path, const fs::path& base) {
  const fs::path rel = path.lexically_normal().lexically_relative(base.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// Binds the drive holding dest_text; the settings rows change only once every
// refusal is behind.
void bind_destination(db::DbPool& pool, const string& dest_text) {
  if (dest_text.empty() || dest_text.front() != '/') throw CommandError(string(kNotAbsoluteText));
  if (dest_text.find('\0') != string::npos) throw CommandError(string(kNulText));
  fs::path dest = fs::path(dest_text).lexically_normal();
  if (!dest.has_filename() && dest.has_parent_path() && dest != dest.root_path())
    dest = dest.parent_path();

  // Only a mounted removable drive, and never the one that holds the data folder.
  const std::optional<fs::path> root = platform::volume_mount_root(dest);
  const std::vector<string> mounted = catalog::list_mounted_volumes();
  if (!root || std::find(mounted.begin(), mounted.end(), root->string()) == mounted.end())
    throw CommandError(string(kExternalDriveText));
  const platform::MountTable table = platform::read_mount_table();
  const platform::MountEntry* drive = table.mount_at(*root);
  if (drive == nullptr) throw CommandError(string(kExternalDriveText));
  const fs::path data = db::resolve_app_data_dir();
  const platform::MountEntry* data_mount = mount_of(table, data);
  const platform::MountEntry* dest_mount = table.mount_containing(dest);
  const auto same_file_system = [](const platform::MountEntry* a, const platform::MountEntry* b) {
    return a != nullptr && b != nullptr &&
           (a == b || (a->major == b->major && a->minor == b->minor));
  };
  if (same_file_system(data_mount, dest_mount) || same_file_system(data_mount, drive))
    throw CommandError(string(kExternalDriveText));
  // Another mount inside the drive (through a link or not) is not the drive
  // the identity below names: the backups would land wherever is mounted there.
  const platform::MountEntry* holder = mount_of(table, dest);
  if (!same_file_system(holder, drive))
    throw CommandError(string(holder != nullptr && !platform::volume_uuid(*holder)
                                  ? kIdentityText
                                  : kExternalDriveText));

  const std::optional<string> uuid = platform::volume_uuid(*drive);
  if (!uuid) throw CommandError(string(kIdentityText));
  // The identity the drive is found by later (a mounted sub-folder of a file
  // system is told apart from the whole of it).
  string identity = *uuid;
  if (!drive->root.empty() && drive->root != "/") identity += ":" + drive->root;

  // A link on the drive that leads off it binds nothing, and creates nothing there.
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(dest, ec);
  const fs::path real_root = ec ? fs::path() : fs::canonical(*root, ec);
  if (ec || !(real == real_root || within(real, real_root)))
    throw CommandError(string(kExternalDriveText));
  fs::create_directories(dest, ec);
  if (ec)
    throw ChainedError(fmt::format("creating {}", path_text(dest)),
                       std::runtime_error(ec.message()));

  const fs::path rel = dest.lexically_relative(*root);
  const string rel_text = rel == "." ? string() : lossy_utf8(rel.native());

  forget_signature(data);
  write_row(pool, kVolumeUuid, identity);
  write_row(pool, kVolumeLabel, lossy_utf8(root->filename().native()));
  write_row(pool, kRelDir, rel_text);
}

json nullable(const std::optional<string>& v) { return v ? json(*v) : json(nullptr); }

struct BoundDest {
  fs::path mount; // the bound drive's mount point
  fs::path dir;   // the backup folder on it
};

// A bound-folder row that cannot be read is no root folder: it fails.
std::optional<BoundDest> find_bound(db::DbPool& pool) {
  const auto uuid = read_row_or_fail(pool, kVolumeUuid);
  if (!uuid) return std::nullopt;
  const auto rel = read_row_or_fail(pool, kRelDir);
  for (const string& mount : catalog::list_mounted_volumes()) {
    if (catalog::mount_uuid_cached(mount) != *uuid) continue;
    return BoundDest{fs::path(mount), rel ? fs::path(mount) / *rel : fs::path(mount)};
  }
  return std::nullopt;
}

// The binding's checks, again at run time: since binding, a link in the
// folder or a drive mounted inside it may lead the backups off the drive.
void check_still_on_drive(const BoundDest& bound) {
  const platform::MountTable table = platform::read_mount_table();
  const platform::MountEntry* drive = table.mount_at(bound.mount);
  const platform::MountEntry* holder = mount_of(table, bound.dir);
  const bool same_file_system =
      drive != nullptr && holder != nullptr &&
      (drive == holder || (drive->major == holder->major && drive->minor == holder->minor));
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(bound.dir, ec);
  const fs::path real_root = ec ? fs::path() : fs::canonical(bound.mount, ec);
  if (!same_file_system || ec || !(real == real_root || within(real, real_root)))
    throw CommandError(fmt::format(fmt::runtime(kLeftTheDriveText), path_text(bound.dir)));
}

} // namespace

AutoBackupConfigInput AutoBackupConfigInput::from_arg(const json& v) {
  records::Fields f(v, "AutoBackupConfigInput");
  AutoBackupConfigInput in;
  in.enabled = f.required<bool>("enabled");
  in.dest_dir = f.optional<string>("dest_dir");
  in.include_previews = f.required<bool>("include_previews");
  in.interval_hours = f.required<std::int64_t>("interval_hours");
  in.keep = f.required<std::int64_t>("keep");
  return in;
}

json to_json(const AutoBackupStatus& s) {
  json j = json::object();
  j["enabled"] = s.enabled;
  j["volume_uuid"] = nullable(s.volume_uuid);
  j["volume_label"] = nullable(s.volume_label);
  j["rel_dir"] = nullable(s.rel_dir);
  j["include_previews"] = s.include_previews;
  j["interval_hours"] = s.interval_hours;
  j["keep"] = s.keep;
  j["last_at"] = nullable(s.last_at);
  j["last_result"] = nullable(s.last_result);
  j["drive_online"] = s.drive_online;
  j["dest_dir"] = nullable(s.dest_dir);
  j["backups_present"] = s.backups_present;
  j["mirror_present"] = s.mirror_present;
  return j;
}

json to_json(const AutoBackupOutcome& o) {
  json j = json::object();
  j["ran"] = o.ran ? db::to_json(*o.ran) : json(nullptr);
  j["skipped"] = nullable(o.skipped);
  j["pruned"] = o.pruned;
  j["dest_dir"] = nullable(o.dest_dir);
  return j;
}

std::optional<fs::path> find_bound_backup_dest(db::DbPool& pool) {
  if (auto bound = find_bound(pool)) return bound->dir;
  return std::nullopt;
}

AutoBackupStatus auto_backup_snapshot(db::DbPool& pool) {
  AutoBackupStatus s;
  std::optional<fs::path> dest;
  try {
    dest = find_bound_backup_dest(pool);
  } catch (const std::exception& e) {
    // Shown as no drive: the drive's root is not the folder.
    log::warn(kLogTarget, "finding the bound backup folder: {}", error_chain_text(e));
  }
  if (dest) {
    s.backups_present = list_backup_folders(*dest).size();
    s.mirror_present = db::is_folder(*dest / db::kPreviewMirrorName);
  }
  s.enabled = read_switch(pool, kEnabled);
  s.volume_uuid = read_row(pool, kVolumeUuid);
  s.volume_label = read_row(pool, kVolumeLabel);
  s.rel_dir = read_row(pool, kRelDir);
  s.include_previews = read_switch(pool, kIncludePreviews);
  s.interval_hours = read_integer(pool, kIntervalHours, kDefaultInterval);
  s.keep = read_integer(pool, kKeep, kDefaultKeep);
  s.last_at = read_row(pool, kLastAt);
  s.last_result = read_row(pool, kLastResult);
  s.drive_online = dest.has_value();
  if (dest) s.dest_dir = path_text(*dest);
  return s;
}

AutoBackupStatus configure_auto_backup(db::DbPool& pool, const AutoBackupConfigInput& in) {
  return designed_answer([&] {
    if (in.dest_dir) bind_destination(pool, *in.dest_dir);
    if (in.enabled && !read_row(pool, kVolumeUuid)) throw CommandError(string(kChooseFirstText));
    write_row(pool, kEnabled, in.enabled ? "1" : "0");
    write_row(pool, kIncludePreviews, in.include_previews ? "1" : "0");
    write_row(pool, kIntervalHours,
              std::to_string(std::clamp<std::int64_t>(in.interval_hours, 0, 720)));
    write_row(pool, kKeep, std::to_string(std::clamp<std::int64_t>(in.keep, 1, 50)));
    return auto_backup_snapshot(pool);
  });
}

std::optional<string> stored_database_signature(const fs::path& data) {
  std::error_code ec;
  if (!fs::is_regular_file(signature_file(data), ec)) return std::nullopt;
  std::ifstream in(signature_file(data), std::ios::binary);
  string text(256, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.empty()) return std::nullopt;
  return text;
}

void record_auto_backup_outcome(db::DbPool& pool, const fs::path& data, Clock::time_point at,
                                std::string_view text, const string& seen_signature) {
  // All under the one writer, so no other change can land between the check
  // and the signature that seals it.
  pool.with_writer([&](db::Connection& c) {
    const bool untouched =
        comparable_signature(database_signature(data)) == comparable_signature(seen_signature);
    db::settings_set_value(c, kLastAt, auto_backup_time_text(at));
    db::settings_set_value(c, kLastResult, string(text));
    if (untouched) {
      settle_write_ahead_file(c);
      store_signature(data, comparable_signature(database_signature(data)));
    } else {
      std::error_code ec;
      fs::remove(signature_file(data), ec);
      if (ec) log::warn(kLogTarget, "removing the database signature: {}", ec.message());
    }
  });
}

AutoBackupOutcome run_auto_backup(AppState& app, bool force, Clock::time_point now) {
  db::DbPool& pool = *app.db;
  // Signed before the settings are read: a change made while the run reads
  // them (a new binding, say) is then a change its record sees, and never
  // sealed as backed up on a drive the run did not write to.
  struct Seen {
    fs::path data;
    string signature;
  };
  std::optional<Seen> seen;
  try {
    const fs::path data = db::resolve_app_data_dir();
    seen = Seen{data, database_signature(data)};
  } catch (const std::exception&) {
    // Met again below, where it fails the run if the run gets that far.
  }
  const RunSettings s = read_run_settings(pool);
  if (!force && !s.enabled) return skipped("disabled");
  const std::optional<BoundDest> bound = designed_answer([&] { return find_bound(pool); });
  if (!bound) return skipped("drive not connected");
  const std::optional<fs::path> dest = bound->dir;
  if (!force && ran_recently(s.last_at, s.interval_hours, now)) return skipped("recent", dest);

  try {
    check_still_on_drive(*bound);
    const fs::path data = seen ? seen->data : db::resolve_app_data_dir();
    const string signature = seen ? seen->signature : database_signature(data);
    // Unchanged only when nothing changed since the signature either: a change
    // made while the run started is backed up now, not at the next run.
    const string stored_form = comparable_signature(signature);
    if (!force && stored_database_signature(data) == stored_form &&
        comparable_signature(database_signature(data)) == stored_form)
      return run_unchanged(app, pool, s, *dest, data, signature, now);

    db::BackupResult r =
        db::write_catalog_backup(pool, backup_hooks(app), dest->string(), s.include_previews);
    AutoBackupOutcome o;
    o.pruned = r.cancelled ? 0 : prune_auto_backups(*dest, s.keep, fs::path(r.dir));
    record_auto_backup_outcome(pool, data, now, backed_up_text(r, s.include_previews), signature);
    o.ran = std::move(r);
    o.dest_dir = path_text(*dest);
    return o;
  } catch (const std::exception& e) {
    const auto designed = designed_error_text(e);
    const string text = designed.value_or(e.what());
    try {
      write_row(pool, kLastResult, "Failed — " + text);
    } catch (const std::exception& w) {
      log::warn(kLogTarget, "recording the failed run: {}", w.what());
    }
    if (designed) throw CommandError(*designed);
    throw;
  }
}

json auto_backup_status(AppState& app, const Args& args) {
  db::DbPool& pool = args.state(app.db, "pool");
  return blocking_step("status join", [&] { return to_json(auto_backup_snapshot(pool)); });
}

json auto_backup_configure(AppState& app, const Args& args) {
  db::DbPool& pool = args.state(app.db, "pool");
  const auto input = args.required<AutoBackupConfigInput>("input");
  if (input.dest_dir) require_page_target(*input.dest_dir, PageTarget::Folder);
  return blocking_step("configure join",
                       [&] { return to_json(configure_auto_backup(pool, input)); });
}

json auto_backup_run(AppState& app, const Args& args) {
  args.state(app.db, "pool");
  const bool force = args.required<bool>("force");
  catalog::CatalogTaskClaim claim;
  if (!claim.taken()) return to_json(skipped("busy"));
  catalog::catalog_cancel.store(false, std::memory_order_release);
  return blocking_step("auto backup join", [&] { return to_json(run_auto_backup(app, force)); });
}

} // namespace lumora
