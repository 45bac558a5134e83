/*
 * Ties folders and catalogued drives to what the system has mounted, through the platform's mount
 * table. The functions without a table parameter read the table anew, while the online check also
 * takes one, so a list of drives is judged against a single reading. Identities come from one
 * helper throughout, which is what makes a stored identity comparable with a fresh one.
 */
#include "processing/catalog/volume_identity.hpp"

#include <sys/statvfs.h>

namespace lumora::processing::catalog {
namespace fs = std::filesystem;

namespace {

// "/media/ann/CARD" and "/media/ann/CARD/" both give "CARD": with the slash the filename is empty,
// so the parent's is taken. "/" is empty both times and falls to the fixed name.
std::string label_of(const std::string& mount_path) {
  const fs::path p = fs::path(mount_path).lexically_normal();
  std::string name = p.filename().string();
  if (name.empty()) name = p.parent_path().filename().string(); // a trailing "/"
  return name.empty() ? std::string("Internal Disk") : name;
}

std::optional<std::int64_t> total_bytes_of(const std::string& mount_path) {
  struct statvfs st {};
  if (::statvfs(mount_path.c_str(), &st) != 0) return std::nullopt;
  // f_blocks counts units of f_frsize, not f_bsize; both are widened first so that the product is
  // made in 64 bits.
  return static_cast<std::int64_t>(st.f_blocks) * static_cast<std::int64_t>(st.f_frsize);
}

} // namespace

std::string catalog_volume_root(const fs::path& path) {
  const fs::path absolute = (path.is_absolute() ? path : fs::absolute(path)).lexically_normal();
  const platform::MountTable table = platform::read_mount_table();
  const platform::MountEntry* mount = table.mount_containing(absolute);
  return mount ? mount->mount_point : std::string("/");
}

std::string catalog_volume_identity(const platform::MountEntry& mount) {
  std::string identity = platform::volume_identity(mount);
  // A mount of the folder "/@home" gets ":/@home" appended, while a mount of the whole file system
  // keeps the plain identity.
  if (!mount.root.empty() && mount.root != "/") identity += ":" + mount.root;
  return identity;
}

std::optional<std::string> catalog_drive_identity(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  // A path that can't be resolved is looked up as given instead of being refused.
  if (ec) real = path;
  const platform::MountTable table = platform::read_mount_table();
  const platform::MountEntry* mount = table.mount_containing(real.lexically_normal());
  if (mount == nullptr) return std::nullopt;
  return catalog_volume_identity(*mount);
}

VolumeInfo catalog_volume_info(const std::string& mount_path) {
  VolumeInfo info;
  info.mount_path = mount_path;
  info.label = label_of(mount_path);
  const platform::MountTable table = platform::read_mount_table();
  if (const platform::MountEntry* mount = table.mount_at(fs::path(mount_path))) {
    info.volume_uuid = catalog_volume_identity(*mount);
    info.total_bytes = total_bytes_of(mount_path);
  } else {
    info.volume_uuid = "path:" + mount_path;
  }
  return info;
}

bool catalog_volume_online(const platform::MountTable& mounts, const std::string& mount_path,
                           const std::string& volume_uuid) {
  if (mount_path.empty()) return false;
  const platform::MountEntry* mount = mounts.mount_at(fs::path(mount_path));
  return mount != nullptr && catalog_volume_identity(*mount) == volume_uuid;
}

bool catalog_volume_online(const std::string& mount_path, const std::string& volume_uuid) {
  return catalog_volume_online(platform::read_mount_table(), mount_path, volume_uuid);
}

std::vector<db::CatalogVolume> catalog_volumes_list(db::Connection& conn) {
  auto volumes = db::cat_volumes_list(conn);
  if (volumes.empty()) return volumes;
  // Read once, after the empty check, so every drive in the list is compared with the same moment.
  const platform::MountTable mounts = platform::read_mount_table();
  for (db::CatalogVolume& v : volumes)
    v.is_online = v.mount_path && catalog_volume_online(mounts, *v.mount_path, v.volume_uuid);
  return volumes;
}

} // namespace lumora::processing::catalog
