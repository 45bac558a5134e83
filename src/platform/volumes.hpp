#pragma once
// Mounted drives: the mount table, the removable drives among its mounts and
// their identity. Removable drives are mounts below /media/<user>,
// /run/media/<user> and /mnt, the folders where desktops and people mount
// cards and working drives. Tests replace the mount table, the removable
// parents and the UUID link folder with a ScopedVolumeOverride, or, across
// processes, with the files of $LUMORA_HOME/volumes when that folder exists.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::platform {

// One line of /proc/self/mountinfo, its path fields unescaped.
struct MountEntry {
  // The kernel's id of this mount: a second card mounted where the first was
  // is another mount even when its device numbers repeat.
  std::uint32_t mount_id = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string root;        // the mounted folder inside its file system ("/" for a whole drive)
  std::string mount_point; // where it is mounted, e.g. "/media/ann/NIKON D850"
  std::string fs_type;     // "vfat", "exfat", "ext4", ...
  std::string source;      // the device, e.g. "/dev/sdb1"
};

struct MountTable {
  std::vector<MountEntry> entries; // in the order the kernel lists them

  // The mount whose mount point is the longest component-wise prefix of an
  // absolute path; the last one listed wins among mounts on the same point.
  const MountEntry* mount_containing(const std::filesystem::path& path) const;
  // The last mount listed exactly at mount_point.
  const MountEntry* mount_at(const std::filesystem::path& mount_point) const;
};

// Undoes the octal escapes the kernel writes for space, tab, newline and
// backslash ("\040" -> ' '); any other backslash stays as it is.
std::string unescape_mount_field(std::string_view field);

// Parses mountinfo text; malformed lines are skipped.
MountTable parse_mountinfo(std::string_view text);

// The current mount table (the override's while one is in force); empty when
// /proc/self/mountinfo cannot be read.
MountTable read_mount_table();

// The folders removable drives are mounted in: /media/<user>, /run/media/<user>, /mnt.
std::vector<std::filesystem::path> removable_parents();

// Where a path would sit on a removable drive: the removable parent it lies
// below and the first component after it (the drive's mount point). The name
// may be anything, including "." or ".."; callers decide what they accept.
struct RemovablePlace {
  std::filesystem::path parent;
  std::string name;
  std::filesystem::path mount_point() const { return parent / name; }
};
std::optional<RemovablePlace> removable_place_of(const std::filesystem::path& path);

// A removable drive that is mounted now.
struct Volume {
  std::filesystem::path mount_point;
  std::string name;     // the last component of the mount point
  std::string identity; // volume_identity of the mount
};

// The mounted removable drives, in mount-table order (one per mount point).
std::vector<Volume> removable_volumes();

// The file system UUID of a mount: from the /dev/disk/by-uuid links, else
// libblkid's cache, else a probe that gives up after a short time.
std::optional<std::string> volume_uuid(const MountEntry& mount);

// The UUID, or "path:<mount point>" when none can be had.
std::string volume_identity(const MountEntry& mount);

// The mount root of a path: a removable parent joined with the first normal
// component below it ("." components ignored). Lexical only, so a drive that
// is unplugged keeps its mount root. None for paths elsewhere, for a
// removable parent itself and for ".." as the name.
std::optional<std::filesystem::path> volume_mount_root(const std::filesystem::path& path);
// The mount root as text; empty when there is none.
std::string volume_mount_root_text(const std::filesystem::path& path);
// The mount root as text, or "/" for every path that has none.
std::string volume_key_of_path(const std::filesystem::path& path);

// Whether a path is on a mounted drive. Directly below a removable parent
// (callers pass a mount root) it must lie on another device than the parent
// or be listed in the mount table (a bind mount), so a mount-point folder left
// behind by an unplugged drive is not mounted;
// elsewhere it must be an existing directory. Any failure gives false.
bool is_on_mounted_volume(const std::filesystem::path& path);
// The same test on the module's probe worker, false after 2 s without an
// answer (a drive that no longer answers).
bool is_on_mounted_volume_within(const std::filesystem::path& path);

// The UUID of the drive mounted at a volume key; none when nothing is mounted
// there or no UUID can be had. Bounded by the probe's own time limit.
std::optional<std::string> volume_uuid_of_path(const std::string& volume_key);

// The UUID of the path's volume key, or "path:" followed by the key.
std::string volume_identity(const std::filesystem::path& path);
// The identity unless it is a "path:" fallback.
std::optional<std::string> known_volume_uuid(const std::filesystem::path& path);

// Identities by volume key, for one run (one ingest, one command call);
// fallbacks are kept too, so a drive whose lookup failed is asked once.
using VolumeIdentityCache = std::map<std::string, std::string>;
std::string volume_uuid_cached(VolumeIdentityCache& cache, const std::filesystem::path& path);

// Replaces the system's volume facts for the life of the object (tests).
// Overrides do not nest; the last one created is in force.
class ScopedVolumeOverride {
public:
  struct Facts {
    MountTable mounts{};
    std::vector<std::filesystem::path> removable_parents;
    std::filesystem::path uuid_links_dir; // stands in for /dev/disk/by-uuid
    bool use_blkid = false;               // libblkid's cache and the probe
  };
  // Stand-ins for the lookups themselves; an empty one keeps the real lookup.
  struct Probes {
    // For the UUID sources above.
    std::function<std::optional<std::string>(const MountEntry&)> uuid_source;
    // For is_on_mounted_volume inside is_on_mounted_volume_within.
    std::function<bool(const std::filesystem::path&)> mounted_probe;
  };
  explicit ScopedVolumeOverride(Facts facts, Probes probes = {});
  ~ScopedVolumeOverride();
  ScopedVolumeOverride(const ScopedVolumeOverride&) = delete;
  ScopedVolumeOverride& operator=(const ScopedVolumeOverride&) = delete;
};

} // namespace lumora::platform
