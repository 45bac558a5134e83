/*
 * Reads the jersey numbers of subjects again from their headshots. reindex_jersey_numbers collects
 * the rows up front and takes them one at a time: the file is read and its faces counted, the same
 * bytes are decoded, the number is read, and a number found is stored. A failure caught in these
 * steps settles that row and the loop goes on, while an error from collecting the rows reaches the
 * caller. A progress event follows each settled row, and the counters are returned at the end.
 */
#include "processing/reindex_ocr.hpp"

#include <cstdint>
#include <exception>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/people.hpp"
#include "db/pool.hpp"
#include "face/local/engine.hpp"
#include "face/local/pipeline.hpp"
#include "face/ocr.hpp"
#include "imaging/decode.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/engine_state.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;

// The decoders' own ceiling: a larger file is refused before it is read.
constexpr std::uint64_t kMaxHeadshotBytes = 1ull << 30;

json text_or_null(const std::optional<std::string>& v) {
  return v ? json(lossy_utf8(*v)) : json(nullptr);
}

struct FaceCheck {
  std::size_t faces = 0;
  std::vector<std::uint8_t> bytes; // the file, for reading the number after
};

// Reads the headshot and counts its faces, upright by its own orientation as
// the number is read, and without the text-recognition helper: only the
// faces count here.
FaceCheck check_faces(face::LocalEngine& engine, const fs::path& source) {
  FaceCheck out;
  const std::string content = read_user_file(source, kMaxHeadshotBytes);
  out.bytes.assign(content.begin(), content.end());
  const std::span<const std::uint8_t> bytes(out.bytes);
  const face::ReadJerseys own = face::engine_jersey_reader(engine, bytes);
  // Forwards to the engine's own reader with nullopt in place of the path it is given, which is
  // what leaves the helper out. It captures own by reference, so it must not outlive this
  // function.
  const face::ReadJerseys without_helper = [&own](const imaging::Rgb8Image& image,
                                                  const std::optional<fs::path>&,
                                                  std::span<const face::PlayerRegion> players) {
    return own(image, std::nullopt, players);
  };
  out.faces = face::run_local_detect(engine, bytes, false, source, without_helper).faces.size();
  return out;
}

} // namespace

json to_json(const ReindexJerseyResult& r) {
  json out = json::object();
  out["total"] = r.total;
  out["updated"] = r.updated;
  out["no_digits"] = r.no_digits;
  out["skipped_no_source"] = r.skipped_no_source;
  out["errored"] = r.errored;
  return out;
}

json to_json(const ReindexOcrProgress& p) {
  json out = json::object();
  out["total"] = p.total;
  out["completed"] = p.completed;
  out["current_subject_id"] = p.current_subject_id;
  out["current_display_name"] = lossy_utf8(p.current_display_name);
  out["status"] = p.status;
  out["new_jersey_number"] = text_or_null(p.new_jersey_number);
  out["error_message"] = text_or_null(p.error_message);
  return out;
}

void emit_reindex_ocr_progress(AppState& app, const ReindexOcrProgress& progress) {
  app.emit(kReindexOcrProgressEvent, to_json(progress));
}

ReindexJerseyResult reindex_jersey_numbers(AppState& app, db::DbPool& pool,
                                           std::optional<std::int64_t> organization_id) {
  // The rows are returned by value and the writer is given back before the loop, which takes it
  // again just for the single update of a row.
  const std::vector<db::SubjectHeadshotSource> rows = pool.with_writer(
      [&](db::Connection& c) { return db::subject_headshot_sources_collect(c, organization_id); });
  face::LocalEngine* engine = app.local_engine();

  ReindexJerseyResult result;
  result.total = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const db::SubjectHeadshotSource& row = rows[i];
    ReindexOcrProgress p;
    p.total = result.total;
    // Counts from 1, so the last event has completed equal to total; with no rows no event is
    // sent.
    p.completed = i + 1;
    p.current_subject_id = row.id;
    p.current_display_name = row.display_name;
    // Called once on each way out of the row's work below, so the four counters add up to total:
    // for example 10 rows as 6 updated, 2 without digits, 1 skipped and 1 errored.
    const auto settle = [&](std::string status, std::optional<std::string> message,
                            std::uint64_t& counter) {
      p.status = std::move(status);
      p.error_message = std::move(message);
      ++counter;
    };

    // Run on the spot, so that a return ends only this row's work and the event below still goes
    // out.
    [&] {
      // Looked at before the engine, so a subject without a headshot counts as skipped even when
      // no engine is available.
      if (!row.source) {
        settle("skipped", "No headshot source available (no embedding source path, no thumbnail).",
               result.skipped_no_source);
        return;
      }
      const std::string& source = *row.source;
      const auto detect_failed = [&](const std::string& cause) {
        settle("error", fmt::format("detect failed: {}", cause), result.errored);
      };
      if (!engine) {
        settle("error", engine_unavailable_text(app), result.errored);
        return;
      }
      FaceCheck checked;
      // std::runtime_error derives from std::exception, so its handler has to come first; it
      // reports error_chain_text, while the next one reports only what().
      try {
        checked = check_faces(*engine, source);
      } catch (const std::runtime_error& e) {
        log::warn(kReindexOcrLogTarget, "reindex: local detect failed for {}: {}",
                  lossy_utf8(source), error_chain_text(e));
        detect_failed(error_chain_text(e));
        return;
      } catch (const std::exception& e) {
        log::warn(kReindexOcrLogTarget, "reindex: local detect worker panicked: {}", e.what());
        detect_failed(e.what());
        return;
      } catch (...) {
        log::warn(kReindexOcrLogTarget, "reindex: local detect worker panicked: {}",
                  "unknown failure");
        detect_failed("unknown failure");
        return;
      }
      if (checked.faces == 0) {
        settle("no_digits", "No face detected in headshot.", result.no_digits);
        return;
      }

      imaging::Rgb8Image image;
      try {
        // Decodes the bytes already read for the face check, so the number comes from the same
        // content even if the file has changed since.
        image = imaging::to_rgb8_over_white(imaging::decode_image_upright(checked.bytes, source));
      } catch (const std::exception& e) {
        settle("error", fmt::format("image open failed: {}", e.what()), result.errored);
        return;
      }
      std::optional<std::string> number;
      try {
        number = face::read_headshot_number(app.local_engine(), image);
      } catch (const std::exception& e) {
        settle("error", fmt::format("OCR error: {}", e.what()), result.errored);
        return;
      }
      if (!number) {
        // A face without a readable number shares its counter with a headshot without a face, but
        // carries no message.
        settle("no_digits", std::nullopt, result.no_digits);
        return;
      }
      try {
        pool.with_writer(
            [&](db::Connection& c) { db::subject_reread_jersey_number(c, row.id, *number); });
      } catch (const std::exception& e) {
        settle("error", fmt::format("DB update failed: {}", e.what()), result.errored);
        return;
      }
      // Set only after the update succeeded, so an event does not announce a number that was not
      // stored.
      p.new_jersey_number = *number;
      settle("updated", std::nullopt, result.updated);
    }();

    emit_reindex_ocr_progress(app, p);
  }
  return result;
}

} // namespace lumora::processing
