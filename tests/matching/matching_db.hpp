#pragma once
// A migrated database in a temporary folder with the rows the matching tests
// need: an organization, teams, subjects, a job and reference embeddings.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/query.hpp"
#include "face/local/embedding.hpp"
#include "temp_home.hpp"

namespace lumora::matching_test {

// A 512-value vector whose cosine with the first axis is exactly the float
// nearest p/q: first value p, the rest four integers whose squares add up to
// q² − p², so every sum and the norm q are exact in 32-bit floats.
inline std::vector<float> at_cosine(int p, int q, std::size_t dims = face::kEmbeddingDims) {
  std::vector<float> v(dims, 0.0f);
  v[0] = static_cast<float>(p);
  const int rest = q * q - p * p;
  for (int a = 0; a * a <= rest; ++a)
    for (int b = 0; a * a + b * b <= rest; ++b)
      for (int c = 0; a * a + b * b + c * c <= rest; ++c) {
        const int left = rest - a * a - b * b - c * c;
        int d = 0;
        while (d * d < left)
          ++d;
        if (d * d == left) {
          v[1] = static_cast<float>(a), v[2] = static_cast<float>(b);
          v[3] = static_cast<float>(c), v[4] = static_cast<float>(d);
          return v;
        }
      }
  return v;
}

// The first axis: the face every at_cosine vector is compared with.
inline std::vector<float> axis(std::size_t dims = face::kEmbeddingDims) {
  std::vector<float> v(dims, 0.0f);
  v[0] = 1.0f;
  return v;
}

class MatchingDb : public ::testing::Test {
protected:
  MatchingDb() : pool(db::DbPool::open(dir / "lumora-local.db")) {
    org_id = insert("INSERT INTO organizations (name) VALUES ('Club')");
  }

  std::int64_t insert(const std::string& sql, const db::Params& params = {}) {
    auto w = pool->writer();
    db::execute(w.conn(), sql, params);
    return w->last_insert_rowid();
  }
  void sql(const std::string& script) {
    auto w = pool->writer();
    w->exec_script(script);
  }
  std::int64_t category(const std::string& name) {
    return insert("INSERT INTO categories (organization_id, name) VALUES (?1, ?2)", {org_id, name});
  }
  std::int64_t subject(const std::string& name, std::optional<std::string> jersey = std::nullopt,
                       bool staff = false) {
    return insert("INSERT INTO subjects (external_id, display_name, organization_id, is_staff, "
                  "jersey_number) VALUES (?1, ?1, ?2, ?3, ?4)",
                  {name, org_id, staff, jersey});
  }
  std::int64_t job(const std::string& name) {
    return insert("INSERT INTO jobs (external_id, name, organization_id) VALUES (?1, ?1, ?2)",
                  {name, org_id});
  }
  void assign(std::int64_t job_id, std::int64_t subject_id) {
    insert("INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (?1, ?2, ?2)",
           {job_id, subject_id});
  }
  std::int64_t reference(std::int64_t subject_id, const db::Blob& blob,
                         const std::string& model = "adaface_ir101_ft_v5",
                         const std::string& source = "headshot.jpg") {
    return insert("INSERT INTO face_embeddings (subject_id, embedding, source_image_path, "
                  "model_version) VALUES (?1, ?2, ?3, ?4)",
                  {subject_id, blob, source, model});
  }

  testing::TempDir dir;
  std::unique_ptr<db::DbPool> pool;
  std::int64_t org_id = 0;
};

} // namespace lumora::matching_test
