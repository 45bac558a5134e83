#pragma once
// The self-check of one subject's references: each reference's photo goes
// through the engine again, and the fresh embedding is compared with the
// stored one. The same image should give the same embedding, so a low score
// points at decoding, storage or transport rather than at the matcher.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace lumora {
namespace db {
class DbPool;
}
namespace face {
class LocalEngine;
}
} // namespace lumora

namespace lumora::processing {

struct DiagnoseRow {
  std::int64_t embedding_id = 0;
  std::optional<std::string> source_image_path; // as stored
  std::string status; // matched, no_face, missing_path, file_missing, error
  std::optional<float> self_match_score;
  std::optional<double> redetect_quality;
  std::optional<std::string> error_message;
};
json to_json(const DiagnoseRow& row);

struct SubjectDiagnosis {
  std::int64_t subject_id = 0;
  std::vector<DiagnoseRow> rows; // in reference id order
  std::optional<float> avg_self_match;
};
json to_json(const SubjectDiagnosis& diagnosis);

// Only the read of the references can throw (db::Error); every other problem
// is its row's status. A null engine gives every sound row "error" with
// no_engine_text.
SubjectDiagnosis diagnose_subject(db::DbPool& pool, face::LocalEngine* engine,
                                  std::int64_t subject_id, const std::string& no_engine_text);

} // namespace lumora::processing
