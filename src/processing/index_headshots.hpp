#pragma once
// Headshot indexing (a batch of headshot files becomes people of one
// organization, each with a first reference, a thumbnail and the number the
// headshot shows), the record of such a run (one outcome per headshot and the
// counts), its per-headshot progress event, and the embedding heal: a new
// reference from the stored headshot of every subject that has none of the
// loaded model.
#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::processing {

inline constexpr std::string_view kIndexHeadshotsLogTarget =
    "lumora_local_lib::processing::index_headshots";
inline constexpr std::string_view kIndexHeadshotsProgressEvent = "index-headshots-progress";
inline constexpr std::string_view kEmbeddingsHealedEvent = "embeddings-healed";

// A face the headshot showed at the detection threshold, as fractions of the
// upright image; taken when it became (or would become) the reference.
struct HeadshotFace {
  double x = 0, y = 0, w = 0, h = 0;
  double score = 0;
  bool taken = false;
};

struct IndexHeadshotOutcome {
  std::string file_path;
  std::string external_id;
  // "created", "no_face", "several_faces", "same_person", "duplicate_external_id",
  // "missing_external_id", "error"
  std::string status;
  std::optional<std::int64_t> subject_id;
  std::optional<double> face_confidence;
  std::optional<std::string> error_message;
  bool thumbnail_written = false;
  std::vector<HeadshotFace> faces; // empty until the headshot was looked at
  // For "same_person": who the headshot's name and number already belong to.
  std::optional<std::int64_t> existing_subject_id;
};
json to_json(const IndexHeadshotOutcome& outcome);

// A headshot that gives no single face counts under no_face (none, or several),
// one whose person already exists under duplicate (same Person ID, or same name
// and number); created + no_face + duplicate + errored is total.
struct IndexHeadshotsResult {
  std::int64_t organization_id = 0;
  std::uint64_t total = 0;
  std::uint64_t created = 0;
  std::uint64_t no_face = 0;
  std::uint64_t duplicate = 0;
  std::uint64_t errored = 0;
  std::uint64_t no_thumbnail = 0;
  std::vector<IndexHeadshotOutcome> items;
};
json to_json(const IndexHeadshotsResult& result);

// One headshot to index, as the page sends it.
struct IndexHeadshotInput {
  std::string file_path;
  std::string display_name;
  std::string external_id;
  std::optional<std::string> jersey_number;
  std::optional<std::string> position;
  // The photographer has seen the same-name warning and wants a new person all the same.
  bool allow_same_name = false;

  static constexpr std::array<std::string_view, 6> kFields = {
      "file_path", "display_name", "external_id", "jersey_number", "position", "allow_same_name"};
  static IndexHeadshotInput from_arg(const json& v);
};

struct IndexHeadshotsRequest {
  std::int64_t organization_id = 0;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> subcategory_id;
  std::vector<IndexHeadshotInput> items;
};

// Each headshot in order becomes a subject with its one face as first
// reference, committed on its own; a headshot that cannot gives its outcome
// and the run goes on. A headshot showing several faces is refused (it would
// make someone else's face this person's reference), and one whose name and
// number match a person of the organization is held back with a warning unless
// allow_same_name is set. One progress event per item.
IndexHeadshotsResult index_headshots(AppState& app, db::DbPool& pool,
                                     const IndexHeadshotsRequest& request);

// The progress payload of the item at index (counting from 0).
json index_headshots_progress(std::int64_t organization_id, std::uint64_t total,
                              const IndexHeadshotOutcome& outcome, std::size_t index);
void emit_index_headshots_progress(AppState& app, std::int64_t organization_id, std::uint64_t total,
                                   const IndexHeadshotOutcome& outcome, std::size_t index);

// Heals one organization. One heal per organization at a time: a second
// caller waits for the first and then finds only what is still missing. A stop
// request ends the run between subjects, with total cut to the subjects done.
// Throws when the subjects cannot be read; every per-subject failure is an
// outcome.
IndexHeadshotsResult embedding_heal(AppState& app, db::DbPool& pool, std::int64_t organization_id,
                                    std::stop_token stop = {});

// The start-up task: every organization in name order, then "embeddings-healed"
// with the number healed when it is above 0.
void embedding_heal_task(AppState& app, std::stop_token stop);

} // namespace lumora::processing
