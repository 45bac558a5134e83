/*
 * Finds the files that belong to a photo by building candidate names from its folder and stem and
 * asking the disk for each, so no folder is listed here. The companion queries share one extension
 * table and one twin lookup; the variants with a removal set ask what would remain after a batch,
 * and the sidecar choice rests on that answer. The remaining functions answer questions about
 * presence, free space and devices, reporting failure through their return values.
 */
#include "processing/companion_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "exif/xmp_sidecar.hpp"

namespace lumora::processing {
namespace fs = std::filesystem;
namespace {

// Tried in this order, lower case first, then upper case.
constexpr std::array<std::string_view, 40> kCompanionExtensions = {
    "jpg", "jpeg", "jpe", "jfif", "heic", "heif", "tif", "tiff", "png", "webp",
    "psd", "psb",  "cr2", "cr3",  "nef",  "nrw",  "arw", "sr2",  "raf", "orf",
    "rw2", "dng",  "pef", "srw",  "x3f",  "iiq",  "3fr", "crw",  "mrw", "rwl",
    "erf", "mef",  "mos", "kdc",  "dcr",  "dcs",  "k25", "fff",  "gpr", "srf"};



// Follows links, so a link to a regular file counts; any stat error counts as no file.
bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_raw(std::string_view name) { return db::photo_file_class(name) == db::PhotoFileClass::Raw; }

// The photo's folder and stem, when it has both and the stem is valid text.
struct StemPlace {
  fs::path folder;
  std::string stem;
};
// "/p/IMG_1.CR3" gives "/p" and "IMG_1". A bare "IMG_1.CR3" has no parent path and gives none, so
// callers must pass the folder too.
std::optional<StemPlace> stem_place(const fs::path& photo) {
  if (!photo.has_parent_path() || !photo.has_filename()) return std::nullopt;
  std::string stem = photo.stem().string();
  if (stem.empty() || stem == ".." || !is_valid_utf8(stem)) return std::nullopt;
  return StemPlace{photo.parent_path(), std::move(stem)};
}

// "{stem}.{ext}" in lower case, then upper case: the first regular file.
std::optional<fs::path> twin(const StemPlace& place, std::string_view ext) {
  // Mixed case such as "IMG_1.Jpg" is not tried. Where the file system ignores case, the
  // lower-case try already succeeds, and the path returned may differ in case from the name on
  // disk.
  for (const std::string& e : {std::string(ext), ascii_upper(ext)}) {
    fs::path candidate = place.folder / (place.stem + "." + e);
    if (regular_file_at(candidate)) return candidate;
  }
  return std::nullopt;
}

// The set holds lower-cased texts, so the companion is lowered before the lookup. Paths are
// compared as text: the photo must be spelled with the same folder form as the set's entries, or a
// file being removed looks as if it stays.
template <class Keep>
bool any_companion_outside(const fs::path& photo, const RemovalSet& removing, Keep keep) {
  for (const fs::path& c : companion_files(photo))
    if (keep(c) && removing.count(lower_case(c.string())) == 0) return true;
  return false;
}

} // namespace

std::optional<fs::path> find_voice_memo(const fs::path& photo) {
  auto place = stem_place(photo);
  if (!place) return std::nullopt;
  for (const char* ext : {"WAV", "wav", "WAVE", "wave"}) {
    fs::path candidate = place->folder / (place->stem + "." + ext);
    if (regular_file_at(candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_photo_extension(const std::string& path_or_name) {
  if (is_raw(path_or_name)) return true;
  std::size_t dot = path_or_name.rfind('.');
  // A text without a dot is taken as the extension itself, so "JPG" passes as "a.JPG" does.
  std::string ext =
      ascii_lower(dot == std::string::npos ? path_or_name : path_or_name.substr(dot + 1));
  return ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "jfif" || ext == "heic" ||
         ext == "heif";
}

std::vector<fs::path> companion_files(const fs::path& photo) {
  std::vector<fs::path> out;
  auto place = stem_place(photo);
  if (!place) return out;
  std::string own = photo.extension().string();
  own = ascii_lower(own.empty() ? own : own.substr(1));
  for (std::string_view ext : kCompanionExtensions) {
    // Only the exact own extension is skipped: for "IMG_1.jpg" an "IMG_1.jpeg" is still a
    // companion. The "x." makes a file name of the bare extension, for the classifier behind
    // is_raw.
    if (ext == own || !is_photo_extension("x." + std::string(ext))) continue;
    if (auto found = twin(*place, ext)) out.push_back(*found);
  }
  return out;
}

bool has_raw_companion(const fs::path& path) {
  auto place = stem_place(path);
  if (!place) return false;
  // Unlike companion_files this does not skip the path's own extension, so a RAW file on disk with
  // a listed extension in plain lower or upper case finds itself.
  for (std::string_view ext : kCompanionExtensions)
    if (is_raw("x." + std::string(ext)) && twin(*place, ext)) return true;
  return false;
}

bool has_companion_outside(const fs::path& photo, const RemovalSet& removing) {
  return any_companion_outside(photo, removing, [](const fs::path&) { return true; });
}

bool has_raw_companion_outside(const fs::path& photo, const RemovalSet& removing) {
  return any_companion_outside(photo, removing,
                               [](const fs::path& c) { return is_raw(c.filename().string()); });
}

std::vector<fs::path> xmp_sidecar_paths(const fs::path& photo, const RemovalSet& removing) {
  std::vector<exif::FoundSidecar> found = exif::xmp_sidecar_files(photo);
  // A name without extension has one sidecar for both; it is the photo's own.
  if (!found.empty() && photo.has_extension() && has_raw_companion_outside(photo, removing))
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const exif::FoundSidecar& c) { return !c.by_name; }),
                found.end());
  std::vector<fs::path> out;
  for (exif::FoundSidecar& c : found)
    out.push_back(std::move(c.path));
  return out;
}

PathPresence path_presence(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return PathPresence::Present;
  // Only ENOENT means missing. A denied folder or an I/O error is Unreadable, so a caller can tell
  // "gone" from "could not look". A dangling link is Missing, as stat follows it.
  return errno == ENOENT ? PathPresence::Missing : PathPresence::Unreadable;
}

// With only "/a" on disk, "/a/b/c.jpg" steps to "/a/b" and then "/a". For a relative "x/y" with
// neither present the result is "x", because the next parent would be empty.
fs::path nearest_existing_ancestor(const fs::path& path) {
  fs::path current = path;
  for (;;) {
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) return current;
    // "a/b/" names b, as "a/b" does.
    fs::path named =
        !current.has_filename() && current.has_relative_path() ? current.parent_path() : current;
    // Cutting a ".." off as text would not lead to the folder above it, so the climb ends there.
    if (!named.has_filename() || named.filename() == "..") return current;
    fs::path parent = named.parent_path();
    if (parent.empty() || parent == named) return current;
    current = parent;
  }
}

std::optional<FreeSpace> disk_free_space(const fs::path& path) {
  const std::string& text = path.native();
  // c_str() would end at an embedded NUL, and the space of another path would be measured.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(text.c_str(), &st) != 0) return std::nullopt;
  // Falls back from f_frsize to f_bsize and then to 1, so block_size is never 0 and a caller may
  // divide by it. 1000 available blocks of 4096 give 4096000 bytes.
  std::uint64_t block = st.f_frsize ? st.f_frsize : st.f_bsize;
  FreeSpace out;
  out.block_size = block ? block : 1;
  out.available_bytes = static_cast<std::uint64_t>(st.f_bavail) * out.block_size;
  return out;
}

// A target not created yet is judged by the nearest folder above it that exists. If either side
// can't be read the answer is false, the same as for two different devices.
bool same_device(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(nearest_existing_ancestor(a).c_str(), &sa) == 0 &&
         ::stat(nearest_existing_ancestor(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

} // namespace lumora::processing
