/*
 * Brings catalog rows back in line with photo files that were written to. The paths are matched to
 * asset ids through the drives' mount paths, and each asset becomes a RefreshTarget naming the
 * file to hash and the file to read metadata from. Metadata is then read in one call for all
 * targets and hashes are computed on worker threads, before the rows are updated asset by asset.
 * Targets, metadata and hashes are parallel lists tied by index, so their order must stay the same
 * between the stages.
 */
#include "processing/catalog/refresh.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/text.hpp"
#include "db/catalog.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/read.hpp"
#include "exif/write_target.hpp"
#include "lib/app_state.hpp"
#include "lib/catalog_refresh.hpp"
#include "logging/log.hpp"
#include "processing/catalog/asset_files.hpp"
#include "processing/catalog/content_hash.hpp"
#include "processing/catalog/volume_identity.hpp"

namespace lumora::processing::catalog {

namespace fs = std::filesystem;
using std::int64_t;
using std::optional;
using std::string;

namespace {

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog";

// The two paths can differ: the hash belongs to the primary file, while metadata may come from a
// JPEG copy or from the primary's write target. With rehash false the stored hash is left alone.
struct RefreshTarget {
  string hash_path;
  string metadata_path;
  int64_t asset_id = 0;
  bool rehash = false;
  // Taken before the files are read: a write by another program while they
  // are read and hashed then shows as a change, never as the time of what was read.
  std::map<int64_t, db::CopyTime> copies;
};

string without_trailing_slashes(string mount) {
  // The size test keeps "/" itself from becoming empty; "/mnt/a//" becomes "/mnt/a".
  while (mount.size() > 1 && mount.ends_with('/'))
    mount.pop_back();
  return mount;
}

// The path relative to the mount, or none when it does not lie below it.
optional<string> relative_to(const string& path, const string& mount) {
  const string m = without_trailing_slashes(mount);
  if (m == "/") {
    if (!path.starts_with('/')) return std::nullopt;
    return path.substr(1);
  }
  // The slash belongs to the comparison, or the mount "/mnt/card" would claim "/mnt/card2/x.jpg".
  // The root is handled above because its prefix would be "//". Only text is compared; links and
  // ".." are not resolved.
  const string prefix = m + "/";
  if (!path.starts_with(prefix)) return std::nullopt;
  return path.substr(prefix.size());
}

bool is_regular_file(const string& p) {
  // stat follows links, so a link to a regular file passes. A path that cannot be examined counts
  // as no file.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

optional<string> list_json(const std::vector<string>& list) {
  // An empty list becomes none, not the text "[]".
  if (list.empty()) return std::nullopt;
  json array = json::array();
  for (const string& s : list)
    array.push_back(s);
  return array.dump();
}

std::vector<optional<string>> hash_targets(const std::vector<RefreshTarget>& targets) {
  std::vector<optional<string>> slots(targets.size());
  const unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown; two threads run then. Otherwise
  // one per core up to four, so 16 cores still give 4.
  const unsigned count = hw == 0 ? 2 : std::min(hw, 4u);
  std::atomic<std::size_t> next{0};
  std::mutex slots_lock;
  {
    // The block ends by joining the threads, which use the locals by reference; only then is slots
    // complete.
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < count; ++i) {
      threads.emplace_back([&] {
        pthread_setname_np(pthread_self(), "catalog-rehash");
        for (;;) {
          // Each index goes to exactly one thread, and each thread stops at its first index past
          // the end: with 3 targets and 2 threads the counter ends at 5.
          const std::size_t k = next.fetch_add(1);
          if (k >= targets.size()) return;
          if (!targets[k].rehash) continue;
          // An exception leaving a thread's function would end the process, so it is caught per
          // file and the thread goes on to the next target.
          try {
            string hash = file_sha256_hex(fs::path(targets[k].hash_path));
            std::lock_guard lock(slots_lock);
            slots[k] = std::move(hash);
          } catch (const std::exception&) {
            // An unreadable file keeps its stored hash.
          }
        }
      });
    }
  }
  return slots;
}

} // namespace

void catalog_refresh_paths(AppState& app, const std::vector<string>& paths) {
  if (paths.empty()) return;
  if (!app.db) throw std::logic_error("catalog refresh before the database was opened");
  db::DbPool& pool = *app.db;

  std::vector<db::CatalogVolume> volumes =
      pool.with_reader([](db::Connection& c) { return db::cat_volumes_list(c); });
  if (volumes.empty()) return; // nothing catalogued: every metadata write comes through here
  // The mount table and the drives' identities are read without the writer.
  const platform::MountTable mounts = platform::read_mount_table();
  // Set on the local copies only, for the choice of readable copies further down. The path lookup
  // ignores it: a path may lie on an offline drive while another copy of the same asset is
  // reachable.
  for (db::CatalogVolume& v : volumes)
    v.is_online = v.mount_path && catalog_volume_online(mounts, *v.mount_path, v.volume_uuid);

  std::vector<int64_t> touched;
  {
    auto w = pool.writer();
    db::Connection& c = w.conn();
    db::Statement find =
        c.prepare("SELECT asset_id FROM cat_file_instances WHERE volume_id = ?1 AND rel_path = ?2");
    for (const string& path : paths) {
      // No stop at the first match, because mounts can nest: "/mnt/card/x.jpg" lies below both "/"
      // and "/mnt/card".
      for (const db::CatalogVolume& v : volumes) {
        if (!v.mount_path) continue;
        const optional<string> rel = relative_to(path, *v.mount_path);
        if (!rel) continue;
        try {
          find.reset();
          find.bind({v.id, *rel});
          if (find.step()) {
            const int64_t id = find.row().get<int64_t>(0);
            // A RAW and its JPEG can belong to one asset; passing both paths refreshes it once.
            if (std::find(touched.begin(), touched.end(), id) == touched.end())
              touched.push_back(id);
          }
        } catch (const db::Error&) {
          // A failed lookup touches nothing.
        }
      }
    }
  }
  if (touched.empty()) return;

  std::vector<RefreshTarget> targets;
  for (int64_t asset : touched) {
    std::vector<db::CatalogInstance> instances;
    {
      auto w = pool.writer();
      instances = db::cat_instances_of_asset(w.conn(), asset);
    }
    struct Kept {
      string path;
      string role;
      int64_t id;
    };
    std::vector<Kept> kept;
    for (const db::CatalogInstance& i : instances) {
      const auto v = std::find_if(volumes.begin(), volumes.end(),
                                  [&](const db::CatalogVolume& x) { return x.id == i.volume_id; });
      if (v == volumes.end() || !v->is_online || !v->mount_path) continue;
      const string mount = without_trailing_slashes(*v->mount_path);
      const string file = (mount == "/" ? string() : mount) + "/" + i.rel_path;
      if (is_regular_file(file)) kept.push_back({file, i.role, i.id});
    }
    // With no copy in reach there is nothing to read, and the asset's row stays as it is.
    if (kept.empty()) continue;
    auto first_with = [&](std::string_view role) -> const Kept* {
      for (const Kept& k : kept)
        if (k.role == role) return &k;
      return nullptr;
    };
    // The pointers refer into kept, which must not grow from here on. With a "jpeg" and a "raw"
    // copy the raw is the primary to hash and the jpeg supplies the metadata.
    const Kept* primary = first_with("raw");
    if (!primary) primary = first_with("original");
    if (!primary) primary = &kept.front();
    const Kept* jpeg = first_with("jpeg");
    if (!jpeg) jpeg = primary;
    // When the write target is another path than the primary, metadata is read from that path and
    // the primary is not hashed again.
    const string real = path_text(exif::write_target_path(fs::path(primary->path)));
    std::map<int64_t, db::CopyTime> copies;
    for (const Kept& k : kept)
      if (auto t = copy_time_now(k.path)) copies[k.id] = *t;
    if (real != primary->path) {
      targets.push_back({primary->path, real, asset, false, std::move(copies)});
    } else {
      targets.push_back({primary->path, jpeg->path, asset, true, std::move(copies)});
    }
  }
  if (targets.empty()) return;

  // Stays unset without ExifTool or after a failed read. Hashes are still written then, but
  // metadata columns and copy times are left alone.
  std::optional<std::vector<exif::CatalogFields>> metadata;
  if (const auto tool = exif::exiftool_path()) {
    std::vector<string> meta_paths;
    for (const RefreshTarget& t : targets)
      meta_paths.push_back(t.metadata_path);
    try {
      metadata = exif::exif_read_catalog_fields(*tool, meta_paths);
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "catalog refresh meta read failed: {}", e.what());
    }
  }

  const std::vector<optional<string>> hashes = hash_targets(targets);

  for (std::size_t k = 0; k < targets.size(); ++k) {
    const RefreshTarget& t = targets[k];
    if (hashes[k]) {
      bool collision = false;
      {
        // Lookup and update share one hold of the writer. A hash already held by another asset is
        // not stored a second time, and a failed lookup counts as a collision so that nothing is
        // written unchecked. Finding the asset itself is no collision.
        auto w = pool.writer();
        try {
          const auto holder = db::cat_asset_by_hash(w.conn(), *hashes[k]);
          collision = holder && holder->id != t.asset_id;
        } catch (const db::Error&) {
          collision = true;
        }
        if (!collision) {
          db::execute(w.conn(),
                      "UPDATE cat_assets SET content_hash = ?1, updated_at = CURRENT_TIMESTAMP "
                      "WHERE id = ?2",
                      {*hashes[k], t.asset_id});
        }
      }
      if (collision)
        log::warn(kLogTarget, "catalog refresh: hash collision for asset {} — hash kept",
                  t.asset_id);
    }
    // A file ExifTool gave no record for keeps its values rather than losing them.
    if (metadata && k < metadata->size() && (*metadata)[k].reported && !(*metadata)[k].error) {
      const exif::CatalogFields& f = (*metadata)[k];
      auto w = pool.writer();
      // The parameter numbers decide, not their place in the text: the id is the 13th value and
      // personality the 14th.
      db::execute(w.conn(),
                  "UPDATE cat_assets SET people = ?1, keywords = ?2, caption = ?3, headline = ?4, "
                  "title = ?5, city = ?6, state = ?7, location = ?8, creator = ?9, event = ?10, "
                  "category = ?11, supp_categories = ?12, personality = ?14, "
                  "updated_at = CURRENT_TIMESTAMP WHERE id = ?13",
                  {list_json(f.people), list_json(f.keywords), f.caption, f.headline, f.title,
                   f.city, f.state, f.location, f.creator, f.event, f.category,
                   list_json(f.supp_categories), t.asset_id, list_json(f.personality)});
      // Stored only along with the metadata, so a failed read does not mark the copies as read.
      db::cat_asset_copy_times_set(w.conn(), t.asset_id, t.copies);
    }
  }
}

void install_catalog_refresher() {
  // The lambda captures nothing: the AppState arrives with each call, so installing needs no open
  // database.
  set_catalog_refresher(
      [](AppState& app, const std::vector<string>& paths) -> std::optional<string> {
        processing::catalog::catalog_refresh_paths(app, paths);
        return std::nullopt;
      });
}

} // namespace lumora::processing::catalog
