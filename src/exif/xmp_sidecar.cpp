/*
 * Finds the XMP sidecars of a photo and reads the orientation from the preferred one. Candidate
 * names are made from the photo's name; a listing of the folder adds their other letter cases, and
 * stat decides whether a regular file is there. A listing comes from a process-wide cache checked
 * against the folder's identity and modification time, from the batch of a SidecarListingScope
 * open on the thread, or from a fresh read. The orientation is searched as text, under the
 * prefixes bound to the TIFF namespace.
 */
#include "exif/xmp_sidecar.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "core/text.hpp"
#include "core/user_file.hpp"

namespace lumora::exif {
namespace {

constexpr std::string_view kTiffNamespace = "http://ns.adobe.com/tiff/1.0/";
// Far above any sidecar, even one carrying a preview.
constexpr std::uint64_t kMaxSidecarBytes = 64ull << 20;

// The trim works on both ends, so the result is cut from s where the trimmed view begins, and
// trailing space stays in place.
std::string_view drop_leading_space(std::string_view s) {
  std::string_view t = trim_unicode_white_space(s);
  return t.empty() ? std::string_view() : s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool prefix_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::optional<std::uint32_t> orientation_value(std::string_view value) {
  std::string_view v = trim_unicode_white_space(value);
  // from_chars accepts no plus sign, so one is taken off first: "+6" gives 6.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The number must use up the whole text, so "6.0" gives none.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  if (n < 1 || n > 8) return std::nullopt;
  return n;
}

// A packet may bind any prefix to the namespace, or several; each is listed once, in order of
// appearance. Without a readable declaration the customary "tiff" is tried.
std::vector<std::string> tiff_prefixes(std::string_view text) {
  std::vector<std::string> prefixes;
  constexpr std::string_view kXmlns = "xmlns:";
  for (std::size_t at = text.find(kXmlns); at != std::string_view::npos;
       at = text.find(kXmlns, at + 1)) {
    std::size_t start = at + kXmlns.size(), end = start;
    while (end < text.size() && prefix_char(text[end]))
      ++end;
    if (end == start) continue;
    auto value = xmp_attr_value(text.substr(end));
    if (!value || *value != kTiffNamespace) continue;
    std::string prefix(text.substr(start, end - start));
    if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) {
      prefixes.push_back(std::move(prefix));
    }
  }
  if (prefixes.empty()) prefixes.push_back("tiff");
  return prefixes;
}

std::optional<std::uint32_t> read_with_prefix(std::string_view text, const std::string& prefix) {
  const std::string name = prefix + ":Orientation";
  for (std::size_t at = text.find(name); at != std::string_view::npos;
       at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if (after < text.size()) {
      char c = text[after];
      // The name must end here, so that a longer one such as tiff:OrientationX is not taken for
      // it.
      if (!ascii_space(c) && c != '/' && c != '=' && c != '>') continue;
    }
    if (at == 0) continue;
    const char before = text[at - 1];
    std::optional<std::uint32_t> value;
    if (before == '<') {
      std::size_t close = text.find('>', after);
      if (close == std::string_view::npos) continue;
      // An element that closes itself holds no text, and what follows its tag is not its value.
      if (text[close - 1] == '/') continue;
      std::size_t next = text.find('<', close + 1);
      if (next == std::string_view::npos) continue;
      value = orientation_value(text.substr(close + 1, next - close - 1));
    } else if (ascii_space(before)) {
      if (auto v = xmp_attr_value(text.substr(after))) value = orientation_value(*v);
    }
    // A value outside 1 to 8 does not end the search, as a later occurrence may still answer. A
    // closing tag, where the name follows a "/", gives no value either.
    if (value) return value;
  }
  return std::nullopt;
}

// The ".xmp" names of one folder, any case, keyed by their ASCII lower case.
using XmpNames = std::unordered_multimap<std::string, std::string>;

// Device and inode tell when another folder has come to stand at the same path. The shared pointer
// keeps a listing alive for those who use it after the cache has dropped it.
struct FolderListing {
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};
  std::shared_ptr<const XmpNames> names;
};

// A folder changed this recently may change again within the same tick of its
// timestamp (two seconds on FAT cards), so its listing is read again.
constexpr time_t kSettledSeconds = 3;
constexpr std::size_t kMaxListedFolders = 256;

std::mutex listing_mutex;
// Callers must hold listing_mutex for as long as they use the returned map.
std::unordered_map<std::string, FolderListing>& listings() {
  static std::unordered_map<std::string, FolderListing> cache;
  return cache;
}

std::atomic<std::size_t> listings_read{0};

// The innermost scope open on this thread, null outside of one. A new thread starts with null, so
// a worker joins a batch by passing that batch's scope to the constructor.
thread_local const SidecarListingScope* current_scope = nullptr;

bool xmp_name(std::string_view name) {
  return name.size() > 4 && ascii_lower(name.substr(name.size() - 4)) == ".xmp";
}

std::shared_ptr<const XmpNames> read_xmp_names(const std::filesystem::path& folder) {
  auto names = std::make_shared<XmpNames>();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  listings_read.fetch_add(1, std::memory_order_relaxed);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Names that differ just in case, such as IMG.xmp and img.XMP, are both kept under the key
    // "img.xmp".
    if (xmp_name(name)) names->emplace(ascii_lower(name), std::string(name));
  }
  ::closedir(dir);
  return names;
}

} // namespace

// The listings of one batch, shared by the scopes that joined it and gone with the last of them.
struct SidecarListingScope::Listings {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const XmpNames>> names;
  static Listings* of(const SidecarListingScope& scope) { return scope.listings_.get(); }
};

namespace {

// Listing a folder per photo would read a shoot's folder thousands of times: a
// listing is kept while the folder's change time says no name came or went.
std::shared_ptr<const XmpNames> xmp_names_in(const std::filesystem::path& folder) {
  struct stat st {};
  // The times are taken before the folder is read: a name that arrives during the reading gives
  // the folder a newer time than the one stored, so the next lookup reads it again.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::make_shared<XmpNames>();
  const std::string key = folder.native();
  {
    std::lock_guard lock(listing_mutex);
    auto it = listings().find(key);
    if (it != listings().end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
        it->second.changed.tv_sec == st.st_mtim.tv_sec &&
        it->second.changed.tv_nsec == st.st_mtim.tv_nsec)
      return it->second.names;
  }
  SidecarListingScope::Listings* batch = nullptr;
  if (const SidecarListingScope* scope = SidecarListingScope::current())
    batch = SidecarListingScope::Listings::of(*scope);
  // Workers of one batch wait for the first one's listing rather than make their own.
  std::unique_lock<std::mutex> batch_lock;
  if (batch != nullptr) {
    // Held while the folder is read, so a batch reads its folders one at a time.
    batch_lock = std::unique_lock(batch->mutex);
    auto it = batch->names.find(key);
    // Unlike the cache above, this makes no check against the folder's time: within a batch the
    // first listing stands.
    if (it != batch->names.end()) return it->second;
  }
  std::shared_ptr<const XmpNames> names = read_xmp_names(folder);
  if (batch != nullptr) {
    batch->names.emplace(key, names);
    // Released before the cache is locked, so the two mutexes are not held together.
    batch_lock.unlock();
  }
  // A folder changed at second 100 is not yet kept at 103, but is at 104.
  if (st.st_mtim.tv_sec + kSettledSeconds < std::time(nullptr)) {
    std::lock_guard lock(listing_mutex);
    if (listings().size() >= kMaxListedFolders) listings().clear();
    listings()[key] = FolderListing{st.st_dev, st.st_ino, st.st_mtim, names};
  }
  return names;
}

bool regular_file_at(const std::filesystem::path& p) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts and a dangling one does not.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

SidecarListingScope::SidecarListingScope()
    : SidecarListingScope(current_scope) {}

// A joined scope shares the other's listings; null starts a new batch. The scope's own address
// becomes the thread's current one, and the destructor puts the previous one back, so scopes must
// end on their own thread in reverse order.
SidecarListingScope::SidecarListingScope(const SidecarListingScope* joined)
    : listings_(joined != nullptr ? joined->listings_ : std::make_shared<Listings>()),
      previous_(current_scope) {
  current_scope = this;
}

SidecarListingScope::~SidecarListingScope() { current_scope = previous_; }

const SidecarListingScope* SidecarListingScope::current() { return current_scope; }

std::size_t xmp_folder_listings_read() { return listings_read.load(std::memory_order_relaxed); }

std::vector<std::filesystem::path> sidecar_candidates(const std::filesystem::path& photo) {
  std::vector<std::filesystem::path> out;
  if (!photo.has_filename() || !photo.has_parent_path()) return out;
  if (photo.filename() == "." || photo.filename() == "..") return out; // a folder
  const std::filesystem::path folder = photo.parent_path();
  // "a/IMG.CR3" gives "a/IMG.xmp" and then "a/IMG.CR3.xmp". A name without an extension gives the
  // same path twice, which xmp_sidecar_files lists once.
  for (const std::string& name :
       {photo.stem().native() + ".xmp", photo.filename().native() + ".xmp"}) {
    if (is_valid_utf8(name)) out.push_back(folder / name);
  }
  return out;
}

std::vector<FoundSidecar> xmp_sidecar_files(const std::filesystem::path& photo) {
  std::vector<FoundSidecar> out;
  const std::vector<std::filesystem::path> candidates = sidecar_candidates(photo);
  if (candidates.empty()) return out;
  const std::filesystem::path folder = photo.parent_path();
  const std::shared_ptr<const XmpNames> names = xmp_names_in(folder);
  const std::string stem_name = photo.stem().native() + ".xmp";
  for (const std::filesystem::path& candidate : candidates) {
    const std::string wanted = candidate.filename().native();
    const bool by_name = wanted != stem_name;
    std::vector<std::string> spellings;
    auto [from, to] = names->equal_range(ascii_lower(wanted));
    for (auto it = from; it != to; ++it)
      spellings.push_back(it->second);
    // The exact spelling is tried even when the listing is older than it.
    if (std::find(spellings.begin(), spellings.end(), wanted) == spellings.end())
      spellings.push_back(wanted);
    std::sort(spellings.begin(), spellings.end(), [&](const std::string& a, const std::string& b) {
      // The exact spelling comes first and the others in byte order, so the choice does not depend
      // on the order in which the folder returns its names.
      return (a == wanted) != (b == wanted) ? a == wanted : a < b;
    });
    for (const std::string& name : spellings) {
      std::filesystem::path path = folder / name;
      // A photo path that itself ends in ".xmp" can match its own name, which is not a sidecar of
      // it.
      if (name == photo.filename().native() || !regular_file_at(path)) continue;
      if (std::any_of(out.begin(), out.end(),
                      [&](const FoundSidecar& f) { return f.path == path; }))
        continue;
      out.push_back({std::move(path), by_name});
    }
  }
  return out;
}

std::optional<std::filesystem::path> xmp_sidecar_find(const std::filesystem::path& photo) {
  // The usual spelling answers without a listing of the folder.
  const std::vector<std::filesystem::path> candidates = sidecar_candidates(photo);
  if (!candidates.empty() && regular_file_at(candidates.front())) return candidates.front();
  std::vector<FoundSidecar> found = xmp_sidecar_files(photo);
  if (found.empty()) return std::nullopt;
  // Names made from the stem rank before those made from the full name, whatever their letter
  // case.
  return std::move(found.front().path);
}

std::optional<std::string_view> xmp_attr_value(std::string_view s) {
  s = drop_leading_space(s);
  if (s.empty() || s.front() != '=') return std::nullopt;
  s = drop_leading_space(s.substr(1));
  if (s.empty() || (s.front() != '"' && s.front() != '\'')) return std::nullopt;
  const char quote = s.front();
  // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
  // The returned view points into s, with character references left as written.
  std::size_t close = s.find(quote, 1);
  if (close == std::string_view::npos) return std::nullopt;
  return s.substr(1, close - 1);
}

std::optional<std::uint32_t> xmp_sidecar_orientation_read(const std::filesystem::path& photo) {
  // A standard exception on the way, such as a file system error, reads as no orientation.
  try {
    auto sidecar = xmp_sidecar_find(photo);
    if (!sidecar) return std::nullopt;
    const std::string text = lossy_utf8(read_user_file(*sidecar, kMaxSidecarBytes));
    for (const std::string& prefix : tiff_prefixes(text)) {
      if (auto v = read_with_prefix(text, prefix)) return v;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

} // namespace lumora::exif
