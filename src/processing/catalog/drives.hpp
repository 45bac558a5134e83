#pragma once
// Telling which mounted drive is which: the removable mounts, their identity
// with a cache for the life of the process, the re-link of a catalogued drive
// that came back at another mount point, and the check that the drive at a
// catalogued drive's mount path is that drive. Also used by the automatic
// backup to find the drive it is bound to.
#include <optional>
#include <string>
#include <vector>

#include "db/catalog.hpp"
#include "db/pool.hpp"
#include "platform/volumes.hpp"

namespace lumora::processing::catalog {

// The mount points directly below the removable parents, in mount-table order,
// one per point. Reads the mount table only: no drive is asked anything.
std::vector<std::string> list_mounted_volumes();

// The catalog identity (catalog_volume_identity) of the mount, cached for the
// life of the process. The cache knows a mount by its mount id, device numbers,
// mount point, device node and the disk's media sequence number: a second card
// in the same reader slot repeats the path and the device numbers, and the
// kernel hands out freed mount ids again, but a media change makes the
// partition's node anew and counts up the disk's sequence number.
std::string mount_identity_cached(const platform::MountEntry& mount);

// The identity of the drive mounted at path, or none when nothing is mounted
// there or only a "path:" identity can be had.
std::optional<std::string> mount_uuid_cached(const std::string& path);

// Points each offline catalogued drive at the removable mount where a drive
// of its identity stands now (mount_path and last_seen_at). Reads the mount
// table only when some drive is offline. True when a drive was re-linked;
// throws the database error (updates made before it stay).
bool relink_volumes_by_uuid(db::DbPool& pool);

// Whether the drive at a catalogued drive's mount path is that drive; refusal
// is the message for the person when it is not.
struct DriveCheck {
  bool confirmed = false;
  std::string refusal;
};
DriveCheck confirm_catalog_drive(const db::CatalogVolume& volume,
                                 const platform::MountTable& mounts);

} // namespace lumora::processing::catalog
