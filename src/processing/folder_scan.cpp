/*
 * Turns a folder, or a single file, into the list of media files for the browse grid. scan_folder
 * walks the tree into bare candidates, keeps and stats those of a known kind, has read_facts fill
 * a vector parallel to those records, and joins the two. Wav recordings found by the walk are set
 * aside: one that shares folder and stem with a listed file becomes its voice memo, the others are
 * added at the end as audio. A folder that cannot be opened adds nothing and raises no error,
 * while an exception from the facts reader ends the scan.
 */
#include "processing/folder_scan.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/extension.hpp"
#include "core/progress_count.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "platform/volumes.hpp"

namespace lumora::browse {
namespace fs = std::filesystem;
namespace {

// Matches exactly, so list entries must be lower case like the text the callers pass. The array
// size must equal the number of entries: a larger one would leave empty strings at the end, and
// those would match an empty extension.
template <std::size_t N> bool in(const std::array<std::string_view, N>& list, std::string_view e) {
  return std::find(list.begin(), list.end(), e) != list.end();
}

constexpr std::array<std::string_view, 22> kVideo = {
    "dv",  "mp4", "m4v", "mov", "mts", "avi", "mkv", "mpg",  "m2v",  "vob",  "wmv",
    "asf", "flv", "3gp", "3g2", "ogv", "mxf", "r3d", "m2ts", "webm", "mpeg", "braw"};
// "wav" and "wave" belong here although scan_folder looks at them first: a recording whose path
// has no parent folder gets no memo key and is classified through this list.
constexpr std::array<std::string_view, 16> kAudio = {"mp3",  "m4a",  "aac", "aif", "ogg",  "wma",
                                                     "oga",  "caf",  "amr", "mka", "aiff", "flac",
                                                     "aifc", "opus", "wav", "wave"};
constexpr std::array<std::string_view, 22> kViewOnly = {
    "ai",  "gif", "bmp", "ico", "svg", "tga", "ppm", "pgm", "pbm", "pnm",  "pam",
    "hdr", "exr", "qoi", "pdf", "eps", "jp2", "j2c", "j2k", "jxl", "avif", "indd"};
constexpr std::array<std::string_view, 16> kBundleExtensions = {"app",
                                                                "kext",
                                                                "bundle",
                                                                "plugin",
                                                                "lrdata",
                                                                "framework",
                                                                "aplibrary",
                                                                "tvlibrary",
                                                                "fcpbundle",
                                                                "lrlibrary",
                                                                "photolibrary",
                                                                "musiclibrary",
                                                                "photoslibrary",
                                                                "imovielibrary",
                                                                "photoboothlibrary",
                                                                "migratedphotolibrary"};
constexpr std::size_t kWalkReportEvery = 200;
constexpr std::uint64_t kReadReportEvery = 32;


// The extension of a path's text, or none when it has no ".".
std::optional<std::string> dotted_ext(std::string_view path) {
  // The whole path is searched, so a dot in a folder name also passes this test; extension_lower
  // decides from there.
  if (path.find('.') == std::string_view::npos) return std::nullopt;
  return extension_lower(path);
}

// Lower-cased text after the last "." of a file name ("" when none).
std::string name_ext(const std::string& name) {
  // "IMG_1.CR3" gives "cr3" and "name." gives "". The name may not have been checked as UTF-8 yet,
  // hence the lossy conversion.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return lossy_utf8(ascii_lower(std::string_view(name).substr(dot + 1)));
}

// "/home/u//" becomes "/home/u", while a lone "/" stays, so the file system root never turns into
// empty text.
std::string_view trimmed_slashes(std::string_view s) {
  while (s.size() > 1 && s.back() == '/')
    s.remove_suffix(1);
  return s;
}

// True for a subfolder that walk must not enter. The root of a scan does not pass through here, so
// a hidden folder or a bundle can still be scanned when it is the root itself.
bool pruned_folder(const std::string& name, const fs::path& parent,
                   const std::optional<std::string>& home) {
  if (name.starts_with('.')) return true;
  const std::string lower = ascii_lower(name);
  if (lower == "system volume information" || lower == "$recycle.bin" || lower == "node_modules") {
    return true;
  }
  // The position found in name also holds in lower, as ASCII lowering keeps the byte count:
  // "Trip.LRDATA" is tested as "lrdata".
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && in(kBundleExtensions, lower.substr(dot + 1))) {
    return true;
  }
  // Only a Library folder directly inside the home folder is skipped; one elsewhere is walked.
  // Both sides are trimmed so that a trailing slash in HOME does not defeat the comparison.
  return home && lower == "library" && trimmed_slashes(parent.native()) == trimmed_slashes(*home);
}

// The defaults are also the answer for a file that could not be examined: size 0, no time and no
// protection.
struct FileStat {
  bool ok = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_at;
  bool no_write = false;
  bool immutable = false;
};

// One statx call, following links: mode bits and the immutable attribute
// without opening the file.
FileStat stat_of(const fs::path& path) {
  struct statx stx {};
  FileStat out;
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_MODE | STATX_SIZE | STATX_MTIME,
              &stx) != 0) {
    return out;
  }
  out.ok = true;
  out.size = stx.stx_size;
  // A time the file system did not supply, or one before 1970, is left out rather than stored.
  if ((stx.stx_mask & STATX_MTIME) && stx.stx_mtime.tv_sec >= 0) {
    out.modified_at = stx.stx_mtime.tv_sec;
  }
  // Tests the write bits of owner, group and others together: mode 0444 gives true, 0644 gives
  // false. Whether this process may write is not asked.
  out.no_write = (stx.stx_mode & 0222) == 0;
  // The mask tells which attributes the file system reports at all; the immutable bit has a
  // meaning only when it is set there.
  out.immutable = (stx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) &&
                  (stx.stx_attributes & STATX_ATTR_IMMUTABLE);
  return out;
}

struct Candidate {
  fs::path path;
  std::string name;
};

// Depth-first, entries in the order the folder lists them. Each folder's
// entries are read whole before descending, so one folder handle is open at
// a time; links below the root are neither listed nor entered.
void walk(const fs::path& dir, bool is_root, bool recursive, const std::optional<std::string>& home,
          std::vector<Candidate>& out, std::size_t& unnamed) {
  // The root is followed when it is a link; a folder below it that became one is not.
  const int fd =
      ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  // fdopendir takes over the descriptor only when it succeeds, so on failure it is closed by hand;
  // otherwise closedir releases it.
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems do not give the type in the listing. The lookup does not follow links, and
    // whatever is neither a folder nor a regular file becomes DT_LNK, which the loop below
    // ignores.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    entries.emplace_back(std::move(name), type);
  }
  ::closedir(d);
  for (auto& [name, type] : entries) {
    if (type == DT_DIR) {
      // This test comes before the name check, so a folder that would not have been entered anyway
      // is not counted as unnamed.
      if (!recursive || pruned_folder(name, dir, home)) continue;
      // A lossy path would name another folder, or none.
      if (!is_valid_utf8(name)) {
        ++unnamed;
        continue;
      }
      walk(dir / name, false, true, home, out, unnamed);
    } else if (type == DT_REG) {
      // Braced initialisers run left to right, so the path is joined before name is moved from.
      // Files with invalid names are passed on too, since scan_folder decides whether they count.
      out.push_back({dir / name, std::move(name)});
    }
  }
}

struct WalkRecord {
  fs::path path;
  std::string name;
  std::string ext;
  ScanKind kind = ScanKind::Direct;
  FileStat stat;
};

using MemoKey = std::pair<std::string, std::string>;

// Pairs a recording with its photo: "/a/IMG_1.WAV" and "/a/img_1.CR3" both give ("/a", "img_1").
// Only the stem ignores ASCII case; the folder must match exactly.
std::optional<MemoKey> memo_key(const fs::path& path) {
  if (!path.has_parent_path() || !path.has_stem()) return std::nullopt;
  return MemoKey{path.parent_path().native(), ascii_lower(path.stem().native())};
}

unsigned online_processors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 4u;
}

// The result at index i belongs to records[i], whichever thread read it. Short lists are read on
// the calling thread without "read" reports; from kParallelFactsFrom on, the reader is called from
// several threads at once and must allow that.
std::vector<FileFacts> read_facts(const std::vector<WalkRecord>& records, const fs::path& root,
                                  const ScanProgressFn& progress, const FactsReader& reader) {
  std::vector<FileFacts> facts(records.size());
  auto one = [&](std::size_t i) {
    const WalkRecord& r = records[i];
    return reader(r.path, r.kind, r.ext, r.stat.size, r.stat.modified_at);
  };
  if (records.size() < kParallelFactsFrom) {
    for (std::size_t i = 0; i < records.size(); ++i)
      facts[i] = one(i);
    return facts;
  }
  const unsigned workers = scan_worker_count(root, records.size(), online_processors());
  std::atomic<std::size_t> next{0};
  ProgressCount done;
  std::atomic<bool> failed{false};
  std::mutex slots;
  std::exception_ptr failure;
  const std::uint64_t total = records.size();
  auto work = [&] {
    try {
      // Each index is handed out once, and a worker that draws one past the end stops. After a
      // failure the other workers finish the file they are on and take no more.
      for (std::size_t i; !failed.load() && (i = next.fetch_add(1)) < records.size();) {
        FileFacts f = one(i);
        {
          std::lock_guard lock(slots);
          facts[i] = std::move(f);
        }
        // The test on the total lets the last count through: of 100 files, the counts 32, 64, 96
        // and 100 are reported.
        done.step([&](std::uint64_t now) {
          if (progress && (now % kReadReportEvery == 0 || now == total))
            progress({"read", now, total});
        });
      }
    } catch (...) {
      // An exception that left a thread function would end the program, so the first one is kept
      // here and rethrown on the calling thread.
      std::lock_guard lock(slots);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  {
    // Leaving this block joins the threads. Only then may failure be read without the lock and the
    // locals captured by work go out of scope.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (unsigned w = 0; w < workers; ++w)
      threads.emplace_back(work);
  }
  if (failure) std::rethrow_exception(failure);
  return facts;
}

} // namespace

MediaKind media_kind_of_path(std::string_view path) {
  auto ext = dotted_ext(path);
  if (!ext) return MediaKind::Other;
  if (in(kVideo, *ext)) return MediaKind::Video;
  if (in(kAudio, *ext)) return MediaKind::Audio;
  return MediaKind::Other;
}

bool is_view_only_format(std::string_view path) {
  auto ext = dotted_ext(path);
  return ext && in(kViewOnly, *ext);
}

// The order decides: the photo classes win over the video and audio lists, and view-only formats
// come last. No value means that the scan does not list the file.
std::optional<ScanKind> scan_kind_of_path(std::string_view path) {
  switch (db::photo_file_class(path)) {
  case db::PhotoFileClass::Standard: return ScanKind::Direct;
  case db::PhotoFileClass::Raw: return ScanKind::Raw;
  case db::PhotoFileClass::Other: break;
  }
  switch (media_kind_of_path(path)) {
  case MediaKind::Video: return ScanKind::Video;
  case MediaKind::Audio: return ScanKind::Audio;
  case MediaKind::Other: break;
  }
  if (is_view_only_format(path)) return ScanKind::View;
  return std::nullopt;
}

// Absent values are written as null, so the set of keys is the same for every file.
json to_json(const ScannedFile& f) {
  json j;
  j["file_path"] = path_text(f.file_path);
  j["file_name"] = f.file_name;
  j["file_size"] = f.file_size;
  j["modified_at"] = f.modified_at ? json(*f.modified_at) : json(nullptr);
  j["capture_at"] = f.capture_at ? json(*f.capture_at) : json(nullptr);
  j["capture_subsec_ms"] = f.capture_subsec_ms ? json(*f.capture_subsec_ms) : json(nullptr);
  j["kind"] = scan_kind_name(f.kind);
  j["extension"] = f.extension;
  j["protected"] = f.is_protected;
  j["voice_memo"] = f.voice_memo ? json(path_text(*f.voice_memo)) : json(nullptr);
  return j;
}

// With 8 processors a removable place gets 16 workers and any other 6; with 2 processors it is 8
// and 2. The file count then caps the number, so 3 files never get more than 3 workers, and the
// result is at least 1.
unsigned scan_worker_count(const fs::path& root, std::size_t file_count, unsigned processors) {
  const unsigned n = processors == 0 ? 4u : processors;
  const unsigned count =
      platform::removable_place_of(root) ? std::clamp(2 * n, 8u, 16u) : std::clamp(n, 2u, 6u);
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(count, file_count)));
}

std::string unnamed_entries_text(std::size_t count) {
  if (count == 1)
    return "1 file or folder whose name is not valid text was left out: rename it in the file "
           "manager";
  return fmt::format("{} files or folders whose names are not valid text were left out: rename "
                     "them in the file manager",
                     count);
}

// A root that does not exist or cannot be examined gives an empty list, not an error. When unnamed
// is given, it is set before the facts are read, so it holds the count even if the reader throws.
std::vector<ScannedFile> scan_folder(const fs::path& root, bool recursive,
                                     const ScanProgressFn& progress, const FactsReader& reader,
                                     std::size_t* unnamed) {
  std::size_t unnamed_count = 0;
  std::optional<std::string> home;
  // Without HOME no folder counts as the home folder, and the Library rule in pruned_folder is
  // off.
  if (const char* h = std::getenv("HOME"); h != nullptr) home = h;

  std::vector<Candidate> candidates;
  struct stat root_info {};
  // A path with a NUL in it names no file; the system would see only its start.
  const bool nameable = root.native().find('\0') == std::string::npos;
  if (nameable && ::stat(root.c_str(), &root_info) == 0) {
    if (S_ISDIR(root_info.st_mode)) {
      walk(root, true, recursive, home, candidates, unnamed_count);
    } else if (S_ISREG(root_info.st_mode) && root.has_filename()) {
      candidates.push_back({root, root.filename().native()});
    }
  }

  std::vector<WalkRecord> records;
  std::map<MemoKey, fs::path> memos;
  for (Candidate& c : candidates) {
    // Hidden files are dropped before the name check, so they are not counted as unnamed either.
    if (c.name.starts_with('.')) continue;
    std::string ext = name_ext(c.name);
    // The page would hand back a lossy path that names another file, or none.
    if (!is_valid_utf8(c.name)) {
      // Counts only names that would otherwise have been listed or used as a memo; the lossy form
      // serves for this test alone.
      if (ext == "wav" || ext == "wave" || scan_kind_of_path(lossy_utf8(c.name))) ++unnamed_count;
      continue;
    }
    if (ext == "wav" || ext == "wave") {
      if (auto key = memo_key(c.path)) {
        memos[*key] = c.path;
        continue;
      }
    }
    auto kind = scan_kind_of_path(c.path.native());
    if (!kind) continue;
    records.push_back({std::move(c.path), lossy_utf8(c.name), std::move(ext), *kind, {}});
    // Reads the path from the record, because c.path has already been moved into it.
    records.back().stat = stat_of(records.back().path);
    if (progress && records.size() % kWalkReportEvery == 0) {
      progress({"walk", records.size(), 0});
    }
  }
  // Reports during the walk carry a total of 0, as it is not known yet; this last one gives the
  // count as its own total. Recordings set aside as memos are not in it.
  if (progress) progress({"walk", records.size(), records.size()});
  if (unnamed != nullptr) *unnamed = unnamed_count;

  // An empty reader selects the cached one. The const reference keeps the temporary alive until
  // the scan returns.
  const FactsReader& read = reader ? reader : FactsReader(read_rating_cached);
  std::vector<FileFacts> facts = read_facts(records, root, progress, read);

  std::vector<ScannedFile> out;
  out.reserve(records.size());
  // A matched memo is only marked here and stays in memos, so that "IMG_1.JPG" and "IMG_1.CR3" can
  // both carry the same recording.
  std::set<MemoKey> used;
  for (std::size_t i = 0; i < records.size(); ++i) {
    WalkRecord& r = records[i];
    ScannedFile f;
    if (!memos.empty()) {
      if (auto key = memo_key(r.path)) {
        if (auto it = memos.find(*key); it != memos.end()) {
          f.voice_memo = it->second;
          used.insert(*key);
        }
      }
    }
    // The memo lookup above needs r.path, so the path may be moved out only now.
    f.file_path = std::move(r.path);
    f.file_name = std::move(r.name);
    f.file_size = r.stat.size;
    f.modified_at = r.stat.modified_at;
    f.capture_at = facts[i].capture_at;
    f.capture_subsec_ms = facts[i].capture_at ? facts[i].capture_subsec_ms : std::nullopt;
    f.kind = r.kind;
    f.extension = std::move(r.ext);
    // Any one of the three is enough: no write bits, the immutable attribute or the tagged flag. A
    // tagged flag that was not looked for counts as not set.
    f.is_protected = r.stat.no_write || r.stat.immutable || facts[i].tagged.value_or(false);
    out.push_back(std::move(f));
  }
  // Recordings that no file claimed follow in the order of the map, by folder and then stem, and
  // without capture facts.
  for (const auto& [key, wav] : memos) {
    if (used.count(key)) continue;
    ScannedFile f;
    const FileStat st = stat_of(wav);
    f.file_path = wav;
    f.file_name = lossy_utf8(wav.filename().native());
    f.file_size = st.size;
    f.modified_at = st.modified_at;
    f.kind = ScanKind::Audio;
    f.extension = name_ext(wav.filename().native());
    f.is_protected = st.ok && st.no_write;
    out.push_back(std::move(f));
  }
  return out;
}

} // namespace lumora::browse
