/*
 * Turns photos by a quarter or half turn by rewriting their orientation number, not their pixels.
 * photos_rotate checks the arguments, sorts the paths into targets and skips, and queues
 * rotate_worker, so its answer does not wait for the writes. The worker finds each target's
 * present orientation, has the turned number written (for RAW files to an XMP sidecar, made first
 * where missing), then turns the stored crops and face boxes, drops cached pictures and reports.
 * Boxes and caches come after the file write and cover just the photos whose write succeeded; one
 * photo's failure is listed and the others go on.
 */
#include "commands/rotate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/detections.hpp"
#include "db/photo_files.hpp"
#include "db/query.hpp"
#include "exif/exiftool.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/exiftool_write.hpp"
#include "exif/metadata_write.hpp"
#include "exif/native_tags.hpp"
#include "exif/write_target.hpp"
#include "exif/xmp_sidecar.hpp"
#include "imaging/decode.hpp"
#include "lib/app_state.hpp"
#include "lib/catalog_refresh.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "processing/browse_cache.hpp"
#include "processing/folder_scan.hpp"
#include "processing/pair_siblings.hpp"
#include "processing/preview_base.hpp"
#include "processing/viewer_batches.hpp"
#include "processing/xmp_mirror.hpp"

namespace lumora {
namespace rotate {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {



// Text after the last "." of the file name, lower-cased; empty without one.
std::string extension_of(std::string_view path) {
  // Only the last path component is searched, so a dot in a folder name does not count:
  // "/a.old/IMG" gives an empty text and "/a.old/IMG.JPG" gives "jpg". A name ending in a dot also
  // gives an empty text.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : ascii_lower(name.substr(dot + 1));
}

std::string file_name_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Clears the rounding left by the subtractions in turn_normalised_rect. For example (1.0 - 0.7) -
// 0.3 comes out near 5.6e-17 in doubles, and a box on the edge should start at exactly 0. The same
// step removes tiny negative values, which would lie outside the picture.
double snap(double v) { return std::fabs(v) < 1e-9 ? 0.0 : v; }

// RAW files without an orientation in their sidecar, read through ExifTool;
// a chunk that cannot be run or read adds nothing.
std::map<std::string, std::uint32_t> exiftool_orientations(const fs::path& program,
                                                           const std::vector<std::string>& paths) {
  std::map<std::string, std::uint32_t> found;
  // The paths go to ExifTool kReadChunk at a time, so a run that fails costs only the answers of
  // its own chunk.
  for (std::size_t at = 0; at < paths.size(); at += kReadChunk) {
    // With -n ExifTool prints the orientation as a number instead of words such as "Rotate 90 CW",
    // which the integer test below would refuse. With -j it prints one array holding a record per
    // file.
    std::vector<std::string> args = {"-j", "-n", "-charset", "filename=utf8", "-Orientation"};
    std::size_t files = 0;
    for (std::size_t i = at; i < std::min(paths.size(), at + kReadChunk); ++i) {
      // A FIFO or device would hold the runner until its time limit.
      if (exif::path_error(paths[i])) continue;
      args.push_back(exif::file_argument(paths[i]));
      ++files;
    }
    if (files == 0) continue;
    json parsed;
    try {
      // Parsing is told not to throw: bad output becomes a discarded value that fails the is_array
      // test below. The catch is there for a run that cannot be carried out.
      parsed = json::parse(exif::shared_exiftool(program).run(args).out, nullptr, false);
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "rotate: orientation read failed: {}", e.what());
      continue;
    }
    if (!parsed.is_array()) continue;
    for (const json& rec : parsed) {
      if (!rec.is_object()) continue;
      auto src = rec.find("SourceFile");
      auto o = rec.find("Orientation");
      if (src == rec.end() || !src->is_string() || o == rec.end() || !o->is_number_integer())
        continue;
      const std::int64_t v = o->get<std::int64_t>();
      // Numbers outside 1 to 8 are not orientations and are left out, so the caller falls back to
      // 1 for them. The key is the path as ExifTool reports it, which can be spelled differently
      // from the one asked for.
      if (v >= 1 && v <= 8) found[src->get<std::string>()] = static_cast<std::uint32_t>(v);
    }
  }
  return found;
}

std::optional<std::uint32_t> lookup(const std::map<std::string, std::uint32_t>& map,
                                    const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The photo's sidecar, made with the seed packet when there is none. An error
// text when the photo cannot be given one. looked_up: this job found no
// sidecar under any spelling a moment ago, so only the exact spellings are
// looked at again (each sidecar made changes the folder, and a full look would
// list it afresh for every photo).
std::optional<std::string> ensure_sidecar(const std::string& path, std::uint32_t orientation,
                                          bool looked_up) {
  // stat follows links, so a link to a regular file counts as an existing sidecar, while a folder
  // of that name does not. Returning no error here means an existing sidecar is left untouched.
  if (looked_up) {
    struct stat st {};
    for (const fs::path& candidate : exif::sidecar_candidates(path))
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::nullopt;
  } else if (exif::xmp_sidecar_find(path)) {
    return std::nullopt;
  }
  // No sidecar is made for something that is not a photo file (a FIFO, a folder, a gone file).
  if (auto bad = exif::path_error(path, false)) return bad;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fmt::format("{} was not found", lossy_utf8(path));
  const std::optional<fs::path> sidecar = exif::xmp_sidecar_path(path);
  if (!sidecar) return fmt::format("no sidecar name for {}", lossy_utf8(path));
  const std::string shown = lossy_utf8(sidecar->native());
  // Held like every metadata writer, so no other write of this photo sees a half-written seed.
  exif::WriteTargetLock lock{fs::path(path)};
  // O_EXCL makes the test for existence and the creation one step, so a sidecar that appeared
  // after the look above is never truncated or overwritten. O_NOFOLLOW keeps the last path
  // component from being followed as a link.
  const int fd =
      ::open(sidecar->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt; // made by someone else since: it is updated instead
    return fmt::format("creating {}: {}", shown, std::strerror(errno));
  }
  const std::string packet = seed_packet(orientation);
  std::size_t done = 0;
  int err = 0;
  // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on from
  // the bytes already done. Any other error ends it and is kept for the clean-up below.
  while (done < packet.size()) {
    const ssize_t n = ::write(fd, packet.data() + done, packet.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too, but it must
  // not replace an earlier error, which is the one worth showing.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // A truncated packet would be read as the photo's metadata from now on.
    ::unlink(sidecar->c_str());
    return fmt::format("writing {}: {}", shown, std::strerror(err));
  }
  return std::nullopt;
}

// Counts of updated rows, added up by turn_boxes and used by the worker to decide whether there is
// anything to log.
struct BoxCounts {
  std::int64_t crops = 0;
  std::int64_t boxes = 0;
};

// Turns the stored crop and face boxes of each path by the same turn as its photo. The update is
// relative to what is stored, so a path given twice would be turned twice; the list must be free
// of duplicates, which rotate_classify sees to.
BoxCounts turn_boxes(db::Connection& conn, const std::vector<std::string>& paths, Turn turn) {
  // All photos share one transaction, and both statements are prepared once and run again for each
  // row.
  return db::transaction(conn, [&] {
    BoxCounts counts;
    db::Statement update_crop =
        conn.prepare("UPDATE photo_crops SET crop_x = ?2, crop_y = ?3, crop_w = ?4, crop_h = ?5, "
                     "updated_at = CURRENT_TIMESTAMP WHERE file_path = ?1");
    db::Statement update_box = conn.prepare(
        "UPDATE face_detections SET bbox_x = ?2, bbox_y = ?3, bbox_w = ?4, bbox_h = ?5 "
        "WHERE id = ?1");
    for (const std::string& path : paths) {
      auto crop = db::query_one(
          conn, "SELECT crop_x, crop_y, crop_w, crop_h FROM photo_crops WHERE file_path = ?1",
          {path}, [](const db::Row& r) {
            return NormRect{r.get<double>(0), r.get<double>(1), r.get<double>(2), r.get<double>(3)};
          });
      if (crop) {
        const NormRect t = turn_normalised_rect(turn, *crop);
        db::execute(update_crop, {path, t.x, t.y, t.w, t.h});
        counts.crops += conn.changes();
      }
      // The rows of a photo are collected before the first update, so no read of face_detections
      // is under way while its boxes change. The id, not the path, picks the row, since one photo
      // can have many faces.
      for (const db::FaceBoxRow& row : db::face_bbox_rows_collect(conn, path)) {
        const NormRect t =
            turn_normalised_rect(turn, {row.bbox_x, row.bbox_y, row.bbox_w, row.bbox_h});
        db::execute(update_box, {row.id, t.x, t.y, t.w, t.h});
        counts.boxes += conn.changes();
      }
    }
    return counts;
  });
}

// The cached pictures of the turned photos: those the index knows, and those
// at the keys the photos have now. Answers how many files were removed.
std::uint64_t drop_cached_pictures(AppState& app, const std::vector<std::string>& paths) {
  fs::path cache;
  try {
    cache = browse::app_cache_dir();
  } catch (const std::exception&) {
    return 0;
  }
  std::vector<browse::BrowseCacheRow> rows;
  if (app.db) {
    try {
      rows = browse::browse_cache_rows_for_paths(*app.db, paths);
    } catch (const std::exception& e) {
      log::warn(browse::kLogTarget, "browse cache: drop lookup failed: {}", error_chain_text(e));
    }
  }
  std::vector<std::pair<std::string, fs::path>> files;
  // Keys from the index find pictures made under an earlier key; the keys computed below find
  // pictures that the index does not list. Neither source alone covers both cases.
  for (const browse::BrowseCacheRow& row : rows)
    files.emplace_back(row.cache_key, cache / row.sub_dir / row.cache_key);
  const std::pair<std::string_view, std::uint32_t> sizes[] = {
      {browse::kThumbsDir, browse::kThumbDim},
      {browse::kPreviewsDir, browse::kPreviewDim},
      {browse::kPreviewsDir, browse::kFitDim}};
  for (const std::string& path : paths) {
    for (const auto& [dir, dim] : sizes) {
      try {
        const std::string key = browse::cache_key_for_file(path, dim).cache_key;
        files.emplace_back(key, cache / dir / key);
      } catch (const std::exception&) {
        // A photo that cannot be examined has no current key.
      }
    }
  }
  // The same picture often comes from both sources. Sorting puts equal pairs side by side, which
  // unique needs in order to drop the repeats.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  std::uint64_t dropped = 0;
  for (const auto& [key, file] : files) {
    // The lock is held for one key at a time while its file is removed, so a render that takes the
    // same lock cannot be writing that picture meanwhile.
    browse::RenderLock lock(key);
    std::error_code ec;
    // remove answers false without an error when the file does not exist, so the count holds only
    // files that were really there.
    if (fs::remove(file, ec)) ++dropped;
  }
  // Index rows go after the files. If their deletion fails the files are already gone, so it is
  // logged and the count is still returned.
  if (!rows.empty() && app.db) {
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const browse::BrowseCacheRow& row : rows)
      keys.push_back(row.cache_key);
    try {
      browse::browse_cache_delete_keys(*app.db, keys);
    } catch (const std::exception& e) {
      log::warn(browse::kLogTarget, "browse cache: dropped files but not rows: {}",
                error_chain_text(e));
    }
  }
  return dropped;
}

// Tells listeners the result of one job. A path can stand in both lists: when the file was turned
// but its crops and face boxes were not, the worker keeps it in turned and adds it to failed as
// well.
void emit_rotated(AppState& app, Turn turn, const std::vector<std::string>& turned,
                  const std::vector<RotateFailure>& failed) {
  json paths = json::array();
  // File names may hold bytes that are not UTF-8, which the JSON library by default refuses to
  // serialise, so paths and error texts are converted first.
  for (const std::string& p : turned)
    paths.push_back(lossy_utf8(p));
  json failures = json::array();
  for (const RotateFailure& f : failed) {
    json one;
    one["file_path"] = lossy_utf8(f.file_path);
    one["error"] = lossy_utf8(f.error);
    failures.push_back(std::move(one));
  }
  json payload;
  payload["turn"] = std::string(turn_text(turn));
  payload["paths"] = std::move(paths);
  payload["failed"] = std::move(failures);
  app.emit(kRotatedEvent, payload);
}

json skip_json(const RotateSkip& s) {
  json o;
  o["file_path"] = lossy_utf8(s.file_path);
  o["kind"] = s.kind;
  return o;
}

} // namespace

// The match is exact and case-sensitive; "Left" or an empty text gives nullopt, which
// photos_rotate turns into an error.
std::optional<Turn> turn_of_text(std::string_view text) {
  if (text == "left") return Turn::Left;
  if (text == "right") return Turn::Right;
  if (text == "half") return Turn::Half;
  return std::nullopt;
}

// The inverse of turn_of_text, used in the event payload. Half leaves the switch and is answered
// after it, so every path returns a text.
std::string_view turn_text(Turn turn) {
  switch (turn) {
  case Turn::Left: return "left";
  case Turn::Right: return "right";
  case Turn::Half: break;
  }
  return "half";
}

std::string_view turn_log_text(Turn turn) {
  switch (turn) {
  case Turn::Left: return "Left";
  case Turn::Right: return "Right";
  case Turn::Half: break;
  }
  return "Half";
}

// Gives the number that shows the photo turned once more from how it looks now. Mirrored
// orientations stay mirrored: 2 turned right is 7. Four right turns lead back to the start, as in
// 1, 6, 3, 8, 1.
std::uint32_t orientation_after_turn(Turn turn, std::uint32_t orientation) {
  // Rows: orientations 1..8; columns: right, left, half.
  static constexpr std::uint32_t kAfter[8][3] = {{6, 8, 3}, {7, 5, 4}, {8, 6, 1}, {5, 7, 2},
                                                 {2, 4, 7}, {3, 1, 8}, {4, 2, 5}, {1, 3, 6}};
  // A number outside 1 to 8 counts as upright, which also keeps the table index in range: 0 turned
  // right gives 6, the same as 1.
  const std::uint32_t o = orientation >= 1 && orientation <= 8 ? orientation : 1;
  const int column = turn == Turn::Right ? 0 : turn == Turn::Left ? 1 : 2;
  return kAfter[o - 1][column];
}

// Coordinates are fractions of the picture's width and height, with y growing downwards. Quarter
// turns swap the box's width and height. For x 0.1, y 0.2, w 0.3, h 0.4, a right turn gives x 1 -
// 0.2 - 0.4 = 0.4, y 0.1, w 0.4, h 0.3; a left turn gives x 0.2, y 1 - 0.1 - 0.3 = 0.6 and the
// same size.
NormRect turn_normalised_rect(Turn turn, const NormRect& r) {
  NormRect out;
  switch (turn) {
  case Turn::Right: out = {(1.0 - r.y) - r.h, r.x, r.h, r.w}; break;
  case Turn::Left: out = {r.y, (1.0 - r.x) - r.w, r.h, r.w}; break;
  case Turn::Half: out = {(1.0 - r.x) - r.w, (1.0 - r.y) - r.h, r.w, r.h}; break;
  }
  out.x = snap(out.x);
  out.y = snap(out.y);
  return out;
}

// Expects the lower-case form that extension_of returns; "HEIC" in capitals would miss the first
// tests and end in the general case. Extensions without a name of their own are shown in capitals,
// so "png" becomes "PNG".
std::string skip_kind_of_extension(std::string_view ext) {
  if (ext.empty()) return "this kind of";
  if (ext == "heic" || ext == "heif") return "HEIC";
  if (ext == "tif" || ext == "tiff") return "TIFF";
  if (ext == "webp") return "WebP";
  if (ext == "psd" || ext == "psb") return "Photoshop";
  return ascii_upper(ext);
}

// Sorts the paths and their pair siblings into targets and skips. The requested paths come first,
// and each distinct path lands in exactly one of the two lists.
Classified rotate_classify(const std::vector<std::string>& paths) {
  std::vector<std::string> all = paths;
  for (processing::PairSibling& s : processing::paths_expand_pairs(paths))
    all.push_back(std::move(s.path));
  Classified out;
  std::set<std::string> seen;
  for (const std::string& path : all) {
    // A sibling may also have been requested itself. Without this test it would be turned twice,
    // so a right turn would end up as a half turn.
    if (!seen.insert(path).second) continue;
    switch (browse::media_kind_of_path(path)) {
    // Here continue goes on with the next path of the outer loop; only the Other case leaves the
    // switch and reaches the tests below.
    case browse::MediaKind::Video: out.skipped.push_back({path, "video"}); continue;
    case browse::MediaKind::Audio: out.skipped.push_back({path, "audio"}); continue;
    case browse::MediaKind::Other: break;
    }
    const std::string ext = extension_of(path);
    // The RAW test comes before the extension tests, so a file classed as RAW goes to its sidecar
    // whatever its extension. The flag in the target records this choice for the worker.
    if (db::photo_file_class(file_name_of(path)) == db::PhotoFileClass::Raw) {
      out.targets.push_back({path, true});
    } else if (ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "jfif") {
      out.targets.push_back({path, false});
    } else {
      out.skipped.push_back({path, skip_kind_of_extension(ext)});
    }
  }
  return out;
}

// The smallest XMP packet that carries an orientation. The begin attribute holds the UTF-8 byte
// order mark, as XMP packets do. The text is a format string, so any literal brace added to it
// must be doubled.
std::string seed_packet(std::uint32_t orientation) {
  return fmt::format("<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                     "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                     "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                     "\n"
                     " <rdf:Description rdf:about=''\n"
                     "  xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>\n"
                     "  <tiff:Orientation>{}</tiff:Orientation>\n"
                     " </rdf:Description>\n"
                     "</rdf:RDF>\n"
                     "</x:xmpmeta>\n"
                     "<?xpacket end='w'?>",
                     orientation);
}

RotateOutcome rotate_worker(AppState& app, const std::vector<RotateTarget>& targets, Turn turn) {
  const Clock::time_point started = Clock::now();
  RotateOutcome out;
  std::uint64_t dropped = 0;
  // Without ExifTool no photo can be written, so every target fails with the same text, but the
  // event at the end still goes out.
  const std::optional<fs::path> program = exif::exiftool_path();
  if (!program) {
    for (const RotateTarget& t : targets)
      out.failed.push_back(
          {t.path, fmt::format("ExifTool unavailable: {}", exif::kExifToolMissing)});
  } else {
    // These lists run parallel to targets by index. For RAW files the orientation is looked for in
    // the sidecar, then in the file's own tags, and only what is still unknown goes to ExifTool,
    // in one batched read.
    std::vector<std::optional<std::uint32_t>> sidecar(targets.size()), native(targets.size());
    std::vector<bool> absent(targets.size(), false);
    std::vector<std::string> unread;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (!targets[i].via_sidecar) continue;
      absent[i] = !exif::xmp_sidecar_find(targets[i].path);
      if (!absent[i]) sidecar[i] = exif::xmp_sidecar_orientation_read(targets[i].path);
      // A sidecar can exist without an orientation, so this tests the number found and not the
      // file; such a photo goes on to the next source.
      if (sidecar[i]) continue;
      // Most RAW files hold the number in IFD0, where ExifTool would find it too.
      native[i] = exif::native_tiff_orientation(targets[i].path);
      if (!native[i]) unread.push_back(targets[i].path);
    }
    const std::map<std::string, std::uint32_t> read = exiftool_orientations(*program, unread);

    std::vector<exif::WriteItem> items;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const RotateTarget& t = targets[i];
      std::uint32_t o = 1;
      if (t.via_sidecar) {
        std::string slashed = t.path;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        // The sources are tried in order of precedence. The last three steps look for the same
        // ExifTool answer under different spellings, because the reported path can be the argument
        // form or have forward slashes. With no answer at all the photo counts as upright.
        std::optional<std::uint32_t> found = sidecar[i];
        if (!found) found = native[i];
        if (!found) found = lookup(read, t.path);
        if (!found) found = lookup(read, exif::file_argument(t.path));
        if (!found) found = lookup(read, slashed);
        o = found.value_or(1);
        // The new sidecar gets the orientation before the turn. If the batch write then fails, it
        // still describes the photo as it was. A photo that cannot be given a sidecar fails here
        // and is kept out of the batch.
        if (auto error = ensure_sidecar(t.path, o, absent[i])) {
          out.failed.push_back({t.path, *error});
          continue;
        }
      } else {
        o = imaging::read_exif_orientation(t.path);
      }
      // The # suffix on the tag names below makes ExifTool take the value as a plain number
      // instead of looking it up as words.
      const std::string n = std::to_string(orientation_after_turn(turn, o));
      exif::WriteItem item{t.path, {}};
      // A JPEG gets the number in both EXIF and XMP, so programs reading either one agree. For a
      // photo with a sidecar only the XMP field is set.
      if (!t.via_sidecar) item.fields.push_back(vyn::WriteField{"IFD0:Orientation#", n, false});
      item.fields.push_back(vyn::WriteField{"XMP-tiff:Orientation#", n, false});
      items.push_back(std::move(item));
    }
    const Clock::time_point written_from = Clock::now();
    out.times.reads = written_from - started;

    if (!items.empty()) {
      try {
        const std::vector<exif::WriteOutcome> outcomes =
            exif::write_metadata_batch(*program, items);
        for (std::size_t i = 0; i < items.size(); ++i) {
          // Outcomes are matched to items by position. An item without an outcome counts as
          // failed, so a short answer is never taken for success.
          if (i < outcomes.size() && outcomes[i].ok)
            out.turned.push_back(items[i].path);
          else
            out.failed.push_back({items[i].path, i < outcomes.size() && outcomes[i].error &&
                                                         !outcomes[i].error->empty()
                                                     ? *outcomes[i].error
                                                     : std::string("ExifTool write failed")});
        }
      } catch (const std::exception& e) {
        for (const exif::WriteItem& item : items)
          out.failed.push_back({item.path, error_chain_text(e)});
      }
    }
    out.times.writes = Clock::now() - written_from;
  }
  // Logged before the database step, so failures of crops and face boxes added below are not
  // repeated here for each photo; they get one error line of their own.
  for (const RotateFailure& f : out.failed)
    log::warn(kLogTarget, "rotate: {} not turned: {}", lossy_utf8(f.file_path), f.error);

  if (!out.turned.empty()) {
    const Clock::time_point db_from = Clock::now();
    try {
      if (!app.db) throw CommandError("the database is not open");
      BoxCounts counts;
      {
        // The inner block ends the writer's life before the cache work, which uses the same
        // database again.
        auto w = app.db->writer();
        counts = turn_boxes(w.conn(), out.turned, turn);
      }
      if (counts.crops + counts.boxes > 0)
        log::info(kLogTarget, "rotate: turned {} crop(s) and {} face box(es) with their photos",
                  counts.crops, counts.boxes);
    } catch (const std::exception& e) {
      const std::string text = error_chain_text(e);
      log::error(kLogTarget, "rotate: photos turned but their crops / face boxes did not: {}",
                 text);
      // The photos themselves are turned by now, so they stay in turned and still have their
      // caches dropped. The extra failed entries say that their boxes no longer match.
      for (const std::string& p : out.turned)
        out.failed.push_back({p, std::string(kBoxesNotTurned) + text});
    }
    const Clock::time_point caches_from = Clock::now();
    out.times.transaction = caches_from - db_from;

    // This has to follow the file writes, since the function also works out keys from the photos
    // as they are now.
    dropped = drop_cached_pictures(app, out.turned);
    processing::preview_base_forget(app.preview_base, out.turned);
    viewers::forget_af_points(out.turned);
    out.times.caches = Clock::now() - caches_from;

    log::info(
        kLogTarget, "rotate {}: {} file(s) turned, {} failed, {} cached picture(s) dropped, {}ms",
        turn_log_text(turn), out.turned.size(), out.failed.size(), dropped,
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  }

  // Sent even when nothing was turned, because the command has already answered "queued". It
  // follows the cache removal, so a listener that asks for pictures again does so after the old
  // ones were dropped.
  emit_rotated(app, turn, out.turned, out.failed);
  browse::emit_browse_thumbs_invalidated(app, out.turned);
  if (!out.turned.empty()) {
    // A failed catalog refresh is only logged: the photos are already turned and the event has
    // been sent.
    if (auto error = catalog_refresh_paths(app, out.turned))
      log::warn(kLogTarget, "rotate: catalog refresh failed: {}", *error);
  }
  return out;
}

} // namespace rotate

namespace {

// Answers with the paths queued and those skipped; whether a turn worked is told later by the
// worker's event. Bad arguments throw before any file is classified.
json photos_rotate(AppState& app, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("filePaths");
  const auto turn_name = args.required<std::string>("turn");
  require_page_targets(paths, PageTarget::File);
  const std::optional<rotate::Turn> turn = rotate::turn_of_text(turn_name);
  if (!turn)
    throw CommandError(
        fmt::format("unknown turn {:?}: expected \"left\", \"right\" or \"half\"", turn_name));
  rotate::Classified sorted =
      blocking_step("rotate task join", [&] { return rotate::rotate_classify(paths); });

  // The queued list must be built before the targets are moved into the job below, which leaves
  // the vector without its contents.
  json queued = json::array();
  for (const rotate::RotateTarget& t : sorted.targets)
    queued.push_back(lossy_utf8(t.path));
  json skipped = json::array();
  for (const rotate::RotateSkip& s : sorted.skipped)
    skipped.push_back(rotate::skip_json(s));

  if (!sorted.targets.empty()) {
    // The job owns its targets and its copy of the turn, since it can outlive this call. app is
    // held by reference and so must live until the job has run. With no targets nothing is posted
    // and no event follows.
    const bool posted = metadata::xmp_mirror_enqueue(
        app, [&app, targets = std::move(sorted.targets), turn = *turn] {
          rotate::rotate_worker(app, targets, turn);
        });
    // Answering "queued" would promise an event that never comes.
    if (!posted) throw CommandError(std::string(rotate::kWriterGone));
  }
  json answer;
  answer["queued"] = std::move(queued);
  answer["skipped"] = std::move(skipped);
  return answer;
}

} // namespace

void register_rotate(CommandTable& table) { table.add("photos_rotate", photos_rotate); }

} // namespace lumora
