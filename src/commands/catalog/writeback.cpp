/*
 * Writes queued catalog edits into the photo files and settles conflicts between an edit and a
 * file that changed since. A flush takes the queue, groups it by asset and, for each one, finds
 * the reachable copies and compares their times with the times stored with the edits. Changed
 * assets are held as conflicts, unless the files already have the queued values; the others go
 * through write_asset, which writes, re-reads and then updates the queue. A database error in the
 * queue steps ends the whole pass, while a file that cannot be written only fails its own asset.
 */
#include "commands/catalog/writeback.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/catalog/catalog.hpp"
#include "commands/command_table.hpp"
#include "commands/metadata/metadata.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/catalog.hpp"
#include "db/catalog_edits.hpp"
#include "db/catalog_writeback.hpp"
#include "db/photo_state.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/read.hpp"
#include "exif/write_target.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/catalog/asset_files.hpp"
#include "processing/catalog/content_hash.hpp"
#include "processing/catalog/refresh.hpp"
#include "processing/catalog/task_state.hpp"
#include "processing/catalog/volume_identity.hpp"
#include "processing/xmp_mirror.hpp"

namespace lumora::catalog_commands {
namespace {

namespace cat = processing::catalog;
using std::int64_t;
using std::optional;
using std::string;

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog";
constexpr std::string_view kPhase = "write-back";
constexpr std::string_view kNoExifTool = "ExifTool unavailable";

// Guards both hook slots below; hold it for a read as well as for a change.
std::mutex g_hook_lock;
std::function<void(int64_t)> g_hook;
std::function<void(int64_t)> g_written_hook;

void run_hook(const std::function<void(int64_t)>& slot, int64_t asset) {
  std::function<void(int64_t)> hook;
  {
    // The hook is copied under the lock and called after it is released, so a hook may set either
    // slot without locking this mutex twice.
    std::lock_guard hold(g_hook_lock);
    hook = slot;
  }
  if (hook) hook(asset);
}

// Tallies of one pass. fields_written counts deleted queue entries, while the other numbers count
// assets: an asset with three conflicting edits adds one to held_conflicts.
struct WriteBackResult {
  std::uint64_t assets_flushed = 0;
  std::uint64_t fields_written = 0;
  std::uint64_t held_conflicts = 0;
  std::uint64_t skipped_offline = 0;
  std::uint64_t failed = 0;
  bool cancelled = false;
};

json to_json(const WriteBackResult& r) {
  json j = json::object();
  j["assets_flushed"] = r.assets_flushed;
  j["fields_written"] = r.fields_written;
  j["held_conflicts"] = r.held_conflicts;
  j["skipped_offline"] = r.skipped_offline;
  j["failed"] = r.failed;
  j["cancelled"] = r.cancelled;
  return j;
}

// Queue and catalog statements end the pass with the database's own text.
template <class F> auto ends_pass(F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const db::Error& e) {
    throw CommandError(e.what());
  }
}

json stored_value(const string& text) {
  // Parsing runs with exceptions off, so text that is not JSON becomes null. The readers below
  // then take it as rating 0 or no colour label.
  json v = json::parse(text, nullptr, false);
  return v.is_discarded() ? json(nullptr) : v;
}

// Brings any stored value into 0 to 5. The unsigned case is compared before the cast, so a huge
// number cannot turn negative: 7 gives 5, -2 gives 0, and a fraction, a string or null gives 0.
std::int32_t rating_of(const json& v) {
  int64_t r = 0;
  if (v.is_number_unsigned())
    r = v.get<std::uint64_t>() > 5 ? 5 : static_cast<int64_t>(v.get<std::uint64_t>());
  else if (v.is_number_integer())
    r = v.get<int64_t>();
  return static_cast<std::int32_t>(std::clamp<int64_t>(r, 0, 5));
}

// No value stands for no label; an empty string is treated the same as null.
optional<string> color_of(const json& v) {
  if (v.is_string() && !v.get_ref<const string&>().empty()) return v.get<string>();
  return std::nullopt;
}

vyn::WriteField field_of(const db::QueuedEdit& e) {
  const json v = stored_value(e.value);
  // A single value without text is written as an empty string, so the tag is still part of the
  // write.
  if (!e.is_list) return {e.tag, db::edit_value_text(v).value_or(string()), false};
  // Each value whole: a name such as "Smith, John" is one value, not two.
  std::vector<string> items = db::edit_value_list(v);
  // The joined text goes along with the separate items: "a" and "b" give the text "a, b" and a
  // list of two.
  string text;
  for (const string& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return {e.tag, std::move(text), true, std::move(items)};
}

// Whether the file's metadata, as the catalog reads it, is exactly the value
// the edit would write. Ratings and colour labels are not read: never held.
bool holds(const exif::CatalogFields& f, const db::QueuedEdit& e) {
  // A file that was not reported, or was reported with an error, counts as not holding the value,
  // so it is written again or stays a conflict.
  if (!f.reported || f.error) return false;
  const json v = stored_value(e.value);
  auto text = [&](const optional<string>& in_file) {
    // Both sides are optional, so an edit without text matches a file that lacks the field.
    if (!e.is_list) return in_file == db::edit_value_text(v);
    // Must join with the same ", " as field_of does. An empty list becomes no value, so it matches
    // a missing field but not a field that is present and empty.
    string joined;
    for (const string& item : db::edit_value_list(v))
      joined += (joined.empty() ? "" : ", ") + item;
    return in_file == (joined.empty() ? optional<string>() : optional<string>(joined));
  };
  // Lists are compared in order and with repeats: "a", "b" does not match "b", "a".
  auto list = [&](const std::vector<string>& in_file) { return in_file == db::edit_value_list(v); };
  const string& id = e.field_id;
  if (id == "description") return text(f.caption);
  if (id == "headline") return text(f.headline);
  if (id == "title_object_name") return text(f.title);
  if (id == "event") return text(f.event);
  if (id == "city") return text(f.city);
  if (id == "state") return text(f.state);
  if (id == "sublocation") return text(f.location);
  if (id == "creator") return text(f.creator);
  if (id == "iptc_category") return text(f.category);
  if (id == "supp_categories") return list(f.supp_categories);
  if (id == "keywords") return list(f.keywords);
  if (id == "persons") return list(f.people);
  if (id == "personality") return list(f.personality);
  // Any other field id counts as not held. A field added to the queue therefore needs a line above
  // before a retry can skip files that already have its value.
  return false;
}

// For each path, whether the file its metadata goes into already holds every
// edit; all false when it cannot be read.
std::vector<bool> files_holding(const std::filesystem::path& tool, const std::vector<string>& paths,
                                const std::vector<db::QueuedEdit>& edits) {
  // Stays in step with paths by index. If fewer results come back than were asked for, the
  // remaining files keep false and are written.
  std::vector<bool> out(paths.size(), false);
  std::vector<string> targets;
  for (const string& p : paths)
    targets.push_back(path_text(exif::write_target_path(std::filesystem::path(p))));
  std::vector<exif::CatalogFields> read;
  try {
    read = exif::exif_read_catalog_fields(tool, targets);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "write-back could not read back the files: {}", e.what());
    return out;
  }
  for (std::size_t i = 0; i < paths.size() && i < read.size(); ++i)
    out[i] = std::all_of(edits.begin(), edits.end(),
                         [&](const db::QueuedEdit& e) { return holds(read[i], e); });
  return out;
}

// The edits of one writer: the fields together, the rating, the colour label.
struct EditGroup {
  std::vector<db::QueuedEdit> edits;
  optional<string> failure; // the writer's text for the first file it could not write
};

// A failed edit had its browse rating or label set by the pass that failed it.
bool first_pass(const EditGroup& g) {
  // True as soon as one edit in the group has a status other than "failed".
  return std::any_of(g.edits.begin(), g.edits.end(),
                     [](const db::QueuedEdit& e) { return e.status != "failed"; });
}

// Notes the group's first failure, and the attempted files it did not name
// as failed: only their times can be ours.
void note_written(EditGroup& g, const std::vector<string>& attempted,
                  const std::vector<exif::WriteFailure>& failures, std::set<string>& touched) {
  // One failed file is enough to fail the group, and later failures do not replace the first text.
  if (!g.failure && !failures.empty()) g.failure = failures.front().error;
  for (const string& p : attempted)
    if (std::none_of(failures.begin(), failures.end(),
                     [&](const exif::WriteFailure& f) { return f.file_path == p; }))
      touched.insert(p);
}

std::vector<exif::WriteFailure> failures_of(const std::vector<exif::WriteOutcome>& outcomes,
                                            std::size_t expected) {
  std::vector<exif::WriteFailure> out = exif::write_failures(outcomes);
  // A short answer without a named failure must not pass for success. With two files sent and one
  // outcome back, this adds a failure with an empty path, so the group stays queued though no
  // attempted file is named.
  if (out.empty() && outcomes.size() < expected)
    out.push_back({string(), "the writer answered no outcome for a file"});
  return out;
}

// Writes one asset's edits into its files and records the outcome. edits must not be empty and
// must belong to one asset, as the first entry supplies the id. checked and checked_source are the
// times the caller compared before this call. Fields, rating and colour label are written and
// settled separately, so one can fail while the others leave the queue.
void write_asset(AppState& app, db::DbPool& pool, const optional<std::filesystem::path>& tool,
                 const std::vector<cat::AssetFile>& files,
                 const std::map<int64_t, db::CopyTime>& checked, optional<int64_t> checked_source,
                 const std::vector<db::QueuedEdit>& edits, WriteBackResult& result) {
  const int64_t asset = edits.front().asset_id;
  EditGroup fields, rating, color;
  std::vector<vyn::WriteField> writes;
  std::int32_t rating_value = 0;
  optional<string> color_value;
  // Ratings and colour labels have their own writers, so only the remaining edits become tag
  // writes. If two rating edits were queued, the later value would be the one written.
  for (const db::QueuedEdit& e : edits) {
    if (e.field_id == "rating") {
      rating.edits.push_back(e);
      rating_value = rating_of(stored_value(e.value));
    } else if (e.field_id == "color_label") {
      color.edits.push_back(e);
      color_value = color_of(stored_value(e.value));
    } else {
      fields.edits.push_back(e);
      writes.push_back(field_of(e));
    }
  }
  std::vector<string> paths;
  for (const cat::AssetFile& f : files)
    paths.push_back(f.path);

  // This applies only when field edits are present. With a rating or colour label alone the code
  // goes on, sets the browse record and fails that group further down.
  if (!tool && !writes.empty()) {
    // The fields and the rating belong together: nothing is written.
    ends_pass([&] {
      auto w = pool.writer();
      db::immediate_transaction(w.conn(),
                                [&] { db::cat_edits_mark_failed(w.conn(), edits, kNoExifTool); });
    });
    ++result.failed;
    return;
  }

  run_hook(g_hook, asset);
  std::set<string> touched; // the files written into
  if (!writes.empty()) {
    // A retry writes only the files still without the values: those written
    // by an earlier pass keep their times.
    std::vector<string> to_write = paths;
    // One failed edit among the fields is enough to have the files read first. If every file
    // already holds all the values, to_write ends up empty, no writer runs and no failure is set,
    // so the edits are settled as written.
    if (std::any_of(fields.edits.begin(), fields.edits.end(),
                    [](const db::QueuedEdit& e) { return e.status == "failed"; })) {
      const std::vector<bool> held = files_holding(*tool, paths, fields.edits);
      to_write.clear();
      for (std::size_t i = 0; i < paths.size(); ++i)
        if (!held[i]) to_write.push_back(paths[i]);
    }
    try {
      if (!to_write.empty())
        note_written(
            fields, to_write,
            failures_of(metadata::fields_write_many(*tool, to_write, writes), to_write.size()),
            touched);
    } catch (const std::exception& e) {
      // When the writer throws, note_written is not reached: no file is added to touched, and the
      // whole group fails with this text.
      fields.failure = e.what();
    }
  }
  // The browse ratings are the application's own record: set even when the
  // files cannot take the rating, but only on the edit's first pass, so a
  // rating given in Browse since is not undone by every retry.
  if (!rating.edits.empty()) {
    if (first_pass(rating)) {
      // The writer handle goes out of scope before the files are written. A database error here is
      // only logged and does not fail the edit, whose result depends on the files.
      try {
        auto w = pool.writer();
        db::photo_rating_set(w.conn(), paths, rating_value);
      } catch (const std::exception& e) {
        log::warn(kLogTarget, "write-back rating db failed: {}", e.what());
      }
    }
    if (!tool) {
      rating.failure = string(kNoExifTool);
    } else {
      try {
        // The rating goes to all reachable copies, also on a retry: holds cannot tell whether a
        // file has it already.
        note_written(rating, paths, metadata::write_rating_xmp(app, paths, rating_value), touched);
      } catch (const std::exception& e) {
        rating.failure = e.what();
      }
    }
  }
  // Follows the same steps as the rating; an empty color_value is handed on as no label.
  if (!color.edits.empty()) {
    if (first_pass(color)) {
      try {
        auto w = pool.writer();
        db::photo_color_label_set(w.conn(), paths, color_value);
      } catch (const std::exception& e) {
        log::warn(kLogTarget, "write-back color db failed: {}", e.what());
      }
    }
    if (!tool) {
      color.failure = string(kNoExifTool);
    } else {
      try {
        note_written(color, paths, metadata::write_color_label_xmp(app, paths, color_value),
                     touched);
      } catch (const std::exception& e) {
        color.failure = e.what();
      }
    }
  }

  // Read at once after the write, before the re-read and hashing: a change by
  // another program meanwhile must not pass for ours. A new sidecar may now
  // hold a RAW's metadata.
  std::map<int64_t, db::CopyTime> written_times;
  // Only touched files get a new time. A file that failed, or whose time cannot be read, gets no
  // entry, so its change is not claimed as this pass's own.
  for (const cat::AssetFile& f : files)
    if (touched.contains(f.path))
      if (auto t = cat::copy_time_now(f.path)) written_times[f.instance_id] = *t;
  run_hook(g_written_hook, asset);
  // A failed re-read is only logged: the files are written by now, and the queue below must still
  // be brought up to date.
  if (tool) {
    try {
      cat::catalog_refresh_paths(app, paths);
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "write-back refresh failed for asset {}: {}", asset, e.what());
    }
  }

  std::vector<db::QueuedEdit> written, kept;
  ends_pass([&] {
    auto w = pool.writer();
    // Deletions, failure marks and new base times are committed together, so an error cannot leave
    // an edit deleted while the edits still queued keep their old base.
    db::immediate_transaction(w.conn(), [&] {
      for (EditGroup* g : {&fields, &rating, &color}) {
        if (g->edits.empty()) continue;
        if (g->failure) {
          db::cat_edits_mark_failed(w.conn(), g->edits, *g->failure);
          kept.insert(kept.end(), g->edits.begin(), g->edits.end());
        } else {
          // Adds the number of entries the database reports as deleted, which need not equal the
          // size of the group.
          result.fields_written +=
              static_cast<std::uint64_t>(db::cat_edits_delete_written(w.conn(), g->edits));
          written.insert(written.end(), g->edits.begin(), g->edits.end());
        }
      }
      // Has to follow the loop, because kept is complete only then: these are the edits that stay
      // queued and need a base for the next pass.
      db::cat_edits_rebase(w.conn(), asset, checked, checked_source, written_times, kept);
      // The re-read gave the catalog the files' values: what is still queued stays shown.
      if (tool) db::cat_queued_edits_show(w.conn(), asset);
    });
  });
  // One kept group makes the asset a failure. If two fields were written and the rating failed,
  // fields_written grows by two and failed by one.
  if (kept.empty())
    ++result.assets_flushed;
  else
    ++result.failed;
}

// Runs one pass over the queue. The caller must hold the catalog task claim and have cleared the
// cancel flag, since the loop stops at the first asset that finds it set.
WriteBackResult write_back_pending_edits(AppState& app, db::DbPool& pool) {
  WriteBackResult result;
  const std::vector<db::QueuedEdit> queue = ends_pass([&] {
    return pool.with_reader([](db::Connection& c) { return db::cat_writeback_queue(c); });
  });
  std::vector<std::vector<db::QueuedEdit>> groups;
  // Groups only neighbouring entries, so the queue has to arrive sorted by asset: 4, 4, 9 gives
  // two groups, while 4, 9, 4 would give three and handle asset 4 twice.
  for (const db::QueuedEdit& e : queue) {
    if (groups.empty() || groups.back().front().asset_id != e.asset_id) groups.emplace_back();
    groups.back().push_back(e);
  }
  const std::vector<db::CatalogVolume> volumes = ends_pass([&] {
    auto w = pool.writer();
    return cat::catalog_volumes_list(w.conn());
  });
  const cat::OnlineDrives drives = cat::online_drives(volumes);
  const optional<std::filesystem::path> tool = exif::exiftool_path();
  const std::uint64_t total = groups.size();
  cat::emit_catalog_ingest_progress(app, kPhase, 0, total);

  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Checked between assets only, so an asset whose write has begun also gets its queue entries
    // settled.
    if (cat::catalog_cancel_requested()) {
      result.cancelled = true;
      break;
    }
    cat::emit_catalog_ingest_progress(app, kPhase, i, total);
    const int64_t asset = groups[i].front().asset_id;
    std::vector<db::QueuedEdit> edits;
    // The queue was read once at the start, and earlier assets may have taken long. The lambda
    // therefore fills edits with what is still queued and returns the asset's copies, both through
    // the same writer.
    const std::vector<db::CatalogInstance> instances = ends_pass([&] {
      auto w = pool.writer();
      edits = db::cat_edits_still_queued(w.conn(), groups[i]);
      return db::cat_instances_of_asset(w.conn(), asset);
    });
    if (edits.empty()) continue; // discarded or saved again since the queue was taken
    // Limits the renewed drive check to the volumes that hold this asset's copies.
    std::set<int64_t> used;
    for (const db::CatalogInstance& inst : instances)
      used.insert(inst.volume_id);
    // Another card may stand at a drive's path by now: never written in its place.
    const cat::OnlineDrives here = cat::drives_still_online(drives, volumes, used);
    std::vector<cat::AssetFile> files;
    // Copies on unreachable drives are left out, so an asset with one copy online and one offline
    // is still written to the first.
    for (const db::CatalogInstance& inst : instances)
      if (auto p = cat::reachable_path(here, inst.volume_id, inst.rel_path))
        files.push_back({std::move(*p), inst.role, inst.id});
    // Nothing is marked here: the edits keep their status and wait for a pass that can reach a
    // file.
    if (files.empty()) {
      ++result.skipped_offline;
      continue;
    }
    // Each copy is compared with its own time; bases stored before copies had
    // their own hold the metadata source's.
    std::map<int64_t, db::CopyTime> now;
    // A file whose time cannot be read gets no entry, which changed_since takes as changed.
    for (const cat::AssetFile& f : files)
      if (auto t = cat::copy_time_now(f.path)) now[f.instance_id] = *t;
    const string source = cat::asset_metadata_source(files).path;
    const optional<int64_t> source_time = cat::file_mtime_ns(std::filesystem::path(source));
    // The files, by the file their metadata is in, changed since the edit's base.
    auto changed_since = [&](const db::QueuedEdit& e) {
      std::vector<string> out;
      // Without times for each copy, only the metadata source is compared, and a source whose time
      // cannot be read counts as changed. An edit with no stored time at all has nothing to
      // compare and is not a conflict.
      if (e.base_mtime.copies.empty()) {
        if (e.base_mtime.source &&
            (!source_time || !db::stored_time_matches(*e.base_mtime.source, *source_time)))
          out.push_back(source);
        return out;
      }
      for (const cat::AssetFile& f : files) {
        const auto base = e.base_mtime.copies.find(f.instance_id);
        if (base == e.base_mtime.copies.end()) continue; // catalogued after the edit
        const auto seen = now.find(f.instance_id);
        // Only the metadata time is compared. The path put in the list is the file the metadata is
        // written to, which may differ from the photo's own path.
        if (seen == now.end() || seen->second.metadata != base->second.metadata)
          out.push_back(path_text(exif::write_target_path(std::filesystem::path(f.path))));
      }
      return out;
    };
    std::vector<db::QueuedEdit> conflicts;
    std::map<int64_t, std::vector<string>> changed;
    for (const db::QueuedEdit& e : edits) {
      // An approved edit skips the comparison and is written even when the file has changed.
      if (e.status == "approved") continue;
      std::vector<string> c = changed_since(e);
      if (c.empty()) continue;
      conflicts.push_back(e);
      changed[e.id] = std::move(c);
    }
    // Without the tool the files cannot be read back, so all the conflicts found stand.
    if (!conflicts.empty() && tool) {
      // A pass ended between its write and its bookkeeping left the files
      // holding exactly the queued values: that change is ours, not a conflict.
      std::vector<string> to_read;
      // Several edits often name the same file; each path is listed once, and its position here is
      // also its position in read.
      for (const auto& [id, paths] : changed)
        for (const string& p : paths)
          if (std::find(to_read.begin(), to_read.end(), p) == to_read.end()) to_read.push_back(p);
      std::vector<exif::CatalogFields> read;
      try {
        read = exif::exif_read_catalog_fields(*tool, to_read);
      } catch (const std::exception& e) {
        log::warn(kLogTarget, "write-back could not read back asset {}: {}", asset, e.what());
      }
      std::vector<db::QueuedEdit> written, still;
      for (const db::QueuedEdit& e : conflicts) {
        // Results are matched to paths by position, so a different count makes them unusable. A
        // failed read leaves read empty while to_read is not, and every edit stays a conflict. An
        // edit is released only when all of its changed files hold its value.
        const bool held =
            read.size() == to_read.size() &&
            std::all_of(changed[e.id].begin(), changed[e.id].end(), [&](const string& p) {
              const auto at = std::find(to_read.begin(), to_read.end(), p) - to_read.begin();
              return holds(read[static_cast<std::size_t>(at)], e);
            });
        (held ? written : still).push_back(e);
      }
      conflicts = std::move(still);
      if (!written.empty()) {
        ends_pass([&] {
          auto w = pool.writer();
          db::immediate_transaction(w.conn(), [&] {
            result.fields_written +=
                static_cast<std::uint64_t>(db::cat_edits_delete_written(w.conn(), written));
            db::cat_queued_edits_show(w.conn(), asset);
          });
        });
        // Edits already deleted from the queue must not reach write_asset, so they are taken out
        // by id.
        std::vector<db::QueuedEdit> rest;
        for (const db::QueuedEdit& e : edits)
          if (std::none_of(written.begin(), written.end(),
                           [&](const db::QueuedEdit& x) { return x.id == e.id; }))
            rest.push_back(e);
        edits = std::move(rest);
        // All the edits were in the files already: the catalog only has to read them again, and
        // the asset counts as flushed without a write.
        if (edits.empty()) {
          std::vector<string> paths;
          for (const cat::AssetFile& f : files)
            paths.push_back(f.path);
          try {
            cat::catalog_refresh_paths(app, paths);
          } catch (const std::exception& e) {
            log::warn(kLogTarget, "write-back refresh failed for asset {}: {}", asset, e.what());
          }
          ++result.assets_flushed;
          continue;
        }
      }
    }
    // One conflict holds back the whole asset. If the city conflicts and the headline does not,
    // only the city is marked, but the headline is not written in this pass either.
    if (!conflicts.empty()) {
      // An edit saved again since the queue was taken has its own base: not held for this one's.
      const int64_t marked = ends_pass([&] {
        auto w = pool.writer();
        return db::immediate_transaction(
            w.conn(), [&] { return db::cat_edits_mark_conflict(w.conn(), conflicts); });
      });
      // Zero means that no entry was marked, so the asset is not counted as held.
      if (marked > 0) ++result.held_conflicts;
      continue;
    }
    write_asset(app, pool, tool, files, now, source_time, edits, result);
  }
  // Sent after a cancel as well, so full progress does not mean that all assets were handled; the
  // cancelled flag tells the two apart.
  cat::emit_catalog_ingest_progress(app, kPhase, total, total);
  return result;
}

json catalog_flush_pending(AppState& app, const Args& args) {
  db::DbPool& pool = args.state(app.db, "pool");
  // The claim comes before the cancel flag is cleared. In the other order, a call refused as busy
  // would wipe out a cancel meant for the task already running. The claim is held until this
  // function returns.
  cat::CatalogTaskClaim claim;
  if (!claim.taken()) throw CommandError(string(cat::kCatalogBusyText));
  cat::catalog_cancel.store(false, std::memory_order_release);
  return to_json(
      blocking_step("write-back task join", [&] { return write_back_pending_edits(app, pool); }));
}

// Settles the conflicts of the given assets and answers the count the database gives. With apply
// true it stops there and writes no file itself; with apply false it also reads the files again.
json catalog_resolve_conflicts(AppState& app, const Args& args) {
  db::DbPool& pool = args.state(app.db, "pool");
  const auto asset_ids = args.required<std::vector<int64_t>>("assetIds");
  const bool apply = args.required<bool>("apply");
  // An empty list answers 0 before any statement is run.
  if (asset_ids.empty()) return 0;
  const int64_t changed = ends_pass([&] {
    auto w = pool.writer();
    return db::cat_conflicts_settle(w.conn(), asset_ids, apply);
  });
  if (apply) return changed;
  // The file's version wins: the catalog forgets the edited values it showed.
  std::vector<string> paths = ends_pass([&] {
    auto w = pool.writer();
    const cat::OnlineDrives drives = cat::online_drives(cat::catalog_volumes_list(w.conn()));
    std::vector<string> out;
    for (const int64_t asset : asset_ids)
      for (const db::CatalogInstance& inst : db::cat_instances_of_asset(w.conn(), asset))
        if (auto p = cat::reachable_path(drives, inst.volume_id, inst.rel_path))
          out.push_back(std::move(*p));
    return out;
  });
  if (!paths.empty()) {
    try {
      cat::catalog_refresh_paths(app, paths);
    } catch (const std::exception& e) {
      // The conflicts are settled already, so a failed re-read is logged and the count is still
      // returned.
      log::warn(kLogTarget, "conflict revert re-read failed: {}", e.what());
    }
  }
  return changed;
}

} // namespace

// Called with the asset id just before its files are written. An empty function switches the hook
// off, and an asset that fails early for lack of the tool does not reach it.
void set_write_back_hook_for_tests(std::function<void(int64_t)> hook) {
  std::lock_guard hold(g_hook_lock);
  g_hook = std::move(hook);
}

// Called once the new file times are taken and before the catalog reads the files again, so a
// change made inside the hook comes after the recorded time.
void set_written_hook_for_tests(std::function<void(int64_t)> hook) {
  std::lock_guard hold(g_hook_lock);
  g_written_hook = std::move(hook);
}

void add_writeback_commands(CommandTable& table) {
  table.add("catalog_flush_pending", catalog_flush_pending);
  table.add("catalog_resolve_conflicts", catalog_resolve_conflicts);
}

} // namespace lumora::catalog_commands
