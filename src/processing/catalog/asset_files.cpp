/*
 * Turns catalog rows into paths that can be opened now, and picks the file whose time stands for
 * an asset's metadata. online_drives builds the starting map from the stored online flag alone;
 * drives_still_online narrows that map against a freshly read mount table; reachable_path joins an
 * entry with a relative path and checks the disk. Nothing is cached here, so an answer holds for
 * the moment of the call.
 */
#include "processing/catalog/asset_files.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/text.hpp"
#include "exif/write_target.hpp"
#include "platform/volumes.hpp"
#include "processing/catalog/content_hash.hpp"
#include "processing/catalog/volume_identity.hpp"

namespace lumora::processing::catalog {

OnlineDrives online_drives(const std::vector<db::CatalogVolume>& volumes) {
  OnlineDrives out;
  for (const db::CatalogVolume& v : volumes) {
    if (!v.is_online || !v.mount_path || v.mount_path->empty()) continue;
    std::string mount = *v.mount_path;
    // reachable_path adds the separator itself: "/media/a/" becomes "/media/a", and "/" becomes
    // "", which still gives "/x.jpg" for x.jpg.
    while (mount.ends_with('/'))
      mount.pop_back();
    out.emplace(v.id, std::move(mount));
  }
  return out;
}

OnlineDrives drives_still_online(const OnlineDrives& drives,
                                 const std::vector<db::CatalogVolume>& volumes,
                                 const std::set<std::int64_t>& ids) {
  OnlineDrives out;
  if (ids.empty()) return out;
  const platform::MountTable mounts = platform::read_mount_table();
  for (const db::CatalogVolume& v : volumes) {
    const auto drive = drives.find(v.id);
    // A drive missing from the earlier map stays out, even if it has come online since.
    if (drive == drives.end() || !ids.contains(v.id)) continue;
    if (v.mount_path && catalog_volume_online(mounts, *v.mount_path, v.volume_uuid))
      out.insert(*drive);
  }
  return out;
}

std::optional<std::string> reachable_path(const OnlineDrives& drives, std::int64_t volume_id,
                                          const std::string& rel_path) {
  const auto drive = drives.find(volume_id);
  if (drive == drives.end()) return std::nullopt;
  std::string path = drive->second + "/" + rel_path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

std::optional<db::CopyTime> copy_time_now(const std::string& path) {
  const std::filesystem::path file(path);
  const auto own = file_mtime_ns(file);
  if (!own) return std::nullopt;
  const std::filesystem::path target = exif::write_target_path(file);
  // Without a separate sidecar both times come from one reading.
  const auto metadata = target == file ? own : file_mtime_ns(target);
  if (!metadata) return std::nullopt;
  return db::CopyTime{*own, *metadata};
}

MetadataSource asset_metadata_source(const std::vector<AssetFile>& reachable) {
  auto first_with = [&](std::string_view role) -> const AssetFile* {
    for (const AssetFile& f : reachable)
      if (f.role == role) return &f;
    return nullptr;
  };
  const AssetFile* primary = first_with("raw");
  if (primary == nullptr) primary = first_with("original");
  if (primary == nullptr) primary = &reachable.front();
  const std::string real = path_text(exif::write_target_path(std::filesystem::path(primary->path)));
  // A target other than the primary is its sidecar, and it goes before any JPEG.
  if (real != primary->path) return {real, primary->path, true};
  const AssetFile* jpeg = first_with("jpeg");
  // With a.raf and a.jpg and no sidecar, path is a.jpg while primary stays a.raf.
  return {jpeg != nullptr ? jpeg->path : primary->path, primary->path, false};
}

} // namespace lumora::processing::catalog
