#include "processing/index_headshots.hpp"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/people.hpp"
#include "db/query.hpp"
#include "face/local/engine.hpp"
#include "face/local/pipeline.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace {

// The version whose references are looked for when no engine is loaded.
constexpr std::string_view kVersionWithoutEngine = "adaface_ir101_ft_v2";
constexpr std::string_view kNoEngineOutcome =
    "Local engine unavailable — detection requires the on-device models.";

json text_or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Two heals of one organization would each insert a reference for the same
// subject; the second one waits here instead.
std::shared_ptr<std::mutex> heal_lock(const AppState* app, std::int64_t organization_id) {
  static std::mutex guard;
  static std::map<std::pair<const AppState*, std::int64_t>, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& slot = locks[{app, organization_id}];
  std::shared_ptr<std::mutex> m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

struct HealRow {
  std::int64_t id = 0;
  std::optional<std::string> external_id;
  std::string thumbnail_path;
};

} // namespace

json to_json(const IndexHeadshotOutcome& o) {
  json out = json::object();
  out["file_path"] = o.file_path;
  out["external_id"] = o.external_id;
  out["status"] = o.status;
  out["subject_id"] = o.subject_id ? json(*o.subject_id) : json(nullptr);
  out["face_confidence"] = o.face_confidence ? json(*o.face_confidence) : json(nullptr);
  out["error_message"] = text_or_null(o.error_message);
  out["thumbnail_written"] = o.thumbnail_written;
  return out;
}

json to_json(const IndexHeadshotsResult& r) {
  json items = json::array();
  for (const IndexHeadshotOutcome& o : r.items)
    items.push_back(to_json(o));
  json out = json::object();
  out["organization_id"] = r.organization_id;
  out["total"] = r.total;
  out["created"] = r.created;
  out["no_face"] = r.no_face;
  out["duplicate"] = r.duplicate;
  out["errored"] = r.errored;
  out["no_thumbnail"] = r.no_thumbnail;
  out["items"] = std::move(items);
  return out;
}

json index_headshots_progress(std::int64_t organization_id, std::uint64_t total,
                              const IndexHeadshotOutcome& outcome, std::size_t index) {
  json p = json::object();
  p["organization_id"] = organization_id;
  p["total"] = total;
  p["completed"] = static_cast<std::uint64_t>(index) + 1;
  p["current_path"] = outcome.file_path;
  p["current_external_id"] = outcome.external_id;
  p["status"] = outcome.status;
  p["error_message"] = text_or_null(outcome.error_message);
  return p;
}

void emit_index_headshots_progress(AppState& app, std::int64_t organization_id, std::uint64_t total,
                                   const IndexHeadshotOutcome& outcome, std::size_t index) {
  app.emit(kIndexHeadshotsProgressEvent,
           index_headshots_progress(organization_id, total, outcome, index));
}

IndexHeadshotsResult embedding_heal(AppState& app, db::DbPool& pool, std::int64_t organization_id,
                                    std::stop_token stop) {
  const std::shared_ptr<std::mutex> single = heal_lock(&app, organization_id);
  std::lock_guard one_at_a_time(*single);

  face::LocalEngine* engine = app.engine.get();
  const std::string version =
      engine ? std::string(engine->model_version()) : std::string(kVersionWithoutEngine);

  std::vector<HealRow> rows = pool.with_writer([&](db::Connection& c) {
    return db::query_list(
        c,
        "SELECT s.id, s.external_id, s.thumbnail_path FROM subjects s WHERE s.organization_id = "
        "?1 AND s.thumbnail_path IS NOT NULL AND s.thumbnail_path != '' AND NOT EXISTS ( SELECT 1 "
        "FROM face_embeddings fe WHERE fe.subject_id = s.id AND fe.model_version = ?2 ) ORDER BY "
        "s.id",
        {organization_id, version}, [](const db::Row& r) {
          return HealRow{r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1),
                         r.get<std::string>(2)};
        });
  });
  std::erase_if(rows, [](const HealRow& r) { return !r.external_id; });

  IndexHeadshotsResult result;
  result.organization_id = organization_id;
  result.total = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (stop.stop_requested()) {
      result.total = result.items.size();
      break;
    }
    const HealRow& row = rows[i];
    IndexHeadshotOutcome o;
    o.file_path = row.thumbnail_path;
    o.external_id = *row.external_id;
    o.subject_id = row.id;
    o.thumbnail_written = true;
    const auto fail = [&](std::string message) {
      o.status = "error";
      o.error_message = std::move(message);
      ++result.errored;
    };
    struct stat st {};
    if (::stat(row.thumbnail_path.c_str(), &st) != 0) {
      fail("file not found: " + row.thumbnail_path);
    } else if (!engine) {
      fail(std::string(kNoEngineOutcome));
    } else {
      std::optional<face::BestFaceEmbedding> best;
      bool detected = false;
      try {
        best = face::embed_best_face(*engine, row.thumbnail_path);
        detected = true;
      } catch (const std::exception& e) {
        fail(e.what());
      }
      if (detected && !best) {
        o.status = "no_face";
        o.error_message = "No face detected in this image.";
        ++result.no_face;
      } else if (detected) {
        o.face_confidence = best->score;
        try {
          pool.with_writer([&](db::Connection& c) {
            db::execute(c,
                        "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, "
                        "quality_score, model_version) VALUES (?1, ?2, ?3, ?4, ?5)",
                        {row.id, db::Blob(best->blob), row.thumbnail_path, best->score, version});
          });
          o.status = "created";
          ++result.created;
        } catch (const std::exception& e) {
          fail(e.what());
        }
      }
    }
    result.items.push_back(std::move(o));
    emit_index_headshots_progress(app, organization_id, result.total, result.items.back(), i);
  }
  return result;
}

void embedding_heal_task(AppState& app, std::stop_token stop) {
  if (!app.db) {
    log::warn(kIndexHeadshotsLogTarget, "embedding heal: DbPool not managed yet, skipping");
    return;
  }
  db::DbPool& pool = *app.db;
  std::vector<db::Organization> organizations;
  try {
    organizations = pool.with_writer([](db::Connection& c) { return db::load_organizations(c); });
  } catch (const std::exception& e) {
    log::warn(kIndexHeadshotsLogTarget, "embedding heal: failed to list organizations: {}",
              error_chain_text(e));
    return;
  }
  std::uint64_t healed = 0;
  for (const db::Organization& org : organizations) {
    if (stop.stop_requested()) return;
    try {
      const std::uint64_t n = embedding_heal(app, pool, org.id, stop).created;
      healed += n;
      if (n > 0)
        log::info(kIndexHeadshotsLogTarget,
                  "embedding heal: org {} re-embedded {} subject(s) for the current model", org.id,
                  n);
    } catch (const std::exception& e) {
      log::warn(kIndexHeadshotsLogTarget, "embedding heal: org {} failed: {}", org.id,
                error_chain_text(e));
    }
  }
  if (healed == 0) return;
  log::info(kIndexHeadshotsLogTarget, "embedding heal complete: {} subject(s) re-embedded", healed);
  app.emit(kEmbeddingsHealedEvent, json(healed));
}

} // namespace lumora::processing
