/*
 * Tells which catalogued drives are connected by comparing the identity of the mount at a stored
 * path with the stored one. Identities go through a cache shared by the whole process and guarded
 * by one mutex; its key changes with the mount or its medium, so entries need no expiry.
 * relink_volumes_by_uuid looks for offline volumes at other mount points and updates their rows,
 * while confirm_catalog_drive checks a single volume and words the reason when it fails.
 */
#include "processing/catalog/drives.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "db/query.hpp"
#include "logging/log.hpp"
#include "processing/catalog/volume_identity.hpp"

namespace lumora::processing::catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog";

// mount id, major, minor, mount point, device node inode, node change time
// (ns), the disk's media sequence number
using MountKey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::string, std::uint64_t,
                            std::int64_t, std::string>;

// Guards g_identities; held just for the map access, not during an identity lookup.
std::mutex g_identity_mutex;
std::map<MountKey, std::string> g_identities;

// The kernel counts every disk attached and every media change of a drive
// (diskseq, on the disk rather than its partitions); "" where it is not kept.
std::string disk_sequence(const platform::MountEntry& mount) {
  const fs::path dev = fs::path("/sys/dev/block") / fmt::format("{}:{}", mount.major, mount.minor);
  // The sysfs entry is a link to the device's real folder, so the kernel resolves ".." to the disk
  // a partition belongs to. Shortening the path as text first would lead to /sys/dev/block
  // instead.
  for (const fs::path& file : {dev / "diskseq", dev / ".." / "diskseq"}) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (f == nullptr) continue;
    char buf[32] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // The text is used only as part of a key, so a line end read with it does no harm.
    return std::string(buf, n);
  }
  return {};
}

MountKey key_of(const platform::MountEntry& mount) {
  std::uint64_t node = 0;
  std::int64_t changed = 0;
  struct stat st {};
  // A source that is no path, as with many virtual file systems, has no device node to ask; node
  // and changed then stay 0 and the other parts of the key tell mounts apart.
  if (mount.source.starts_with('/') && ::stat(mount.source.c_str(), &st) == 0) {
    node = static_cast<std::uint64_t>(st.st_ino);
    changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  }
  return MountKey(mount.mount_id, mount.major, mount.minor, mount.mount_point, node, changed,
                  disk_sequence(mount));
}

// Such an identity does not count as a UUID: mount_uuid_cached returns none for it, and
// confirm_catalog_drive reports the drive as unconfirmed instead of different.
bool is_path_identity(const std::string& identity) { return identity.starts_with("path:"); }

// Online by the catalog's rule (a mount at the stored path with the stored
// identity), through the cache.
bool online_cached(const db::CatalogVolume& v, const platform::MountTable& mounts) {
  if (!v.mount_path || v.mount_path->empty()) return false;
  const platform::MountEntry* mount = mounts.mount_at(fs::path(*v.mount_path));
  return mount != nullptr && mount_identity_cached(*mount) == v.volume_uuid;
}

} // namespace

std::vector<std::string> list_mounted_volumes() {
  const platform::MountTable table = platform::read_mount_table();
  std::vector<std::string> out;
  for (const platform::MountEntry& m : table.entries) {
    const fs::path point(m.mount_point);
    auto place = platform::removable_place_of(point);
    if (!place || place->name.empty() || place->name.starts_with('.')) continue;
    // A mount deeper inside a removable place is left out; the point must be the place's own.
    if (place->mount_point() != point) continue;
    if (table.mount_at(point) != &m) continue; // a later mount on the same point hides it
    out.push_back(m.mount_point);
  }
  return out;
}

// Two threads that miss the same key at once both do the lookup, and the later one stores its
// result over the first.
std::string mount_identity_cached(const platform::MountEntry& mount) {
  const MountKey key = key_of(mount);
  {
    std::lock_guard lock(g_identity_mutex);
    if (auto it = g_identities.find(key); it != g_identities.end()) return it->second;
  }
  // Not under the mutex: the lookup may wait for a slow drive.
  std::string identity = catalog_volume_identity(mount);
  std::lock_guard lock(g_identity_mutex);
  g_identities[key] = identity;
  return identity;
}

std::optional<std::string> mount_uuid_cached(const std::string& path) {
  const platform::MountTable table = platform::read_mount_table();
  const platform::MountEntry* mount = table.mount_at(fs::path(path));
  if (mount == nullptr) return std::nullopt;
  std::string identity = mount_identity_cached(*mount);
  if (is_path_identity(identity)) return std::nullopt;
  return identity;
}

// Returns true when at least one row was given a new path. The list is read and the reader
// released before any drive is asked, and the writer is taken for one update at a time, so a slow
// drive holds up neither.
bool relink_volumes_by_uuid(db::DbPool& pool) {
  const auto volumes = pool.with_reader([](db::Connection& c) { return db::cat_volumes_list(c); });
  if (volumes.empty()) return false;
  const platform::MountTable mounts = platform::read_mount_table();
  // These point into volumes, which is const and lives to the end of the function.
  std::vector<const db::CatalogVolume*> candidates;
  std::set<std::string> online_paths;
  for (const db::CatalogVolume& v : volumes) {
    // A path that already serves its own volume is remembered, so the loop below neither asks for
    // its identity again nor gives it to another row.
    if (online_cached(v, mounts))
      online_paths.insert(*v.mount_path);
    else
      candidates.push_back(&v);
  }
  if (candidates.empty()) return false;
  bool relinked = false;
  for (const std::string& path : list_mounted_volumes()) {
    if (online_paths.contains(path)) continue;
    const auto uuid = mount_uuid_cached(path);
    if (!uuid) continue;
    const db::CatalogVolume* match = nullptr;
    // The first candidate in list order wins. A volume stored at /media/a whose UUID now turns up
    // at /media/b gets /media/b as its path.
    for (const db::CatalogVolume* c : candidates)
      if (c->volume_uuid == *uuid) {
        match = c;
        break;
      }
    if (match == nullptr) continue;
    pool.with_writer([&](db::Connection& c) {
      db::execute(c,
                  "UPDATE cat_volumes SET mount_path = ?1, last_seen_at = CURRENT_TIMESTAMP "
                  "WHERE id = ?2",
                  {path, match->id});
    });
    log::info(kLogTarget, "catalog: re-linked volume '{}' to {} by UUID", match->label, path);
    relinked = true;
  }
  return relinked;
}

DriveCheck confirm_catalog_drive(const db::CatalogVolume& volume,
                                 const platform::MountTable& mounts) {
  // A volume with no stored path, or an empty one, is treated like one with nothing mounted there.
  const platform::MountEntry* mount = volume.mount_path && !volume.mount_path->empty()
                                          ? mounts.mount_at(fs::path(*volume.mount_path))
                                          : nullptr;
  if (mount == nullptr) return {false, fmt::format("{}: not connected", volume.label)};
  const std::string identity = mount_identity_cached(*mount);
  if (identity == volume.volume_uuid) return {true, {}};
  // A real UUID that differs proves another drive is there; a "path:" identity proves nothing
  // either way, so it gets the milder message below.
  if (!is_path_identity(identity))
    return {false, fmt::format("{}: a different drive is mounted at {}", volume.label,
                               *volume.mount_path)};
  return {false, fmt::format("{}: could not confirm drive identity", volume.label)};
}

} // namespace lumora::processing::catalog
