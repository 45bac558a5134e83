/*
 * Scores the photos of a folder for sharpness and writes a report to choose blur thresholds from.
 * The command lists and sorts the photos, lets worker threads run score_photo on them, and gathers
 * the outcomes in slots indexed like the photo list. Once the workers have joined, the slots are
 * split into entries and failures, the entries are sorted by score, and the CSV and HTML builders
 * turn both lists into text. The builders and calibration_percentiles rely on that sort and do not
 * repeat it. A photo that fails becomes a line in the report, while a report file that cannot be
 * written fails the command.
 */
#include "commands/labs/blur_calibration.hpp"
#include "core/text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <compare>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "commands/blur/blur.hpp"
#include "commands/blur/focus_scan.hpp"
#include "commands/command_table.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/progress_count.hpp"
#include "db/photo_files.hpp"
#include "exif/exiftool_program.hpp"
#include "imaging/jpeg_output.hpp"
#include "imaging/preview.hpp"
#include "imaging/resize.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/browse_cache.hpp"
#include "processing/sharpness.hpp"

namespace lumora::labs {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Upper limit for the longer side of the image that is scored, and the size asked of the preview
// loader.
constexpr std::uint32_t kScoreDim = 512;
constexpr std::uint32_t kThumbSide = 320;
constexpr int kThumbQuality = 75;

// Inlined in the page, which therefore needs no file besides the thumbnails beside it.
constexpr std::string_view kStyle =
    "body{background:#0f172a;color:#e2e8f0;font:14px/1.5 "
    "-apple-system,system-ui,sans-serif;margin:0;padding:24px}h1{font-size:18px;margin:0 0 "
    "4px}.sub{color:#94a3b8;font-size:12px;margin-bottom:16px}table.pct{border-collapse:collapse;"
    "margin:0 0 20px;font-size:13px}table.pct td,table.pct th{border:1px solid #334155;padding:4px "
    "12px;text-align:right}.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(240px,"
    "1fr));gap:12px}.card{background:#1e293b;border-radius:8px;overflow:hidden}.card "
    "img{width:100%;display:block;background:#000}.meta{padding:8px "
    "10px;font-size:12px}.score{font-size:16px;font-weight:700;color:#22d3ee}.badge{display:"
    "inline-block;border-radius:4px;padding:1px "
    "6px;font-size:10px;font-weight:700;margin-left:6px;vertical-align:2px}.raw{background:#334155;"
    "color:#cbd5e1}.low{background:#ffc107;color:#0f172a}.name{color:#94a3b8;word-break:break-all}";

// Wraps text as one CSV field: commas inside it stay data, and a quote is doubled, so a"b becomes
// "a""b".
std::string csv_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// File names and error texts are outside text: none of them may open a tag
// or an entity, or end an attribute.
std::string html_escaped(std::string_view text) {
  // Works through the input once, character by character, so an ampersand it has just written is
  // not escaped again: a<b becomes a&lt;b. Single quotes pass through, so an attribute that holds
  // this text has to be written with double quotes.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: out += c;
    }
  }
  return out;
}


using Slot = std::variant<std::monostate, CalibrationEntry, CalibrationFailure>;

// Runs on a worker thread and reports a decoding, scoring or thumbnail error as a
// CalibrationFailure, so one bad photo does not end the run. The third state of Slot, monostate,
// is not returned here; it marks a photo that no worker got to.
Slot score_photo(const fs::path& path, std::size_t index, const fs::path& thumbs,
                 const std::optional<fs::path>& exiftool) {
  CalibrationEntry e;
  e.file_path = path.string();
  e.name = path.has_filename() ? path.filename().string() : e.file_path;
  // The text after the last dot, in lower case: a path ending in a.b.JPG gives jpg.
  const std::size_t dot = e.file_path.rfind('.');
  e.extension = dot == std::string::npos ? "" : ascii_lower(e.file_path.substr(dot + 1));
  // Named after the place in the sorted list, so index 7 gives 00007.jpg. Photos with the same
  // name in different subfolders thus keep separate thumbnails, and workers do not write over each
  // other's.
  e.thumb = fmt::format("{:05}.jpg", index);
  e.raw = db::photo_file_class(e.name) == db::PhotoFileClass::Raw;
  try {
    // Exiftool is handed on for RAW files alone; other photos are loaded without it even when it
    // is installed.
    imaging::PreviewSource src =
        imaging::load_preview_source(path, e.raw ? exiftool : std::nullopt, kScoreDim);
    // Orientation comes first, so the score, the reported sides and the thumbnail all belong to
    // the upright picture.
    imaging::Rgb8Image rgb = imaging::to_rgb8_over_white(
        imaging::apply_exif_orientation(std::move(src.image), src.orientation));
    // The loader may return more than it was asked for. Larger images are brought down to the
    // limit, and smaller ones keep their size here.
    if (std::max(rgb.width, rgb.height) > kScoreDim)
      rgb = imaging::resize_rgb8(rgb, kScoreDim, imaging::ResizeFilter::Bilinear);
    const sharpness::FrameScore score = sharpness::frame_sharpness_score(rgb);
    e.frame_score = score.score;
    // These are the sides the score was measured on, not those of the photo file.
    e.decoded_w = score.scored_w;
    e.decoded_h = score.scored_h;
    e.low_confidence = score.low_confidence;
    const ThumbSize size = calibration_thumb_size(rgb.width, rgb.height);
    const imaging::Rgb8Image thumb =
        imaging::resample_rgb8(rgb, size.width, size.height, imaging::ResizeFilter::Lanczos3);
    // Still inside the try: a thumbnail that cannot be written turns the photo into a failure,
    // although its score was already known. An entry therefore has its picture on disk.
    write_file_atomic(thumbs / e.thumb, imaging::encode_jpeg_with_icc(thumb, kThumbQuality, {}));
  } catch (const std::exception& err) {
    return CalibrationFailure{e.file_path, err.what()};
  }
  return e;
}

// Local time as eight date digits, a dash and six time digits. That makes 15 characters, well
// within buf, and run folders sorted by name follow the local clock.
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Rethrows a failed write as a CommandError that names the file, which ends the whole command.
void write_text(const fs::path& path, const std::string& text) {
  try {
    write_file_atomic(path,
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("write {}: {}", path.string(), e.what()));
  }
}

// Creates a new run folder under the app cache, fills it and answers with its paths and counts.
// The order matters: the folder is checked and the photo list found non-empty before anything is
// created on disk.
json labs_blur_calibration(AppState& app, const Args& args) {
  const auto started = Clock::now();
  const auto folder = args.required<std::string>("folder");
  const bool recursive = args.required<bool>("recursive");
  std::error_code ec;
  // With ec passed, a folder that cannot be examined is answered like one that does not exist,
  // instead of throwing a filesystem error.
  if (!fs::is_directory(folder, ec)) throw CommandError(fmt::format("Not a folder: {}", folder));
  require_page_path(folder, PageUse::Folder);

  std::vector<fs::path> photos;
  for (fs::path& p : blur_commands::list_folder_files(folder, recursive))
    if (db::photo_file_class(p.filename().string()) != db::PhotoFileClass::Other)
      photos.push_back(std::move(p));
  // The sorted order fixes the thumbnail numbers and later decides between photos with equal
  // scores.
  std::sort(photos.begin(), photos.end());
  if (photos.empty()) throw CommandError("No supported photos found in that folder.");

  const std::optional<fs::path> exiftool = exif::exiftool_path();
  const fs::path run_dir = browse::app_cache_dir() / "blur-calibration" / local_stamp();
  const fs::path thumbs = run_dir / "thumbs";
  // Creates run_dir as well, as the parent of thumbs, so both report files have a place to go.
  fs::create_directories(thumbs, ec);
  if (ec) throw CommandError(fmt::format("create {}: {}", thumbs.string(), ec.message()));
  const fs::path csv_path = run_dir / "blur-calibration.csv";
  const fs::path html_path = run_dir / "blur-calibration.html";

  std::vector<CalibrationEntry> entries;
  std::vector<CalibrationFailure> failures;
  // The lambda fills entries and failures by reference, and the counts below are read after the
  // step has returned.
  blocking_step("blur calibration task join", [&] {
    // One slot per photo, all starting as monostate. Workers finish in any order, but the results
    // stay in path order.
    std::vector<Slot> slots(photos.size());
    std::mutex slots_mutex;
    std::atomic<std::size_t> next{0};
    ProgressCount done;
    const std::uint64_t total = photos.size();
    {
      const unsigned n =
          blur_commands::frame_worker_count(std::thread::hardware_concurrency(), photos.size());
      std::vector<std::jthread> workers;
      for (unsigned k = 0; k < n; ++k)
        workers.emplace_back([&] {
          for (;;) {
            // The atomic counter hands out an index once, so no photo is scored twice and a slow
            // photo holds up just its own worker.
            const std::size_t i = next.fetch_add(1);
            // Shutdown is noticed between photos: one already being scored is finished, the rest
            // keep their empty slots.
            if (i >= photos.size() || app.shutdown.get_token().stop_requested()) return;
            Slot slot = score_photo(photos[i], i, thumbs, exiftool);
            {
              std::lock_guard lock(slots_mutex);
              slots[i] = std::move(slot);
            }
            // Progress is sent at every tenth photo and at the last, so 25 photos give events at
            // 10, 20 and 25.
            done.step([&](std::uint64_t d) {
              if (d % 10 == 0 || d == total)
                app.emit("labs-blur-progress", json{{"done", d}, {"total", total}});
            });
          }
        });
    }
    // The jthreads joined when the block above closed, so the slots are complete and no longer
    // shared. Empty slots go into neither list; after a shutdown scored plus failed can therefore
    // be less than total_files.
    for (Slot& slot : slots) {
      if (auto* e = std::get_if<CalibrationEntry>(&slot)) entries.push_back(std::move(*e));
      if (auto* f = std::get_if<CalibrationFailure>(&slot)) failures.push_back(std::move(*f));
    }
    // strong_order gives floats a total order, NaN included, which a plain less-than does not and
    // std::stable_sort requires. Equal scores stay in path order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return std::strong_order(a.frame_score, b.frame_score) < 0;
    });
    write_text(csv_path, calibration_csv(entries, failures));
    write_text(html_path, calibration_html(entries, failures));
  });

  std::uint64_t low = 0;
  for (const CalibrationEntry& e : entries)
    low += e.low_confidence ? 1 : 0;
  json out;
  out["report_dir"] = run_dir.string();
  out["csv_path"] = csv_path.string();
  out["html_path"] = html_path.string();
  out["total_files"] = photos.size();
  out["scored"] = entries.size();
  out["failed"] = failures.size();
  out["low_confidence"] = low;
  out["elapsed_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  return out;
}

} // namespace

// Expects ascending scores, since it picks by position. Low-confidence entries are dropped without
// disturbing the order, and if none remain all five values are 0.
std::array<float, 5> calibration_percentiles(const std::vector<CalibrationEntry>& sorted) {
  std::vector<float> scores;
  for (const CalibrationEntry& e : sorted)
    if (!e.low_confidence) scores.push_back(e.frame_score);
  std::array<float, 5> out{};
  if (scores.empty()) return out;
  constexpr std::array<int, 5> ks = {1, 5, 10, 25, 50};
  for (std::size_t i = 0; i < ks.size(); ++i) {
    // Nearest rank over the positions 0 to size - 1. With 41 scores, p1 is at 0.4 and takes
    // scores[0], p10 takes scores[4] and p50 takes scores[20]. The position cannot pass the last
    // score.
    const double at = static_cast<double>(scores.size() - 1) * ks[i] / 100.0;
    out[i] = scores[static_cast<std::size_t>(std::lround(at))];
  }
  return out;
}

// Scored rows come first, in the order given, then the failures. Both kinds have the seven columns
// of the header.
std::string calibration_csv(const std::vector<CalibrationEntry>& sorted,
                            const std::vector<CalibrationFailure>& failures) {
  std::string out = "file_path,extension,raw,decoded_w,decoded_h,low_confidence,frame_score\n";
  for (const CalibrationEntry& e : sorted)
    out += fmt::format("{},{},{},{},{},{},{:.2f}\n", csv_quoted(e.file_path), e.extension,
                       e.raw ? "true" : "false", e.decoded_w, e.decoded_h,
                       e.low_confidence ? "true" : "false", e.frame_score);
  for (const CalibrationFailure& f : failures) {
    std::string error = f.error;
    // A line break inside the error would spread the row over two lines. The six commas below
    // leave the middle columns empty and put the message under frame_score.
    std::replace(error.begin(), error.end(), '\n', ' ');
    // Quoted like the path: an error with a comma would shift the columns.
    out += fmt::format("{},,,,,,{}\n", csv_quoted(f.file_path), csv_quoted("FAILED: " + error));
  }
  return out;
}

// Builds the whole page as one string. Thumbnails are linked by relative path, so the page has to
// stay beside its thumbs folder.
std::string calibration_html(const std::vector<CalibrationEntry>& sorted,
                             const std::vector<CalibrationFailure>& failures) {
  std::size_t low = 0;
  for (const CalibrationEntry& e : sorted)
    low += e.low_confidence ? 1 : 0;
  std::string out;
  out.reserve(4096 + 300 * sorted.size());
  out += fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><title>Blur calibration — "
                     "{} photos</title><style>",
                     sorted.size());
  // Appended directly, because fmt would read the braces of the CSS as replacement fields.
  out += kStyle;
  out += fmt::format(
      "</style></head><body><h1>Blur calibration — tile-max frame scores</h1><div class=\"sub\">{} "
      "scored · {} failed · {} low-confidence (decode &lt; 400px, excluded from percentiles — "
      "these never flag) · sorted blurriest first · higher = sharper</div>",
      sorted.size(), failures.size(), low);
  // Takes the full list and leaves out low-confidence entries itself, while the cards below show
  // them with a badge.
  const auto p = calibration_percentiles(sorted);
  out += fmt::format("<table class=\"pct\"><tr><th>p1</th><th>p5</th><th>p10</th><th>p25</th><th>"
                     "p50</th></tr><tr><td>{:.1f}</td><td>{:.1f}</td><td>{:.1f}</td><td>{:.1f}</"
                     "td><td>{:.1f}</td></tr></table>",
                     p[0], p[1], p[2], p[3], p[4]);
  out += "<div class=\"grid\">";
  for (const CalibrationEntry& e : sorted)
    out += fmt::format("<div class=\"card\"><img src=\"thumbs/{}\" loading=\"lazy\" alt=\"\"><div "
                       "class=\"meta\"><span class=\"score\">{:.1f}</span>{}{}<div "
                       "class=\"name\">{} · {}×{}</div></div></div>",
                       e.thumb, e.frame_score, e.raw ? "<span class=\"badge raw\">RAW</span>" : "",
                       e.low_confidence ? "<span class=\"badge low\">LOW CONF</span>" : "",
                       html_escaped(e.name), e.decoded_w, e.decoded_h);
  out += "</div>";
  if (!failures.empty()) {
    out += "<h1 style=\"margin-top:24px\">Failed to decode</h1><div class=\"sub\">";
    for (const CalibrationFailure& f : failures)
      out += fmt::format("{} — {}<br>", html_escaped(f.file_path), html_escaped(f.error));
    out += "</div>";
  }
  out += "</body></html>";
  return out;
}

// The smaller of the two ratios makes both sides fit. 512 × 341 gives 0.625 and so 320 × 213, and
// 160 × 120 gives 2 and so 320 × 240.
ThumbSize calibration_thumb_size(std::uint32_t width, std::uint32_t height) {
  // Answered early, as the ratios below would divide by zero.
  if (width == 0 || height == 0) return {1, 1};
  const double f = std::min(double(kThumbSide) / width, double(kThumbSide) / height);
  auto side = [f](std::uint32_t s) {
    // A very thin image would round to nothing: 2000 × 1 gives 0.16 for the short side, which is
    // raised to 1.
    return static_cast<std::uint32_t>(std::max<long>(1, std::lround(f * s)));
  };
  return {side(width), side(height)};
}

} // namespace lumora::labs

namespace lumora::blur_commands {
void register_blur_calibration(CommandTable& table) {
  table.add("labs_blur_calibration", labs::labs_blur_calibration);
}
} // namespace lumora::blur_commands
