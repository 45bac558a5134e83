/*
 * Enrols the photos of a folder as face references of one subject. The folder is listed first and
 * reduced to decodable files, so the progress total is known before the first photo is opened.
 * Each file is then embedded, judged against the stored references and inserted, and ends with one
 * progress report and one counter. Problems with a single photo are counted and the run goes on,
 * while a database error ends the whole command.
 */
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "db/query.hpp"
#include "face/local/embedding.hpp"
#include "face/local/pipeline.hpp"
#include "imaging/decode.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "processing/detect/reference_admission.hpp"
#include "processing/engine_state.hpp"
#include "processing/processing_progress.hpp"
#include "processing/subject_thumbs.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "lumora_local_lib::commands::processing";

bool is_photo_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a photo is not a regular file and is
  // left out. An error while asking counts as no photo.
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular || ec) return false;
  return db::photo_file_class(path.native()) != db::PhotoFileClass::Other;
}

// The starting path itself, then its entries (all levels when recursive);
// links are not followed and unreadable entries are passed over.
std::vector<fs::path> photo_files_under(const fs::path& start, bool recursive) {
  std::vector<fs::path> out;
  // A start that is itself a photo gives a list of one, and the directory test below then returns
  // it.
  if (is_photo_file(start)) out.push_back(start);
  std::error_code ec;
  // Tested before an iterator is made, so a missing path or a linked folder gives an empty list
  // instead of an error.
  if (fs::symlink_status(start, ec).type() != fs::file_type::directory) return out;
  const auto options = fs::directory_options::skip_permission_denied;
  auto keep = [&](const fs::directory_entry& entry) {
    if (is_photo_file(entry.path())) out.push_back(entry.path());
  };
  if (recursive) {
    fs::recursive_directory_iterator it(start, options, ec), end;
    // The error_code form of increment does not throw on a file system error; it ends the walk and
    // the files found so far are still returned.
    for (; !ec && it != end; it.increment(ec))
      keep(*it);
  } else {
    fs::directory_iterator it(start, options, ec), end;
    for (; !ec && it != end; it.increment(ec))
      keep(*it);
  }
  return out;
}

// After a full run files_scanned equals the sum of added, no_face, errored, gated, duplicates and
// poor. skipped_unsupported stands outside that sum: of 10 photos with 3 that cannot be decoded,
// files_scanned is 7 and skipped_unsupported is 3.
struct EnrollCounts {
  std::uint64_t files_scanned = 0, embeddings_added = 0, no_face = 0, errored = 0, gated = 0,
                duplicates = 0, poor = 0, skipped_unsupported = 0;
  std::vector<std::string> poor_paths;
};

// Runs once the embedding is stored, so a thumbnail that cannot be written is ignored and does not
// undo the enrolment. The reference thumbnail is named by embedding_id, which is why the insert
// has to come first.
void write_thumbnails(db::DbPool& pool, std::int64_t subject_id, std::int64_t embedding_id,
                      const fs::path& file) {
  try {
    thumbs::write_ref_thumbnail_from_file(embedding_id, file);
  } catch (const std::exception&) {
  }
  // An unknown subject and a NULL path both end up empty here, and a path of white space alone is
  // treated the same way below.
  std::optional<std::string> current;
  try {
    current = pool.with_writer([&](db::Connection& c) {
      return db::query_one(c, "SELECT thumbnail_path FROM subjects WHERE id = ?1", {subject_id},
                           [](const db::Row& r) { return r.get<std::optional<std::string>>(0); })
          .value_or(std::nullopt);
    });
  } catch (const std::exception&) {
    current.reset();
  }
  // A subject's main photo, once chosen, stays.
  if (current && !trim_unicode_white_space(*current).empty()) return;
  // Reached only while the subject has no main photo, so normally the first photo added in a run
  // supplies it and later ones leave it alone.
  try {
    thumbs::write_subject_thumbnail(pool, subject_id, file);
  } catch (const std::exception&) {
  }
}

json processing_enroll_subject_from_folder(AppState& app, const Args& args) {
  const auto subject_id = args.required<std::int64_t>("subjectId");
  const fs::path folder(args.required<std::string>("folder"));
  require_page_path(folder, PageUse::Folder);
  const bool recursive = args.optional<bool>("recursive").value_or(false);
  const bool allow_poor = args.optional<bool>("allowPoor").value_or(false);
  auto& pool = args.state(app.db, "pool");
  // Read once for the whole run, so the admission check and the stored row use the same version
  // for each photo.
  const std::string model_version = reference_model_version(app);

  EnrollCounts n;
  std::vector<fs::path> work;
  // A file can be a known photo class and still have no decoder here; such files are counted but
  // get no progress report.
  for (const fs::path& p : photo_files_under(folder, recursive)) {
    if (imaging::is_decodable_image_ext(p.filename().native()))
      work.push_back(p);
    else
      n.skipped_unsupported += 1;
  }

  EnrollProgress progress;
  progress.subject_id = subject_id;
  progress.total = work.size();
  // To be called exactly once on each path through the loop, because it advances completed; only
  // then does completed reach total at the end.
  auto report = [&](const fs::path& path, std::string status,
                    std::optional<std::string> message = std::nullopt) {
    progress.completed += 1;
    progress.current_path = path_text(path);
    progress.current_status = std::move(status);
    progress.error_message = std::move(message);
    emit_enroll_progress(app, progress);
  };

  for (const fs::path& path : work) {
    n.files_scanned += 1;
    // Asked again for each file. Without an engine the run does not stop: each file is reported
    // with the reason the engine is unavailable.
    if (!app.local_engine()) {
      n.errored += 1;
      report(path, "error", engine_unavailable_text(app));
      continue;
    }
    // The stored source must name the file again; a lossy text would not.
    if (!is_valid_utf8(path.native())) {
      n.errored += 1;
      report(path, "error",
             fmt::format("{}: the file name is not valid UTF-8; rename the file to enrol it",
                         path_text(path)));
      continue;
    }
    // A photo gives at most one reference, whatever number of faces it shows. An empty result
    // means no face, which is counted apart from a failure.
    std::optional<face::BestFaceEmbedding> best;
    try {
      best = face::embed_best_face(*app.engine, path);
    } catch (const std::exception& e) {
      n.errored += 1;
      report(path, "error", error_chain_text(e));
      continue;
    }
    if (!best) {
      n.no_face += 1;
      report(path, "no_face");
      continue;
    }

    // Admission and insert under one hold, so two enrolments cannot both pass the cap.
    enum class Outcome { Added, Duplicate, Gated, Poor } outcome = Outcome::Added;
    std::string message;
    std::int64_t embedding_id = 0;
    pool.with_writer([&](db::Connection& c) {
      ReferenceVerdict v = admit_reference_embedding(c, subject_id, best->blob, model_version);
      switch (v.kind) {
      // Leaves the lambda, the loop and the command. References of earlier files were inserted
      // under their own holds and are not touched by it.
      case ReferenceVerdict::Kind::DatabaseError: std::rethrow_exception(v.error);
      case ReferenceVerdict::Kind::Duplicate: outcome = Outcome::Duplicate; return;
      case ReferenceVerdict::Kind::Refused:
        outcome = Outcome::Gated;
        message = v.text;
        return;
      case ReferenceVerdict::Kind::Outlier:
        // An outlier is refused unless the caller passed allowPoor; with it the case falls out of
        // the switch and is inserted like an accepted one.
        if (!allow_poor) {
          outcome = Outcome::Poor;
          return;
        }
        log::info(kTarget, "enroll: subject {} adding poor reference {} (user chose Add anyway)",
                  subject_id, path_text(path));
        break;
      case ReferenceVerdict::Kind::Accept: break;
      }
      // The last check before the insert keeps a vector of the wrong length out of the table. It
      // throws out of the whole command, not just this file.
      if (best->blob.size() != face::kEmbeddingBlobBytes)
        throw CommandError(fmt::format("embedding has {} bytes, expected {}", best->blob.size(),
                                       face::kEmbeddingBlobBytes));
      db::execute(c,
                  "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, "
                  "quality_score, model_version) VALUES (?1, ?2, ?3, ?4, ?5)",
                  {subject_id, db::Blob(best->blob), path.string(), best->score, model_version});
      // Has to be read under the same writer hold, because the next insert on this connection
      // would replace the value.
      embedding_id = c.last_insert_rowid();
    });

    // Inside this switch continue moves on to the next photo, and only Added breaks out to the
    // steps below.
    switch (outcome) {
    case Outcome::Duplicate:
      n.duplicates += 1;
      report(path, "duplicate", std::string(kDuplicateReferenceText));
      continue;
    case Outcome::Gated:
      n.gated += 1;
      report(path, "gated", message);
      continue;
    case Outcome::Poor:
      n.poor += 1;
      n.poor_paths.push_back(path.string());
      report(path, "poor", std::string(kPoorReferenceText));
      continue;
    case Outcome::Added: break;
    }
    n.embeddings_added += 1;
    write_thumbnails(pool, subject_id, embedding_id, path);
    report(path, "ok");
  }

  json out;
  out["subject_id"] = subject_id;
  out["files_scanned"] = n.files_scanned;
  out["embeddings_added"] = n.embeddings_added;
  out["no_face"] = n.no_face;
  out["errored"] = n.errored;
  out["gated"] = n.gated;
  out["duplicates"] = n.duplicates;
  out["poor"] = n.poor;
  out["poor_paths"] = n.poor_paths;
  out["skipped_unsupported"] = n.skipped_unsupported;
  return out;
}

} // namespace

void register_enroll_folder(CommandTable& table) {
  table.add("processing_enroll_subject_from_folder", processing_enroll_subject_from_folder);
}

} // namespace lumora::processing
