#pragma once
// The orientation that an XMP sidecar records for its photo, read as text:
// sidecars come from many programs, with any prefix bound to the TIFF
// namespace, attribute or element form and either kind of quote.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace lumora::exif {

// The sidecar paths to try, in order: "{stem}.xmp", then "{file name}.xmp",
// both beside the photo, each only when its name is valid text; empty for a
// path without a folder or a file name. Touches no file.
std::vector<std::filesystem::path> sidecar_candidates(const std::filesystem::path& photo);

struct FoundSidecar {
  std::filesystem::path path;
  bool by_name = false; // "{file name}.xmp", else "{stem}.xmp"
};

// The existing regular files beside the photo named as its sidecar candidates,
// letter case ignored (cameras write "IMG_0001.XMP"), each spelled as on disk:
// the stem's before the file name's, an exact spelling before other ones.
std::vector<FoundSidecar> xmp_sidecar_files(const std::filesystem::path& photo);

// The first of xmp_sidecar_files; none when there is none.
std::optional<std::filesystem::path> xmp_sidecar_find(const std::filesystem::path& photo);

// While one lives, the sidecar lookups of its thread, and of the workers that
// join it, list each folder at most once: a folder that keeps changing (an
// ingest copying into it) would otherwise be listed again for every photo. The
// batch sees other spellings as they were at its folder's first lookup; the
// usual "{stem}.xmp" is always looked for on disk. A scope made while another
// lives on the thread shares the outer one's listings.
class SidecarListingScope {
public:
  SidecarListingScope();
  // A worker's scope: shares joined's listings (none: a scope of its own).
  explicit SidecarListingScope(const SidecarListingScope* joined);
  ~SidecarListingScope();
  SidecarListingScope(const SidecarListingScope&) = delete;
  SidecarListingScope& operator=(const SidecarListingScope&) = delete;

  // The scope that lives on this thread, or none.
  static const SidecarListingScope* current();

  struct Listings;

private:
  std::shared_ptr<Listings> listings_;
  const SidecarListingScope* previous_;
};

// How many folder listings the sidecar lookups have read in this process.
std::size_t xmp_folder_listings_read();

// The value of an attribute, given the text right after its name: optional
// white space, "=", optional white space, then a quoted value.
std::optional<std::string_view> xmp_attr_value(std::string_view after_name);

// The sidecar's tiff:Orientation (1 to 8) under any prefix the sidecar binds to
// the TIFF namespace; none when there is no sidecar or no valid value. Never fails.
std::optional<std::uint32_t> xmp_sidecar_orientation_read(const std::filesystem::path& photo);

} // namespace lumora::exif
