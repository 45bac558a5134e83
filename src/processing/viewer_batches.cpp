/*
 * Answers questions about many photos by asking ExifTool only for files whose cached answer is
 * absent or out of date. Both batch calls go through read_batch, which splits the paths into cache
 * hits and misses, runs ExifTool over the misses chunk by chunk and stores each chunk's answers
 * before starting the next. The collected map is then laid out again in the order of the caller's
 * paths. Two process-wide caches, one per kind of answer, hold the shared state, each behind its
 * own mutex.
 */
#include "processing/viewer_batches.hpp"

#include <sys/stat.h>

#include <charconv>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "exif/exiftool.hpp"
#include "exif/xmp_sidecar.hpp"

namespace fs = std::filesystem;

namespace lumora::viewers {

namespace {

// What a cached answer was read from: a changed size or time reads it again.
struct Stamp {
  // The defaults describe a file that could not be examined; mtime is also empty for times before
  // 1970.
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;
  bool operator==(const Stamp&) const = default;
};

// A path that cannot be examined gets the default stamp. That stamp compares equal the next time
// too, so its empty answer is served from the cache until a size or time appears.
Stamp stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  Stamp s{static_cast<std::uint64_t>(st.st_size), std::nullopt};
  if (st.st_mtim.tv_sec >= 0) s.mtime = st.st_mtim.tv_sec;
  return s;
}

// Map from path to answer, valid only while the file's stamp is unchanged. Every public method
// takes the mutex itself, so none may call another. ExifTool runs between look_up and store with
// no lock held: two threads may read the same path at once, and the later store wins.
template <class Answer> class StampedCache {
public:
  struct Entry {
    Stamp stamp;
    Answer answer;
  };

  // Fills hits and answers the paths to read with their stamps.
  std::vector<std::pair<std::string, Stamp>>
  look_up(const std::vector<std::string>& paths, std::unordered_map<std::string, Answer>& hits) {
    std::vector<std::pair<std::string, Stamp>> misses;
    // Keeps a repeated path from being read twice: for {a, b, a} with only a cached, hits gets a
    // and the misses are just b.
    std::unordered_set<std::string> missed;
    std::lock_guard lock(mutex_);
    for (const auto& p : paths) {
      if (hits.count(p) || missed.count(p)) continue;
      // Taken before the file is read. If the file changes during the read, the answer is stored
      // under the old stamp and the next look_up misses, instead of serving it as current.
      Stamp s = stamp_of(p);
      auto it = map_.find(p);
      if (it != map_.end() && it->second.stamp == s) {
        hits.emplace(p, it->second.answer);
      } else {
        missed.insert(p);
        misses.emplace_back(p, s);
      }
    }
    return misses;
  }

  // Adds one chunk to the cache and to the caller's answers. A path ExifTool said nothing about is
  // stored with an empty answer, so it is not asked for again until its stamp changes.
  void store(const std::vector<std::pair<std::string, Stamp>>& chunk,
             std::unordered_map<std::string, Answer>& found,
             std::unordered_map<std::string, Answer>& answers) {
    std::lock_guard lock(mutex_);
    // Checked once per chunk, before inserting, so the map can pass the limit by less than a
    // chunk: 249,999 entries plus 200 new ones make 250,199, and the next store empties it.
    // Answers already collected for the caller are unaffected.
    if (map_.size() >= kCacheLimit) map_.clear();
    for (const auto& [path, stamp] : chunk) {
      auto it = found.find(path);
      Answer a = it != found.end() ? it->second : Answer{};
      map_[path] = Entry{stamp, a};
      answers[path] = std::move(a);
    }
  }

  // Needed when an answer changes for a reason the stamp does not cover; the next look_up then
  // misses.
  void forget(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    for (const auto& p : paths)
      map_.erase(p);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    map_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> map_;
};

// A function-local static is built on first use, and its initialisation is thread-safe, so callers
// need no set-up step.
StampedCache<focus::AfReading>& af_cache() {
  static StampedCache<focus::AfReading> cache;
  return cache;
}
StampedCache<std::optional<PixelSize>>& dimensions_cache() {
  static StampedCache<std::optional<PixelSize>> cache;
  return cache;
}

// The group before the colon selects the tag but does not come back in the JSON, as no -G option
// is given: -Canon:AFImageWidth and -Nikon:AFImageWidth would both arrive under the key
// AFImageWidth.
const std::vector<std::string>& af_read_tags() {
  static const std::vector<std::string> tags = {"-Make",
                                                "-Model",
                                                "-Orientation",
                                                "-Composite:ImageSize",
                                                "-Canon:ValidAFPoints",
                                                "-Canon:AFImageWidth",
                                                "-Canon:AFImageHeight",
                                                "-Canon:AFAreaWidths",
                                                "-Canon:AFAreaHeights",
                                                "-Canon:AFAreaWidth",
                                                "-Canon:AFAreaHeight",
                                                "-Canon:AFAreaXPositions",
                                                "-Canon:AFAreaYPositions",
                                                "-Canon:AFPointsInFocus",
                                                "-Canon:AFPointsSelected",
                                                "-Sony:FocusLocation",
                                                "-Sony:FocusFrameSize",
                                                "-Nikon:AFCoordinatesAvailable",
                                                "-Nikon:AFImageWidth",
                                                "-Nikon:AFImageHeight",
                                                "-Nikon:AFAreaXPosition",
                                                "-Nikon:AFAreaYPosition",
                                                "-Nikon:AFAreaWidth",
                                                "-Nikon:AFAreaHeight",
                                                "-Nikon:FocusResult",
                                                "-Olympus:AFFrameSize",
                                                "-Olympus:AFFocusArea",
                                                "-Olympus:AFSelectedArea",
                                                "-Olympus:AFPointSelected"};
  return tags;
}

// The records of one chunk's run; output that is not a JSON array gives none.
json run_chunk(const fs::path& exiftool, std::vector<std::string> args,
               const std::vector<std::pair<std::string, Stamp>>& chunk) {
  // The runner takes no "--": every file name it gets is absolute. A path that
  // is no file is left out: its entry alone answers as unread.
  const std::size_t options = args.size();
  for (const auto& [path, stamp] : chunk)
    if (!exif::file_kind_error(path)) args.push_back(exif::file_argument(path));
  // With every path left out there is nothing to read, so no run is started on options alone.
  if (args.size() == options) return json::array();
  auto out = exif::shared_exiftool(exiftool).run(args);
  // Bytes that are not UTF-8 are replaced first, since one odd tag value would otherwise make the
  // parser reject the whole chunk. The false turns parse errors into a discarded value instead of
  // an exception.
  json records = json::parse(lossy_utf8(out.out), nullptr, false);
  if (records.is_discarded() || !records.is_array()) return json::array();
  return records;
}

// Shared body of both batches: args builds the options afresh for each chunk, answer_of turns one
// record into an answer. The result holds one entry per distinct path, hits and misses alike.
template <class Answer, class Build, class Read>
std::unordered_map<std::string, Answer>
read_batch(StampedCache<Answer>& cache, const fs::path& exiftool,
           const std::vector<std::string>& paths, Build args, Read answer_of) {
  std::unordered_map<std::string, Answer> answers;
  auto misses = cache.look_up(paths, answers);
  // Runs stay at kChunkSize files or fewer: 450 misses become chunks of 200, 200 and 50.
  for (std::size_t at = 0; at < misses.size(); at += kChunkSize) {
    std::vector<std::pair<std::string, Stamp>> chunk(
        misses.begin() + static_cast<std::ptrdiff_t>(at),
        misses.begin() + static_cast<std::ptrdiff_t>(std::min(misses.size(), at + kChunkSize)));
    std::unordered_map<std::string, Answer> found;
    for (auto& rec : run_chunk(exiftool, args(), chunk)) {
      if (!rec.is_object()) continue;
      auto src = rec.find("SourceFile");
      // A record without its file name cannot be tied to a path, so it is dropped and that path
      // ends with an empty answer.
      if (src == rec.end() || !src->is_string()) continue;
      std::string path = src->template get<std::string>();
      found[path] = answer_of(path, rec);
    }
    cache.store(chunk, found, answers);
  }
  return answers;
}

// An unsigned 32-bit decimal, a leading "+" allowed.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  // std::from_chars takes no plus sign, so one is removed by hand; a second sign is refused below.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up and fit: " +640 " gives 640, while "640px" and "4294967296"
  // give none.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Reads a tag that may be printed as a number or as text. A fraction, a negative number or another
// JSON type counts as absent.
std::optional<std::uint32_t> whole_of(const json& rec, const char* key) {
  auto it = rec.find(key);
  if (it == rec.end()) return std::nullopt;
  // Tested before the signed case because is_number_integer is true for unsigned values as well.
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  if (it->is_string()) return parse_u32(it->get_ref<const std::string&>());
  return std::nullopt;
}

} // namespace

// "6000x4000" is cut at index 4 into 6000 and 4000. If either half fails to parse or is 0, as in
// "6000x0", the separate width and height tags are tried instead.
std::optional<PixelSize> dimensions_of_record(const json& record) {
  auto size = record.find("ImageSize");
  if (size != record.end() && size->is_string()) {
    std::string_view s = size->get_ref<const std::string&>();
    const auto cut = s.find('x');
    if (cut != std::string_view::npos) {
      auto w = parse_u32(s.substr(0, cut)), h = parse_u32(s.substr(cut + 1));
      if (w && h && *w > 0 && *h > 0) return PixelSize{*w, *h};
    }
  }
  auto w = whole_of(record, "ImageWidth");
  auto h = whole_of(record, "ImageHeight");
  if (w && h) return PixelSize{*w, *h};
  return std::nullopt;
}

// The record is taken by value so that its Orientation can be replaced before the AF points are
// worked out. A sidecar without an orientation leaves the file's own in place.
focus::AfReading af_reading_of_record(const std::string& path, json record) {
  // A RAW turned through its sidecar is upright as the sidecar says.
  if (db::photo_file_class(path) == db::PhotoFileClass::Raw)
    if (auto o = exif::xmp_sidecar_orientation_read(path)) record["Orientation"] = *o;
  return focus::af_points_read(record);
}

std::vector<focus::AfReading> af_points_batch(const fs::path& exiftool,
                                              const std::vector<std::string>& paths) {
  auto answers = read_batch(
      af_cache(), exiftool, paths,
      [] {
        // -n asks for plain numbers rather than worded values, so Orientation comes as a code.
        std::vector<std::string> args = {"-j", "-n", "-charset", "filename=utf8"};
        const auto& tags = af_read_tags();
        args.insert(args.end(), tags.begin(), tags.end());
        return args;
      },
      [](const std::string& path, json& rec) {
        return af_reading_of_record(path, std::move(rec));
      });
  std::vector<focus::AfReading> out;
  out.reserve(paths.size());
  // Walks the caller's list, not the map, so the result has the same length and a repeated path
  // gets its answer each time.
  for (const auto& p : paths) {
    auto it = answers.find(p);
    out.push_back(it != answers.end() ? it->second : focus::AfReading{});
  }
  return out;
}

void forget_af_points(const std::vector<std::string>& paths) { af_cache().forget(paths); }

std::vector<std::optional<PixelSize>>
photo_dimensions_batch(const fs::path& exiftool, const std::vector<std::string>& paths) {
  auto answers = read_batch(
      dimensions_cache(), exiftool, paths,
      [] {
        // No -n here: dimensions_of_record splits ImageSize at an "x".
        return std::vector<std::string>{
            "-j",          "-charset",    "filename=utf8", "-Composite:ImageSize",
            "-ImageWidth", "-ImageHeight"};
      },
      [](const std::string&, const json& rec) { return dimensions_of_record(rec); });
  std::vector<std::optional<PixelSize>> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto it = answers.find(p);
    out.push_back(it != answers.end() ? it->second : std::nullopt);
  }
  return out;
}

std::optional<PixelSize> photo_dimensions_of(const fs::path& exiftool, const std::string& path) {
  // One path in means exactly one element out, so front() is valid even when the size is unknown.
  return photo_dimensions_batch(exiftool, {path}).front();
}

std::size_t af_points_cache_size() { return af_cache().size(); }
std::size_t dimensions_cache_size() { return dimensions_cache().size(); }
void clear_viewer_caches() {
  af_cache().clear();
  dimensions_cache().clear();
}

} // namespace lumora::viewers
