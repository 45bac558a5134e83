// The detection job's set-up, its loop of photos in flight, and the worker
// that runs one photo through the engine.
#include "processing/detect.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/user_file.hpp"
#include "db/detections.hpp"
#include "db/jobs.hpp"
#include "db/people.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "face/color.hpp"
#include "face/local/embedding.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/browse_formats.hpp"
#include "processing/browse_previews.hpp"
#include "processing/engine_state.hpp"
#include "processing/grown_refs.hpp"
#include "processing/match_thresholds.hpp"
#include "processing/photo_identity.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;

// 1 GiB. local_detect_worker passes it as the read limit, so a larger file fails as one photo and
// is not loaded whole into memory.
constexpr std::uint64_t kMaxPhotoBytes = 1ull << 30;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes from 0x80 up have where char is signed.
std::string lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

float area_of(const face::FaceRecord& face) {
  return static_cast<float>(face.w) * static_cast<float>(face.h);
}

// Red is in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0xFF8000 becomes "#ff8000". Higher
// bits are ignored.
std::string hex_color(std::uint32_t rgb) {
  return fmt::format("#{:02x}{:02x}{:02x}", (rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255);
}

// Two runs of one job would interleave their deletes and inserts.
class RunningJobs {
public:
  // Holds the job's key for as long as it lives; the destructor gives it back on return and on
  // exception alike. It cannot be copied, since the first copy to die would free the key while the
  // run still goes on.
  class Claim {
  public:
    Claim(RunningJobs& owner, const AppState* app, std::int64_t job)
        : owner_(&owner), key_{app, job} {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
      std::lock_guard lock(owner_->mutex_);
      owner_->running_.erase(key_);
    }

  private:
    RunningJobs* owner_;
    std::pair<const AppState*, std::int64_t> key_;
  };

  // Null when the job is already running.
  std::unique_ptr<Claim> claim(const AppState* app, std::int64_t job) {
    // The insert is test and claim in one step under the lock, so of two simultaneous callers just
    // one gets the job.
    std::lock_guard lock(mutex_);
    if (!running_.insert({app, job}).second) return nullptr;
    return std::make_unique<Claim>(*this, app, job);
  }

private:
  std::mutex mutex_;
  // The application state is part of the key, so equal job ids in two application states do not
  // block each other.
  std::set<std::pair<const AppState*, std::int64_t>> running_;
};

// A function-local static: built once on first use, even with several threads calling, and shared
// by the whole process.
RunningJobs& running_jobs() {
  static RunningJobs jobs;
  return jobs;
}

// The photos of a run and the results of those finished. Six workers each
// take the next photo as soon as their last one is done, so a worker never
// waits for the storing of a result or for a thread to be started for it.
// Shared with the workers, which may outlive a run that ended early; once the
// run has ended they start nothing more and their late results are dropped.
struct Flight {
  // One photo's outcome. output is set on success, otherwise error holds the text; panicked marks
  // an exception that does not derive from std::exception. identity can be present on a failed
  // photo too, as it is taken before detection.
  struct Done {
    std::int64_t photo_id = 0;
    std::string path;
    std::optional<face::LocalDetectOutput> output;
    std::string error;
    bool panicked = false;
    std::optional<std::string> identity; // the file's hash as the worker read it
  };
  explicit Flight(std::vector<std::pair<std::int64_t, std::string>> photos)
      : queue(std::move(photos)) {}

  // Does not change after construction; progress through it is the index next alone.
  const std::vector<std::pair<std::int64_t, std::string>> queue;
  // Guards done and the counters and flags below it. ready is notified when a result arrives or a
  // worker ends, the two events take() waits for.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Done> done;
  std::size_t next = 0;    // the first photo not started
  std::size_t working = 0; // workers running
  bool stopped = false;    // no photo starts any more
  std::size_t not_started_at_shutdown = 0;

  // The next photo for a worker, none once the queue is empty or the run stops.
  std::optional<std::pair<std::int64_t, std::string>> next_photo(const AppState& app) {
    std::lock_guard lock(mutex);
    // The shutdown is noted once, since stopped then bars this branch: with 10 photos and next at
    // 4, 6 are recorded as not started. If the queue is already used up, nothing is recorded.
    if (!stopped && next < queue.size() && app.shutdown.stop_requested()) {
      not_started_at_shutdown = queue.size() - next;
      stopped = true;
    }
    if (stopped || next >= queue.size()) return std::nullopt;
    return queue[next++];
  }
  // The lock is released before the notification, so the woken thread does not run straight into a
  // held mutex.
  void push(Done d) {
    {
      std::lock_guard lock(mutex);
      done.push_back(std::move(d));
    }
    ready.notify_one();
  }
  // Must come after the worker's last push and exactly once for each increase of working. A
  // missing call leaves take() waiting for good; an extra one wraps the unsigned counter.
  void worker_ended() {
    {
      std::lock_guard lock(mutex);
      --working;
    }
    ready.notify_one();
  }
  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
  }
  // The next finished photo in completion order; none when every worker has ended.
  std::optional<Done> take() {
    std::unique_lock lock(mutex);
    // A waiting result counts before the worker count, so results pushed by workers that have
    // since ended are still handed out. With no worker started, the wait ends at once and the
    // answer is none.
    ready.wait(lock, [&] { return !done.empty() || working == 0; });
    if (done.empty()) return std::nullopt;
    Done d = std::move(done.front());
    done.pop_front();
    return d;
  }
};

// Ends a run's flight however the run ends: the workers start no further photo.
struct FlightStop {
  std::shared_ptr<Flight> flight;
  ~FlightStop() { flight->stop(); }
};

// Accepts the two words exactly as spelled, with no change of case. The empty string tells
// read_match_scope to try its next source.
std::string scope_or_none(const std::optional<std::string>& v) {
  return v && (*v == "global" || *v == "job") ? *v : std::string();
}

// The job's own value comes first, then the general setting, then "job". A failed read counts as
// no value, so the scope lookup cannot stop a run.
std::string read_match_scope(db::Connection& conn, std::int64_t job_id) {
  try {
    // Two layers of optional: the outer is empty when the job has no row, the inner when its
    // column is NULL. Both fall through to the general setting.
    auto stored =
        db::query_one(conn, "SELECT match_scope FROM jobs WHERE id = ?1", {job_id},
                      [](const db::Row& r) { return r.get<std::optional<std::string>>(0); });
    if (std::string s = scope_or_none(stored.value_or(std::nullopt)); !s.empty()) return s;
  } catch (const std::exception&) {
  }
  try {
    if (std::string s = scope_or_none(db::settings_get_value(conn, "match_scope")); !s.empty())
      return s;
  } catch (const std::exception&) {
  }
  return "job";
}

// A failed read looks the same as an absent setting, so each caller's default covers both cases.
std::optional<std::string> setting_or_none(db::Connection& conn, std::string_view key) {
  try {
    return db::settings_get_value(conn, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// For a failed photo the caller passes counts still at their initial values, so the current_
// counts describe this photo alone and not the run so far.
json progress_payload(std::int64_t job_id, std::uint64_t total, std::uint64_t completed,
                      const std::string& path, const PhotoCounts& counts, bool ok,
                      const std::string& error) {
  json p = json::object();
  p["job_id"] = job_id;
  p["total"] = total;
  p["completed"] = completed;
  p["current_path"] = path;
  p["current_faces"] = counts.faces;
  p["current_auto_approved"] = counts.auto_approved;
  p["current_review"] = counts.review;
  p["current_status"] = ok ? "ok" : "error";
  p["error_message"] = ok ? json(nullptr) : json(error);
  return p;
}

// What set_up_run hands to detect_job_run. Queue entries are photo id and path; kept stays empty
// in a full run.
struct RunSetup {
  DetectRunSettings settings;
  std::vector<std::pair<std::int64_t, std::string>> queue;
  std::vector<std::int64_t> kept; // photos an incremental run keeps with their faces
};

// The photos an incremental run leaves alone: found before, with their file
// unchanged since (or unreadable now, so their decisions are not thrown away
// for an offline drive), in kept_ids. The others are answered, to be found
// again; nothing is written.
std::vector<std::pair<std::int64_t, std::string>>
photos_to_detect(db::DbPool& pool, std::int64_t job_id, std::vector<std::int64_t>& kept_ids) {
  struct Candidate {
    std::int64_t id = 0;
    std::string path;
    std::optional<std::string> hash;
    bool detected = false;
  };
  // The status 'unmatched' counts as detected even without face rows, so a photo in which no face
  // was found is not detected anew on each incremental run.
  const std::vector<Candidate> photos = pool.with_writer([&](db::Connection& c) {
    return db::query_list(
        c,
        "SELECT jp.id, jp.file_path, jp.file_hash, jp.status = 'unmatched' OR EXISTS (SELECT 1 "
        "FROM face_detections fd WHERE fd.photo_id = jp.id) FROM job_photos jp WHERE jp.job_id = "
        "?1 ORDER BY jp.file_path",
        {job_id}, [](const db::Row& r) {
          return Candidate{r.get<std::int64_t>(0), r.get<std::string>(1),
                           r.get<std::optional<std::string>>(2), r.get<bool>(3)};
        });
  });
  std::vector<std::pair<std::int64_t, std::string>> queue;
  // Hashing reads each file: done without the database lock.
  for (const Candidate& p : photos) {
    bool keep = false;
    // Without a stored hash there is nothing to compare with, so the photo is queued even when it
    // already has faces. A detected photo whose hash went from A to B is queued; with hash A
    // again, or an unreadable file, it is kept.
    if (p.detected && p.hash) {
      const std::optional<std::string> now = photo_file_identity(p.path);
      keep = !now || *now == *p.hash;
    }
    if (keep)
      kept_ids.push_back(p.id);
    else
      queue.emplace_back(p.id, p.path);
  }
  return queue;
}

// The photos an incremental run finds faces in; their old faces give way to
// the new ones as each is stored.
std::vector<std::pair<std::int64_t, std::string>>
incremental_queue(db::DbPool& pool, std::int64_t job_id, std::vector<std::int64_t>& kept_ids) {
  // Comes before the transaction below because it hashes files, which can take long and would
  // otherwise hold up the other writers.
  const std::vector<std::pair<std::int64_t, std::string>> queue =
      photos_to_detect(pool, job_id, kept_ids);
  const std::size_t kept = kept_ids.size();
  // Both status updates share one transaction, so a failure part-way leaves the job's statuses as
  // they were.
  pool.with_writer([&](db::Connection& c) {
    db::transaction(c, [&] {
      // A kept photo whose faces name nobody is no longer counted as matched.
      db::execute(c,
                  "UPDATE job_photos SET status = 'unmatched' WHERE job_id = ?1 AND status = "
                  "'matched' AND NOT EXISTS (SELECT 1 FROM photo_subjects ps WHERE ps.photo_id = "
                  "job_photos.id)",
                  {job_id});
      // Their faces stay until the new ones are stored, which take over the
      // decisions of the faces found again at the same place.
      for (const auto& [id, path] : queue) {
        // Only statuses outside these four are turned to 'pending'; a photo in one of the four
        // keeps its status until its new result is stored.
        db::execute(c,
                    "UPDATE job_photos SET status = 'pending' WHERE id = ?1 AND status NOT IN "
                    "('pending','unmatched','matched','error')",
                    {id});
      }
    });
  });
  log::info(kDetectLogTarget,
            "detect_job {}: {} photo(s) unchanged since their faces were found, kept with their "
            "decisions; {} to detect",
            job_id, kept, queue.size());
  return queue;
}

// Collects everything the run reads once, so all its photos are judged by the same thresholds,
// references and colours. It also writes: the thresholds go into the job row, and a full run
// deletes the job's faces. The caller must therefore hold the job's claim first.
RunSetup set_up_run(AppState& app, face::LocalEngine& engine, std::int64_t job_id, bool full) {
  db::DbPool& pool = *app.db;
  RunSetup setup;
  DetectRunSettings& run = setup.settings;
  run.job_id = job_id;
  // Each step borrows the writer for itself, so other users of the database get a turn between
  // steps. It also means that set-up is not one transaction: a later failure does not undo an
  // earlier step.
  const auto with_writer = [&](auto&& f) { return pool.with_writer(f); };

  // 1-2. The stored mode is only logged: every run is local.
  const std::string stored_mode = with_writer(
      [](db::Connection& c) { return setting_or_none(c, "inference_mode").value_or("auto"); });
  log::info(kDetectLogTarget, "detect_job {}: stored_mode={} local_ready={} (local-only)", job_id,
            stored_mode, true);

  // 3-5. Thresholds, gates and the three flags.
  const MatchThresholds thresholds = with_writer(
      [&](db::Connection& c) { return job_match_thresholds(c, job_id, engine.model_version()); });
  run.match.auto_approve = thresholds.auto_approve;
  run.match.match = thresholds.match;
  log::info(kDetectLogTarget, "detect_job {}: auto {:.2f} review {:.2f}", job_id,
            thresholds.auto_approve, thresholds.match);
  run.quality_threshold = read_detection_quality_threshold(pool);
  run.focus_threshold = read_focus_score_threshold(pool);
  run.min_bbox_fraction = read_min_bbox_pct_of_largest(pool);
  // Both start as disabled, which is also what disable_flag_for_jobs answers for a setting that is
  // absent or unreadable.
  bool jersey_flag = true, color_region_flag = true;
  with_writer([&](db::Connection& c) {
    jersey_flag = disable_flag_for_jobs(c, "disable_jersey_ocr_boost_for_jobs");
    run.team_color_disabled = disable_flag_for_jobs(c, "disable_team_color_boost_for_jobs");
    color_region_flag = disable_flag_for_jobs(c, "disable_color_region_model_for_jobs");
  });

  // 6-7. The thresholds in force, then the reset: a full run drops every face
  // (reviewed ones included), an incremental one only those of the photos it
  // detects again.
  with_writer([&](db::Connection& c) {
    // Leaves on the job row the pair of thresholds this run decides with, so they can be read
    // there afterwards.
    db::execute(c,
                "UPDATE jobs SET cascade_high_threshold = ?2, cascade_low_threshold  = ?3 WHERE id "
                "= ?1",
                {job_id, static_cast<double>(thresholds.auto_approve),
                 static_cast<double>(thresholds.match)});
    // An incremental run deletes no faces here; those of its queued photos stay until the new
    // result is stored.
    if (!full) return;
    db::execute(c,
                "DELETE FROM face_detections WHERE photo_id IN (SELECT id FROM job_photos WHERE "
                "job_id = ?1)",
                {job_id});
    db::execute(c,
                "UPDATE job_photos SET status = 'pending' WHERE job_id = ?1 AND status NOT IN "
                "('pending','unmatched','matched','error')",
                {job_id});
  });
  // Filled this early because the clean-up of match_shadow_log below walks this queue. The full
  // run's queue is read at the end instead.
  if (!full) setup.queue = incremental_queue(pool, job_id, setup.kept);

  // 8.
  log::info(kDetectLogTarget,
            "detect_job {}: jersey OCR boost {} · team color boost {} · small faces {}", job_id,
            jersey_flag ? "DISABLED (signal still captured for reports)" : "enabled",
            run.team_color_disabled ? "DISABLED (color sampling skipped too)" : "enabled",
            run.min_bbox_fraction > 0
                ? fmt::format("under {:.0f}% of the largest in photo, set aside in Review",
                              run.min_bbox_fraction * 100)
                : std::string("off"));

  // 9-11. Scope, model version, references v2.
  const std::string scope =
      with_writer([&](db::Connection& c) { return read_match_scope(c, job_id); });
  // read_match_scope answers only "global" or "job", so this is true exactly for "job".
  run.job_scope = scope != "global";
  run.model_version = std::string(engine.model_version());
  run.references_v2 = db::setting_switch::on_unless_false_0_off(
      with_writer([](db::Connection& c) { return setting_or_none(c, "references_v2_enabled"); }));

  // 12. References, decoded once for the run.
  const db::EmbeddingScope embedding_scope =
      run.job_scope ? db::EmbeddingScope::job_roster(job_id) : db::EmbeddingScope::library();
  if (run.references_v2) {
    const std::size_t alternates =
        load_reference_embeddings(pool, embedding_scope, run.model_version, true, run.match);
    log::info(kDetectLogTarget,
              "detect_job {}: LABS references_v2 ON — embeddings={} (alternates={}) prototypes={}",
              job_id, run.match.primary_references.size(), alternates,
              build_subject_prototypes(run.match.primary_references).size());
    // Log rows of an earlier run would otherwise mix with the new ones. A full run clears the
    // whole job; an incremental one clears only the queued photos, so the kept ones hold on to
    // their rows.
    with_writer([&](db::Connection& c) {
      if (full) {
        db::execute(c, "DELETE FROM match_shadow_log WHERE job_id = ?1", {job_id});
        return;
      }
      db::transaction(c, [&] {
        for (const auto& [id, path] : setup.queue)
          db::execute(c, "DELETE FROM match_shadow_log WHERE job_id = ?1 AND photo_id = ?2",
                      {job_id, id});
      });
    });
  } else {
    load_reference_embeddings(pool, embedding_scope, run.model_version, false, run.match);
  }
  run.match.jersey_boost = true;
  run.match.colour_boost = false;
  // Tied to references_v2 because only that way of loading fills headshot_references; otherwise
  // there would be no headshots to compare with.
  run.match.compare_headshots = run.references_v2;

  // 13-17. Jersey numbers, noise floor, wearers, body depth.
  run.match.jersey_numbers =
      with_writer([&](db::Connection& c) { return jersey_numbers_in_scope(c, scope, job_id); });
  run.noise_floor = read_candidate_noise_floor(pool, engine.model_version());
  const std::vector<JerseyWearer> wearers =
      with_writer([&](db::Connection& c) { return jersey_wearers(c, scope, job_id); });
  run.wearers = index_jersey_wearers(wearers);
  // The body depth goes with the detector in use. Any kind other than VynFaceDet takes the SCRFD
  // value, so a new detector kind would silently get that one.
  run.body_depth = engine.detector_kind() == face::DetectorKind::VynFaceDet ? kBodyDepthOwnDetector
                                                                            : kBodyDepthScrfd;
  log::info(kDetectLogTarget, "detect_job {}: match_scope={} roster_size={} jersey_known={}",
            job_id, scope, run.match.primary_references.size(), run.match.jersey_numbers.size());

  // 18. Kit colours; a failed read leaves its map empty.
  std::vector<std::int64_t> subject_ids;
  // A subject can have several references, so ids repeat. std::unique drops only neighbouring
  // repeats, hence the sort first: 7, 3, 7 becomes 3, 7.
  for (const ReferenceEmbedding& ref : run.match.primary_references)
    subject_ids.push_back(ref.subject_id);
  std::sort(subject_ids.begin(), subject_ids.end());
  subject_ids.erase(std::unique(subject_ids.begin(), subject_ids.end()), subject_ids.end());
  // Kit colours are an extra signal, so each of the three reads fails on its own with a warning
  // and the run goes on without that part. Without categories, category_ids is empty too.
  try {
    for (const auto& [subject, category] : with_writer(
             [&](db::Connection& c) { return db::subject_categories_for_ids(c, subject_ids); }))
      run.match.subject_categories.emplace(subject, category);
  } catch (const std::exception& e) {
    log::warn(kDetectLogTarget, "detect_job {}: subject categories unreadable: {}", job_id,
              e.what());
  }
  std::vector<std::int64_t> category_ids;
  for (const auto& [subject, category] : run.match.subject_categories)
    category_ids.push_back(category);
  std::sort(category_ids.begin(), category_ids.end());
  category_ids.erase(std::unique(category_ids.begin(), category_ids.end()), category_ids.end());
  face::KitClusterMap learned;
  try {
    learned =
        with_writer([&](db::Connection& c) { return face::kit_color_clusters(c, category_ids); });
  } catch (const std::exception& e) {
    log::warn(kDetectLogTarget, "detect_job {}: kit clusters unreadable: {}", job_id, e.what());
  }
  // Team category to the colours chosen for this job. It stays empty when the job's team colour
  // filter is off, and the log line below then reports the gate as off.
  std::map<std::int64_t, std::vector<std::int64_t>> job_kit;
  try {
    job_kit = with_writer([&](db::Connection& c) {
      return db::job_team_color_filter_enabled(c, job_id)
                 ? db::job_team_kit_get(c, job_id)
                 : std::map<std::int64_t, std::vector<std::int64_t>>{};
    });
  } catch (const std::exception& e) {
    log::warn(kDetectLogTarget, "detect_job {}: team kit unreadable: {}", job_id, e.what());
  }
  log::info(kDetectLogTarget, "detect_job {}: jersey color gate {} (kit colors for {} team(s))",
            job_id, job_kit.empty() ? "off" : "ON", job_kit.size());
  // A copy, so learned keeps only the learned clusters for the log lines further down. The job's
  // colours are added to the copy.
  run.match.kit_clusters = learned;
  // The job's colours join the learned ones and do not replace them: a category with 2 learned
  // clusters and 1 chosen colour ends with 3. A category without learned clusters is created here.
  // The mask keeps the 24 colour bits, and each chosen colour enters with a count of 20.
  for (const auto& [category, colors] : job_kit)
    for (std::int64_t rgb : colors)
      run.match.kit_clusters[category].push_back({static_cast<std::uint32_t>(rgb & 0xFFFFFF), 20});
  log::info(kDetectLogTarget,
            "detect_job {}: combined scoring {} (jersey boost {}, color boost {})", job_id,
            job_kit.empty() ? "off" : "ON (color-validated)", "on", "off");
  std::size_t learned_total = 0;
  for (const auto& [category, clusters] : learned)
    learned_total += clusters.size();
  log::info(kDetectLogTarget,
            "detect_job {}: team_color_clusters_known={} centroids across {} categories ({} "
            "categories in roster)",
            job_id, learned_total, learned.size(), category_ids.size());
  for (const auto& [category, clusters] : learned) {
    std::vector<std::string> parts;
    for (const face::KitCluster& k : clusters)
      parts.push_back(fmt::format("{} (w={})", hex_color(k.rgb), k.count));
    log::info(kDetectLogTarget, "  cat {} → {} kit cluster(s): {}", category, clusters.size(),
              fmt::join(parts, ", "));
  }

  // 19-20. The queue, then the colour model's use.
  if (full) {
    // Must follow the reset above, which turned other status values into 'pending'; read before
    // it, photos in those states would be left out of the run.
    setup.queue = with_writer([&](db::Connection& c) {
      return db::query_list(c,
                            "SELECT id, file_path FROM job_photos WHERE job_id = ?1 AND status IN "
                            "('pending', 'unmatched', 'matched', 'error') ORDER BY file_path",
                            {job_id}, [](const db::Row& r) {
                              return std::pair{r.get<std::int64_t>(0), r.get<std::string>(1)};
                            });
    });
  }
  // Needs both a stored setting that does not say disabled and an engine that has the model. An
  // absent setting counts as disabled, so the model is off by default.
  run.use_color_model = !color_region_flag && engine.color_region() != nullptr;
  if (run.use_color_model)
    log::info(kDetectLogTarget,
              "detect_job: v0 color+region model ENABLED for chest-crop sampling");
  return setup;
}

} // namespace

// Answers what an incremental run would put at risk, without writing. It uses the same
// photos_to_detect as the run itself, so the two agree as long as files and rows stay the same. It
// hashes the files of detected photos, so it can be slow on a large job.
DecisionsAtRisk decisions_at_risk(db::DbPool& pool, std::int64_t job_id) {
  std::vector<std::int64_t> kept;
  const auto queue = photos_to_detect(pool, job_id, kept);
  DecisionsAtRisk out;
  // Entered after the hashing, so the connection is held for the counting alone.
  pool.with_reader([&](db::Connection& c) {
    for (const auto& [id, path] : queue) {
      const auto n = db::query_scalar<std::int64_t>(
          c,
          "SELECT COUNT(*) FROM face_detections WHERE photo_id = ?1 AND match_source IN "
          "('confirmed', 'reassigned', 'rejected')",
          {id});
      // Photos without a decision by hand are not counted: three queued photos with 3, 0 and 2
      // decisions give 2 photos and 5 decisions.
      if (n == 0) continue;
      ++out.photos;
      out.decisions += static_cast<std::uint64_t>(n);
    }
  });
  return out;
}

json to_json(const DetectJobResult& r) {
  json out = json::object();
  out["total_photos"] = r.total_photos;
  out["processed"] = r.processed;
  out["errored"] = r.errored;
  out["faces_total"] = r.faces_total;
  out["auto_approved"] = r.auto_approved;
  out["review"] = r.review;
  out["unmatched"] = r.unmatched;
  out["rematched"] = r.rematched;
  out["rematched_auto_approved"] = r.rematched_auto_approved;
  out["rematched_review"] = r.rematched_review;
  out["rematched_unmatched"] = r.rematched_unmatched;
  out["people"] = r.people;
  out["decisions_kept"] = r.decisions_kept;
  out["decisions_dropped"] = r.decisions_dropped;
  return out;
}

// The size limit is relative to the largest face of the same photo. With a largest face of 200 by
// 200 and a fraction of 0.25, min_area is 10000: a face of 90 by 90 is small, one of 100 by 100 is
// not. A fraction of 0 or a photo without faces gives 0, which turns the limit off.
FaceGates::FaceGates(const std::vector<face::FaceRecord>& faces, float quality, float focus,
                     float min_bbox_fraction)
    : quality_threshold(quality), focus_threshold(focus) {
  float largest = 0;
  for (const face::FaceRecord& f : faces)
    largest = std::max(largest, area_of(f)); // a product that is not a number is passed over
  min_area = min_bbox_fraction > 0 ? largest * min_bbox_fraction : 0.0f;
}

// A value equal to its threshold passes. A face without a focus value is not held back for it, and
// a focus threshold of 0 turns that test off. Size plays no part here; small() answers it
// separately.
bool FaceGates::pass(const face::FaceRecord& f) const {
  if (quality_threshold > static_cast<float>(f.score)) return false;
  return !(focus_threshold > 0 && f.focus && static_cast<float>(*f.focus) < focus_threshold);
}

bool FaceGates::small(const face::FaceRecord& f) const {
  return min_area > 0 && area_of(f) < min_area;
}

// An automatic approval counts whatever its score. Any other decision must not be a rejection and
// needs a score at or above the floor: with a floor of 0.25, a score of 0.25 counts, while 0.24 or
// no score does not. Without a subject the answer is no.
bool face_owns_photo(const MatchDecision& d, float noise_floor) {
  return d.subject_id && (d.match_source == kAutoApproved ||
                          (d.match_source != kRejected && d.score && *d.score >= noise_floor));
}

// Appends to the match context without clearing it, so it expects empty lists. The return value is
// the number of alternates, 0 when references_v2 is off. One blob that cannot be decoded throws
// CommandError and so ends the set-up, instead of matching with a person's reference silently
// absent.
std::size_t load_reference_embeddings(db::DbPool& pool, const db::EmbeddingScope& scope,
                                      const std::string& model_version, bool references_v2,
                                      MatchContext& match) {
  const auto decode = [](std::int64_t id, std::int64_t subject, const db::Blob& blob) {
    try {
      return ReferenceEmbedding{id, subject, face::decode_embedding_blob(blob)};
    } catch (const std::exception& e) {
      throw CommandError(
          fmt::format("embedding {} for subject {} is corrupt: {}", id, subject, e.what()));
    }
  };
  std::size_t alternates = 0;
  if (references_v2) {
    // Only the rows are read under the writer; decoding happens after it is released.
    const auto rows = pool.with_writer([&](db::Connection& c) {
      return db::reference_embedding_rows_collect_flagged(c, scope, model_version);
    });
    for (const db::FlaggedEmbeddingRow& row : rows) {
      ReferenceEmbedding ref = decode(row.id, row.subject_id, row.embedding);
      // Three rows with one alternate give 3 primary references, 2 headshot references and a
      // return value of 1.
      if (row.is_alternate)
        ++alternates;
      else
        match.headshot_references.push_back(ref);
      // The move has to come last, since the headshot list takes its copy from the same object.
      match.primary_references.push_back(std::move(ref));
    }
  } else {
    const auto rows = pool.with_writer(
        [&](db::Connection& c) { return db::embedding_rows_collect(c, scope, model_version); });
    for (const db::EmbeddingRow& row : rows)
      match.primary_references.push_back(decode(row.id, row.subject_id, row.embedding));
  }
  return alternates;
}

// Only "true" in any case, or "1", means disabled; other stored text, such as "0" or "false",
// means enabled.
bool disable_flag_for_jobs(db::Connection& conn, std::string_view key) {
  const std::optional<std::string> value = setting_or_none(conn, key);
  if (!value) return true; // no migration creates these rows
  return lower(*value) == "true" || *value == "1";
}

fs::path detection_source_path(AppState& app, const std::string& path) {
  // The web view cannot draw these, so the browser renders them at 2,560 px;
  // detection wants every pixel and decodes them itself.
  if (browse::is_webview_undrawn_photo_ext(browse::file_name_ext(path))) return path;
  try {
    return browse::browse_preview(app, path);
  } catch (const std::exception&) {
    return path; // no rendition: the photo itself, silently
  }
}

// Runs on a task thread. Failures to read or detect are rethrown with the path of the photo
// itself, even when the bytes came from its rendition, so the message names a file the user knows.
face::LocalDetectOutput local_detect_worker(AppState& app, const std::string& path,
                                            face::LocalEngine* engine) {
  if (engine == nullptr) throw std::runtime_error(std::string(kNoEngineText));
  const fs::path source = detection_source_path(app, path);
  const auto failed = [&](const std::string& cause) {
    return std::runtime_error(fmt::format("local detect failed for {}: {}", path, cause));
  };
  std::string bytes;
  try {
    bytes = read_user_file(source, kMaxPhotoBytes);
  } catch (const UserFileError& e) {
    // The system's own words, without the path the message starts with.
    if (e.kind() == UserFileError::Kind::Folder)
      throw failed(std::generic_category().message(EISDIR));
    // The order of these tests picks the most telling cause: a folder first, then the system's
    // error, then the size limit. What is left is reported as not a regular file.
    if (e.error_number() != 0) throw failed(std::generic_category().message(e.error_number()));
    if (e.kind() == UserFileError::Kind::TooLarge)
      throw failed("larger than " + size_text(kMaxPhotoBytes));
    throw failed("not a regular file");
  } catch (const std::exception& e) {
    throw failed(e.what());
  }
  try {
    // The view only borrows the bytes; they live in this function until the engine has returned.
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    return face::run_local_detect(*engine, view, false, source);
  } catch (const std::exception& e) {
    throw failed(e.what());
  }
}

// Sets up the run, matches the kept photos again, lets the workers detect the queue, and stores
// each result on the calling thread. It throws CommandError when there is no engine, the job is
// already running or a worker cannot be started. A photo that fails to detect is counted and the
// run continues.
DetectJobResult detect_job_run(AppState& app, std::int64_t job_id, bool full) {
  if (!app.local_engine()) throw CommandError(engine_unavailable_text(app));
  face::LocalEngine& engine = *app.engine;
  // Taken before set_up_run, which already deletes and updates rows, and held until this function
  // is left by any path.
  const auto claim = running_jobs().claim(&app, job_id);
  if (!claim)
    throw CommandError("This job is already being identified — wait for that run to finish, "
                       "then run Tagwise again.");

  RunSetup setup = set_up_run(app, engine, job_id, full);
  const DetectRunSettings& run = setup.settings;
  DetectJobResult result;
  // Counts only the queue. Photos kept by an incremental run show up in the rematched figures, not
  // in the total or the progress.
  result.total_photos = setup.queue.size();
  {
    // A set, because a person with several references must count once.
    std::set<std::int64_t> people;
    for (const ReferenceEmbedding& ref : run.match.primary_references)
      people.insert(ref.subject_id);
    result.people = people.size();
  }
  // The people, their references or the thresholds may have changed since the
  // kept photos' faces were matched: no detection is needed to match them again.
  if (!setup.kept.empty()) {
    // Uses the settings just loaded, so kept and newly detected photos are judged by the same
    // references and thresholds. It finishes before the first worker starts.
    const RematchCounts again = rematch_kept_photos(*app.db, run, setup.kept);
    result.rematched = again.changed;
    result.rematched_auto_approved = again.auto_approved;
    result.rematched_review = again.review;
    result.rematched_unmatched = again.unmatched;
    log::info(kDetectLogTarget,
              "detect_job {}: {} kept face(s) matched again with a new decision ({} auto, {} "
              "review, {} unmatched)",
              job_id, again.changed, again.auto_approved, again.review, again.unmatched);
  }

  // The queue is copied because its size is still needed below. The workers get the Flight by
  // shared pointer, which keeps it alive after this function has returned.
  auto flight = std::make_shared<Flight>(setup.queue);
  // Declared after the claim and so destroyed before it: the workers are told to stop before the
  // job can be claimed again.
  const FlightStop flight_stop{flight};
  std::string start_error;
  face::LocalEngine* engine_ptr = &engine;
  // Everything thrown while a photo is detected is caught inside the loop, so one bad photo costs
  // neither the worker nor its call of worker_ended. The Flight pointer is held by value, while
  // the application state and the engine are only referred to.
  const auto worker = [flight, &app, engine_ptr] {
    while (const auto photo = flight->next_photo(app)) {
      const auto& [photo_id, path] = *photo;
      Flight::Done done{photo_id, path, std::nullopt, {}, false, std::nullopt};
      try {
        // Before the read: a change made while the photo is read shows next time.
        done.identity = photo_file_identity(path);
        done.output = local_detect_worker(app, path, engine_ptr);
      } catch (const std::exception& e) {
        done.error = e.what();
      } catch (...) {
        done.panicked = true;
        done.error = "the worker ended with an unknown exception";
      }
      flight->push(std::move(done));
    }
    flight->worker_ended();
  };
  // Never more workers than photos: 2 photos start at most 2 workers, and an empty queue starts
  // none, in which case take() answers none at once.
  for (std::size_t w = 0; w < std::min(kDetectPhotosInFlight, setup.queue.size()); ++w) {
    {
      std::lock_guard lock(flight->mutex);
      // Counted before the post. A worker could otherwise finish first and take the counter below
      // zero, or take() could see no workers and end the run early.
      ++flight->working;
    }
    try {
      app.tasks.post(worker);
    } catch (const std::exception& e) {
      // Without a thread for it the run cannot finish: the photos in flight
      // end first, then the run answers this error.
      flight->worker_ended();
      // Locked only after worker_ended has returned, because that call takes the same mutex and a
      // std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(flight->mutex);
      // If a shutdown has already stopped the flight, no error is kept and the run ends like any
      // other run that is shut down. The message names the next photo not yet started.
      if (!flight->stopped)
        start_error = fmt::format("Couldn't start identifying {}: {}",
                                  flight->next < flight->queue.size()
                                      ? flight->queue[flight->next].second
                                      : std::string(),
                                  e.what());
      flight->stopped = true;
      break;
    }
  }

  std::uint64_t completed = 0, photos_with_suggestions = 0, candidate_rows = 0;
  // Results arrive in the order they finish, not in queue order. They are stored one at a time on
  // this thread, so the workers do not compete to save them. The loop ends once the workers have
  // ended and the last result is taken.
  while (std::optional<Flight::Done> taken = flight->take()) {
    Flight::Done& done = *taken;
    if (done.panicked) {
      log::error(kDetectLogTarget, "detection worker panicked: {}", done.error);
    } else {
      PhotoCounts counts;
      const bool ok = done.output.has_value();
      if (!ok) {
        ++result.errored;
        // Saving the error status is itself allowed to fail: that is logged, and the photo still
        // counts as errored. The writer is released at the end of the try block, before the
        // progress event goes out.
        try {
          auto w = app.db->writer();
          db::job_photo_set_status(w.conn(), done.photo_id, "error", done.error, std::nullopt);
        } catch (const std::exception& e) {
          log::warn(kDetectLogTarget, "detect_job {}: photo {} status not saved: {}", job_id,
                    done.photo_id, e.what());
        }
        log::warn(kDetectLogTarget, "detect_job {}: {}", job_id, done.error);
      } else {
        // A storage failure ends the run; workers still in flight hold the
        // shared results and their late answers are dropped with it.
        counts = store_photo_result(app, run, done.photo_id, done.path, *done.output, done.identity);
        // Raised only after store_photo_result has returned, so the totals cover stored photos
        // alone.
        ++result.processed;
        result.faces_total += counts.faces;
        result.auto_approved += counts.auto_approved;
        result.review += counts.review;
        result.unmatched += counts.unmatched;
        if (counts.suggestions > 0) ++photos_with_suggestions;
        candidate_rows += counts.candidate_rows;
        result.decisions_kept += counts.decisions_kept;
        result.decisions_dropped += counts.decisions_dropped;
      }
      // Stored and failed photos both move the progress on: when the third of 10 photos fails, the
      // event still says 3 of 10.
      ++completed;
      app.emit(kDetectProgressEvent, progress_payload(job_id, result.total_photos, completed,
                                                      done.path, counts, ok, done.error));
    }
  }
  // Read once take() has answered none, when no worker is left to change it.
  if (flight->not_started_at_shutdown > 0)
    log::info(kDetectLogTarget, "detect_job {}: shutting down — {} photo(s) not started", job_id,
              flight->not_started_at_shutdown);
  // Thrown after the loop, so the photos that were already in flight are stored before the caller
  // learns of the error.
  if (!start_error.empty()) throw CommandError(start_error);

  log::info(kDetectLogTarget,
            "detect_job {}: jersey-only suggestions on {} photo(s), {} candidate row(s), {} "
            "wearer scope",
            job_id, photos_with_suggestions, candidate_rows, run.job_scope ? "team" : "global");
  // Every photo of the queue is entered as skipped and none as called, failed ones included. By
  // now the results are stored, so a failure here is only a warning and does not cost the caller
  // the run's result.
  try {
    auto w = app.db->writer();
    db::execute(w.conn(),
                "UPDATE jobs SET cascade_aws_calls_made = 0, cascade_aws_calls_skipped_high = ?1 "
                "WHERE id = ?2",
                {static_cast<std::int64_t>(result.total_photos), job_id});
  } catch (const std::exception& e) {
    log::warn(kDetectLogTarget, "detect_job {}: end-of-run job update failed: {}", job_id,
              e.what());
  }
  // Starts last, when the run's results are stored. The trial gets its own copies of the matching
  // data, as the run's set-up is gone once this function returns.
  if (grown_refs_enabled(app)) {
    GrownRefsTrialInput trial;
    trial.job_id = job_id;
    trial.model_version = run.model_version;
    // Without references_v2 the headshot list is empty, so the primary references take its place.
    trial.headshot_references =
        run.references_v2 ? run.match.headshot_references : run.match.primary_references;
    trial.jersey_numbers = run.match.jersey_numbers;
    trial.subject_categories = run.match.subject_categories;
    trial.kit_clusters = run.match.kit_clusters;
    trial.auto_approve = run.match.auto_approve;
    trial.match = run.match.match;
    trial.jersey_boost = true;
    trial.colour_boost = false;
    start_grown_refs_trial(app, std::move(trial));
  }
  return result;
}

} // namespace lumora::processing
