#pragma once
// The files that travel with a photo: a same-stem twin (RAW beside JPEG or
// HEIC), its XMP sidecars and a camera's WAV voice memo; and the small file
// helpers of the copy, move and trash engines. Blocking file-system calls for
// worker threads; nothing here writes to the database.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace lumora::processing {

// Lower-cased path texts (lumora::lower_case) of every file one batch moves,
// renames or trashes.
using RemovalSet = std::unordered_set<std::string>;

// The first of "{stem}.WAV", ".wav", ".WAVE", ".wave" beside the photo that is
// a regular file, spelled as tried.
std::optional<std::filesystem::path> find_voice_memo(const std::filesystem::path& photo);

// RAW, or jpg, jpe, jpeg, jfif, heic, heif; TIFF, PNG and layered documents
// are not photos for companion purposes.
bool is_photo_extension(const std::string& path_or_name);

// The same-stem photos beside a photo, one per extension in a fixed order
// (JPEG and HEIC spellings, then RAW), the photo's own extension skipped.
std::vector<std::filesystem::path> companion_files(const std::filesystem::path& photo);

// A same-stem RAW file exists beside the path (for a RAW file: itself).
bool has_raw_companion(const std::filesystem::path& path);

// Some companion (some RAW companion) of the photo stays: it is not in the set.
bool has_companion_outside(const std::filesystem::path& photo, const RemovalSet& removing);
bool has_raw_companion_outside(const std::filesystem::path& photo, const RemovalSet& removing);

// The existing sidecars that go with a photo being removed; the stem sidecar
// stays behind when a RAW twin that shares it stays.
std::vector<std::filesystem::path> xmp_sidecar_paths(const std::filesystem::path& photo,
                                                     const RemovalSet& removing);

enum class PathPresence : int { Present = 0, Missing = 1, Unreadable = 2 };
PathPresence path_presence(const std::filesystem::path& path);

// The path itself when it exists, else its nearest existing ancestor; nothing
// is resolved or made absolute. May not exist when no ancestor does.
std::filesystem::path nearest_existing_ancestor(const std::filesystem::path& path);

struct FreeSpace {
  std::uint64_t available_bytes = 0; // what an ordinary user may still write
  std::uint64_t block_size = 1;
};
std::optional<FreeSpace> disk_free_space(const std::filesystem::path& path);

// Both paths (or their nearest existing ancestors) are on one device.
bool same_device(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace lumora::processing
