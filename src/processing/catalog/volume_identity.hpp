#pragma once
// Which drive holds a catalogued folder, and whether the drive that stands at
// a stored mount path now is the one the catalog knows. Read from the volume
// module's mount table, so tests decide it with a ScopedVolumeOverride (or the
// files of $LUMORA_HOME/volumes across processes).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/catalog.hpp"
#include "platform/volumes.hpp"

namespace lumora::processing::catalog {

struct VolumeInfo {
  std::string volume_uuid; // the mount's identity (catalog_volume_identity)
  std::string label;
  std::string mount_path;
  std::optional<std::int64_t> total_bytes;
};

// The mount point of the mount that holds path: "/media/ann/CARD" for a card,
// "/" for the system disk and for anything the table does not cover.
std::string catalog_volume_root(const std::filesystem::path& path);

// The catalog's identity of a mount: its volume identity (a UUID, else
// "path:<mount point>"), followed by the mounted folder inside the file
// system when that is not "/". Two mounts of one file system (btrfs
// subvolumes such as / and /home, bind mounts) share a UUID and would
// otherwise be one drive whose mount path flips between them.
std::string catalog_volume_identity(const platform::MountEntry& mount);

// The catalog's identity of the mount that holds path now, links resolved
// as far as they exist; none when the mount table has no mount for it.
std::optional<std::string> catalog_drive_identity(const std::filesystem::path& path);

// Identity, label and size of the drive mounted at mount_path. The label is
// the mount point's last component ("Internal Disk" for "/"); a path the table
// has no mount at gets "path:<mount_path>" and no size. Never fails.
VolumeInfo catalog_volume_info(const std::string& mount_path);

// Online only when a mount stands at mount_path and its identity is
// volume_uuid: another card of the same name mounted there is not the drive.
bool catalog_volume_online(const platform::MountTable& mounts, const std::string& mount_path,
                           const std::string& volume_uuid);
// The same against the mount table as it is now.
bool catalog_volume_online(const std::string& mount_path, const std::string& volume_uuid);

// Every catalogued drive by label, each with is_online from the mount table as it is now.
std::vector<db::CatalogVolume> catalog_volumes_list(db::Connection& conn);

} // namespace lumora::processing::catalog
