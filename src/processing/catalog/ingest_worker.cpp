// The per-group work of a catalog walk's worker threads.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/catalog.hpp"
#include "db/catalog_edits.hpp"
#include "db/photo_files.hpp"
#include "db/query.hpp"
#include "exif/capture_time.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/catalog/asset_files.hpp"
#include "processing/catalog/content_hash.hpp"
#include "processing/catalog/ingest.hpp"

namespace lumora::processing::catalog {

namespace fs = std::filesystem;
using std::int64_t;
using std::optional;
using std::string;

namespace {

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog";

// Worker threads read the hook while another thread may replace it, so both sides go through this
// lock.
std::mutex g_render_hook_lock;
std::function<void(int64_t)> g_render_hook;

// Copies the hook under the lock and calls the copy after releasing it, so a hook that runs long
// or replaces itself cannot block or deadlock the other workers.
void after_render(int64_t asset) {
  std::function<void(int64_t)> hook;
  {
    std::lock_guard hold(g_render_hook_lock);
    hook = g_render_hook;
  }
  if (hook) hook(asset);
}

// A failure that ends one group and no more: a database error, the shard
// folder, a path the store cannot hold.
class GroupFailure : public std::runtime_error {
public:
  explicit GroupFailure(const string& text) : std::runtime_error(text) {}
};

bool is_raw(const fs::path& p) {
  return db::photo_file_class(path_text(p)) == db::PhotoFileClass::Raw;
}

// Once the list holds kMaxIngestErrors entries, further errors are dropped. The lock passed in
// must be the one that belongs to the list, since several workers append to it.
void append_error(std::mutex& lock, std::vector<string>& list, const fs::path& path,
                  std::string_view text) {
  std::lock_guard hold(lock);
  if (list.size() < kMaxIngestErrors) list.push_back(fmt::format("{}: {}", path_text(path), text));
}

// An empty list becomes SQL NULL rather than "[]", so the COALESCE in the asset update keeps the
// stored value instead of blanking it.
optional<string> list_json(const std::vector<string>& list) {
  if (list.empty()) return std::nullopt;
  json array = json::array();
  for (const string& s : list)
    array.push_back(s);
  return array.dump();
}

// Decides whether the asset update runs at all: with no field set it would change nothing except
// updated_at.
bool has_metadata(const exif::CatalogFields& f) {
  return !f.people.empty() || !f.keywords.empty() || !f.supp_categories.empty() ||
         !f.personality.empty() || f.caption || f.headline || f.title || f.city || f.state ||
         f.location || f.creator || f.event || f.category;
}

// Follows symbolic links. A file that cannot be read by stat counts as 0 bytes instead of ending
// the group.
int64_t size_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// A missing file and a folder both answer false, so the caller renders that rendition again.
bool is_regular_file(const string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One file of the group, gathered before the transaction so that no file is touched while the
// writer is held.
struct MemberRow {
  string rel_path;
  string filename;
  int64_t bytes = 0;
  string role;
  optional<db::CopyTime> times; // taken before the file was hashed
};

// The flag lets the caller count the asset as new or existing once the rest of the group has
// succeeded.
struct AssetWrite {
  int64_t id = 0;
  bool created = false;
};

// The asset of the hash (found or made), its metadata and every member's
// instance, together: an orphan delete elsewhere cannot take a fresh asset
// away before its instances exist.
AssetWrite write_asset_and_instances(IngestShared& s, const string& hash,
                                     optional<int64_t> capture_at, const exif::CatalogFields& meta,
                                     const std::vector<MemberRow>& members) {
  auto w = s.app->db->writer();
  db::Connection& c = w.conn();
  // The write lock is taken at the start, so nothing can insert the same hash between the lookup
  // and the insert. Two groups with identical primary files therefore end up on one asset.
  return db::immediate_transaction(c, [&] {
    AssetWrite out;
    if (auto found = db::cat_asset_by_hash(c, hash)) {
      out.id = found->id;
    } else {
      out.id = db::cat_asset_insert(c, hash, capture_at);
      out.created = true;
    }
    if (has_metadata(meta)) {
      // Only values the file carries replace stored ones: a file with just a caption changes the
      // caption and leaves stored keywords alone. The metadata refresh differs here, as it also
      // clears columns.
      db::execute(c,
                  "UPDATE cat_assets SET people = COALESCE(?1, people), "
                  "keywords = COALESCE(?2, keywords), caption = COALESCE(?3, caption), "
                  "headline = COALESCE(?4, headline), title = COALESCE(?5, title), "
                  "city = COALESCE(?6, city), state = COALESCE(?7, state), "
                  "location = COALESCE(?8, location), creator = COALESCE(?9, creator), "
                  "event = COALESCE(?10, event), category = COALESCE(?11, category), "
                  "supp_categories = COALESCE(?12, supp_categories), "
                  "personality = COALESCE(?13, personality), updated_at = CURRENT_TIMESTAMP "
                  "WHERE id = ?14",
                  {list_json(meta.people), list_json(meta.keywords), meta.caption, meta.headline,
                   meta.title, meta.city, meta.state, meta.location, meta.creator, meta.event,
                   meta.category, list_json(meta.supp_categories), list_json(meta.personality),
                   out.id});
    }
    // Keyed by instance id, which is looked up again by drive and relative path after the upsert.
    // A member whose time could not be taken gets no entry.
    std::map<int64_t, db::CopyTime> copies;
    for (const MemberRow& m : members) {
      db::cat_instance_upsert(c, out.id, s.volume_id, m.rel_path, m.filename, m.bytes, m.role);
      if (m.times)
        copies[db::query_scalar<int64_t>(
            c, "SELECT id FROM cat_file_instances WHERE volume_id = ?1 AND rel_path = ?2",
            {s.volume_id, m.rel_path})] = *m.times;
    }
    db::cat_asset_copy_times_set(c, out.id, copies);
    return out;
  });
}

// Works in three steps: look up the stored paths under the writer, render without it, then take it
// again to write the rows. Rendering is slow, and holding the writer through it would stall the
// other workers.
void make_derivatives(IngestShared& s, const IngestGroup& g, const string& hash, int64_t asset) {
  optional<string> thumb_path, preview_path;
  {
    auto w = s.app->db->writer();
    thumb_path = db::cat_derivative_path(w.conn(), asset, "thumb");
    preview_path = db::cat_derivative_path(w.conn(), asset, "preview");
  }
  // A row alone is not enough: if its file has been deleted from the store, the rendition is made
  // again.
  const bool thumb_in_place = thumb_path && is_regular_file(*thumb_path);
  const bool preview_in_place = preview_path && is_regular_file(*preview_path);
  if (thumb_in_place && preview_in_place) return;

  // ExifTool is handed on only when the preview comes from a RAW file; a group with a JPEG beside
  // its RAW renders from the JPEG without it.
  const optional<fs::path> tool = is_raw(g.preview_source) ? s.exiftool : std::nullopt;
  fs::path shard;
  try {
    shard = derivative_shard_dir(*s.app->db, hash);
  } catch (const std::exception& e) {
    // Rewrapped so that ingest_group ends this group only; an exception of another type would
    // leave the worker.
    throw GroupFailure(error_chain_text(e));
  }
  const fs::path preview_target = shard / preview_file_name(hash);
  const fs::path thumb_target = shard / thumb_file_name(hash);
  // An empty request means that rendition is already in place, and it gets no new row below.
  optional<DerivativeRequest> preview, thumb;
  if (!preview_in_place)
    preview = DerivativeRequest{preview_target, s.preview.dim, s.preview.quality};
  if (!thumb_in_place) thumb = DerivativeRequest{thumb_target, kThumbDim, kThumbQuality};
  // When only the thumbnail is missing, the stored preview is offered as its source.
  const optional<fs::path> rendered =
      preview_in_place ? optional<fs::path>(fs::path(*preview_path)) : std::nullopt;

  CatalogRender size;
  try {
    size = render_catalog_derivatives(g.preview_source, tool, preview, thumb, rendered);
  } catch (const std::exception& e) {
    // Returns normally, so the group still counts as ingested: its asset and instances are already
    // committed, and only the renditions are lacking.
    append_error(s.derivative_errors_lock, s.derivative_errors, g.preview_source, e.what());
    return;
  }
  struct Row {
    std::string_view kind;
    string path;
    int64_t bytes;
    std::uint32_t dim;
    std::uint8_t quality;
  };
  std::vector<Row> rows;
  auto add = [&](std::string_view kind, const fs::path& target, std::uint32_t dim,
                 std::uint8_t quality) {
    // Rows store the path as text, so a path that is not valid UTF-8 fails the group before any
    // row is written. Sizes are read here because the files exist only after the render.
    const string text = target.string();
    if (!is_valid_utf8(text)) throw GroupFailure("derivative path not UTF-8");
    rows.push_back({kind, text, size_of(target), dim, quality});
  };
  if (preview) add("preview", preview_target, s.preview.dim, s.preview.quality);
  if (thumb) add("thumb", thumb_target, kThumbDim, kThumbQuality);
  after_render(asset);

  auto w = s.app->db->writer();
  db::Connection& c = w.conn();
  const bool asset_kept = db::immediate_transaction(c, [&] {
    // A removal can take the asset between its copies and its renditions.
    if (db::query_scalar<int64_t>(c, "SELECT EXISTS (SELECT 1 FROM cat_assets WHERE id = ?1)",
                                  {asset}) == 0)
      return false;
    for (const Row& r : rows)
      db::cat_derivative_upsert(c, asset, r.kind, r.path, r.bytes, r.dim, r.quality);
    // A thumbnail scaled from the stored preview knows the preview's size, not the photo's.
    if (!size.from_rendered_preview) {
      // Dimensions are filled in only where none are stored, so a known width of 6000 survives a
      // later render that reports another.
      db::execute(c,
                  "UPDATE cat_assets SET width = COALESCE(width, ?1), "
                  "height = COALESCE(height, ?2), updated_at = CURRENT_TIMESTAMP WHERE id = ?3",
                  {static_cast<int64_t>(size.width), static_cast<int64_t>(size.height), asset});
    }
    return true;
  });
  if (asset_kept) return;
  // Nothing would ever name these files again; the same photo catalogued anew
  // meanwhile shares their names, so a file a row names stays.
  for (const Row& r : rows) {
    if (db::query_scalar<int64_t>(
            c, "SELECT EXISTS (SELECT 1 FROM cat_derivatives WHERE file_path = ?1)", {r.path}) != 0)
      continue;
    // A file that is already gone is the wanted result, so only other errors are logged.
    if (::unlink(r.path.c_str()) != 0 && errno != ENOENT)
      log::warn(kLogTarget, "catalog: could not delete {}: {}", r.path, std::strerror(errno));
  }
}

// The work of one group that is not unchanged.
void ingest_group(IngestShared& s, std::size_t index) {
  const IngestGroup& g = s.groups[index];
  // Taken before hashing and reading: if a file is written meanwhile, its stored time is the older
  // one, and the next comparison finds a difference instead of missing the change.
  std::vector<optional<db::CopyTime>> times;
  for (const IngestMember& m : g.members)
    times.push_back(copy_time_now(path_text(m.path)));
  string hash;
  try {
    // The primary's hash alone identifies the asset; the other members are attached to it as
    // instances whatever their content.
    hash = file_sha256_hex(g.primary);
  } catch (const std::exception& e) {
    // Nothing has been written yet, so an unreadable primary leaves no trace of the group in the
    // catalog.
    append_error(s.hash_errors_lock, s.hash_errors, g.primary, error_chain_text(e));
    return;
  }
  optional<int64_t> capture_at;
  // The primary's time wins and the preview source is only a fallback. The value is used when the
  // asset is inserted; an existing asset keeps its own.
  if (auto t = exif::capture_time_of_file(g.primary)) {
    capture_at = t->seconds;
  } else if (auto t2 = exif::capture_time_of_file(g.preview_source)) {
    capture_at = t2->seconds;
  }
  // Stands in when the metadata list is shorter than the groups; with no field set, the stored
  // metadata stays as it is.
  static const exif::CatalogFields kNoFields{};
  const exif::CatalogFields& meta = index < s.metadata.size() ? s.metadata[index] : kNoFields;
  std::vector<MemberRow> members;
  members.reserve(g.members.size());
  for (std::size_t k = 0; k < g.members.size(); ++k) {
    const IngestMember& m = g.members[k];
    members.push_back({catalog_rel_path(m.path, s.mount_path), path_text(m.path.filename()),
                       size_of(m.path), m.role, times[k]});
  }

  try {
    // The asset must be committed first, as the renditions need its id. If make_derivatives
    // throws, those rows stay but the counters below are not raised.
    const AssetWrite asset = write_asset_and_instances(s, hash, capture_at, meta, members);
    make_derivatives(s, g, hash, asset.id);
    (asset.created ? s.new_assets : s.existing_assets).fetch_add(1, std::memory_order_relaxed);
    s.instances_written.fetch_add(g.members.size(), std::memory_order_relaxed);
  } catch (const GroupFailure& e) {
    log::warn(kLogTarget, "catalog group failed: {}", e.what());
    append_error(s.hash_errors_lock, s.hash_errors, g.primary, e.what());
  } catch (const db::Error& e) {
    // Besides GroupFailure only database errors are held to the group; other exceptions pass
    // through to the worker's caller.
    log::warn(kLogTarget, "catalog group failed: {}", e.what());
    append_error(s.hash_errors_lock, s.hash_errors, g.primary, e.what());
  }
}

} // namespace

void set_catalog_render_hook(std::function<void(int64_t)> hook) {
  std::lock_guard hold(g_render_hook_lock);
  g_render_hook = std::move(hook);
}

IngestGroup make_ingest_group(std::vector<fs::path> paths) {
  // Path order decides which file counts as first, so the result does not depend on the order the
  // folder was listed in. For a RAW a.nef with a.jpg, a.nef is the primary and a.jpg the preview
  // source.
  std::stable_sort(paths.begin(), paths.end());
  IngestGroup g;
  const auto raw = std::find_if(paths.begin(), paths.end(), is_raw);
  const auto other =
      std::find_if(paths.begin(), paths.end(), [](const fs::path& p) { return !is_raw(p); });
  const bool mixed = raw != paths.end() && other != paths.end();
  // Needs at least one path: front() on an empty list is undefined.
  g.primary = raw != paths.end() ? *raw : paths.front();
  g.preview_source = other != paths.end() ? *other : g.primary;
  for (const fs::path& p : paths)
    g.members.push_back({p, mixed ? (is_raw(p) ? "raw" : "jpeg") : "original"});
  return g;
}

string catalog_rel_path(const fs::path& file, const fs::path& mount) {
  // Compares whole components, so the mount /mnt/card does not match /mnt/card2/a.jpg, which comes
  // back as its full path.
  auto fi = file.begin();
  for (auto mi = mount.begin(); mi != mount.end(); ++mi) {
    if (mi->empty()) continue; // a trailing "/"
    if (fi == file.end() || *fi != *mi) return path_text(file);
    ++fi;
  }
  fs::path rest;
  for (; fi != file.end(); ++fi)
    if (!fi->empty()) rest /= *fi;
  string text = path_text(rest);
  // With an empty mount path nothing was taken off, and the root's "/" is still in front.
  while (text.starts_with('/'))
    text.erase(0, 1);
  return text;
}

unsigned catalog_worker_count(unsigned hardware_threads) {
  if (hardware_threads == 0) return 4;
  // Guards the unsigned subtraction, which would wrap for 1 thread. Examples: 1 gives 2, 6 gives
  // 4, and 12 gives 8.
  const unsigned n = hardware_threads > 2 ? hardware_threads - 2 : 0;
  return std::clamp(n, 2u, 8u);
}

void catalog_ingest_worker(IngestShared& s) {
  const std::uint64_t total = s.groups.size();
  for (;;) {
    // Checked before a group is taken, so a group once taken is worked through and not dropped
    // halfway by a cancel.
    if (catalog_cancel_requested() || s.aborted.load(std::memory_order_acquire)) return;
    // Hands each index to exactly one worker. The counter runs past the end as every worker finds
    // the list used up, which is why progress uses the separate count below.
    const std::size_t index = s.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= s.groups.size()) return;
    const std::uint64_t n = s.taken.fetch_add(1, std::memory_order_relaxed) + 1;
    if (s.unchanged[index]) {
      s.skipped_unchanged.fetch_add(1, std::memory_order_relaxed);
      if (n % 10 == 0) emit_catalog_ingest_progress(*s.app, "ingest", n, total, "(unchanged)");
    } else {
      if (n % 10 == 0) {
        emit_catalog_ingest_progress(*s.app, "ingest", n, total,
                                     path_text(s.groups[index].primary.filename()));
      }
      ingest_group(s, index);
    }
  }
}

} // namespace lumora::processing::catalog
