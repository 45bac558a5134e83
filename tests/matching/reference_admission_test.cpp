/*
 * Puts candidate embeddings through the gate that decides whether a face may become a subject's
 * reference. Each table case stores its own references, asks for a verdict on one candidate, and
 * checks the kind, the text and, where given, the log line. The other tests cover the user
 * messages built on the same gate and a query that fails. Rows go in before a test takes the
 * writer for itself, because the insert helpers borrow it too.
 */
#include "processing/detect/reference_admission.hpp"

#include "log_capture.hpp"
#include "matching_db.hpp"

namespace lumora::matching_test {
namespace {

using Kind = processing::ReferenceVerdict::Kind;
constexpr const char* kModel = "adaface_ir101_ft_v5";

db::Blob blob(const std::vector<float>& v) { return face::embedding_to_blob(v); }

// Different indexes give vectors at cosine 0 to each other; unit(0) equals axis().
std::vector<float> unit(std::size_t i) {
  std::vector<float> v(face::kEmbeddingDims, 0.0f);
  v[i] = 1.0f;
  return v;
}

using Admission = MatchingDb;

TEST_F(Admission, GatesEveryCandidate) {
  struct Stored {
    std::vector<float> vector;
    const char* source = "headshot.jpg";
    const char* model = kModel;
  };
  // at_cosine(0, 1) puts its single 1 in the fifth place, so it is orthogonal to axis(). The row
  // carries another model's name, yet three of them still reach the limit: the limit counts across
  // models, while similarity is judged within one.
  const Stored alternate{at_cosine(0, 1), "alternate:/shoot/IMG_1.jpg", "older_model"};
  const std::string limit_text = "Reference limit reached (3) for this subject — remove one in the "
                                 "References panel before adding another.";
  const std::string no_face_text =
      "No face to use as a reference: this match came from a jersey number.";
  struct Case {
    const char* name;
    std::vector<Stored> stored;
    db::Blob candidate;
    Kind kind;
    std::string text;
    // Empty means the log is not checked for that case.
    std::string log;
  } cases[] = {
      {"an empty embedding", {}, {}, Kind::Refused, no_face_text, ""},
      {"2,044 bytes", {}, db::Blob(2044, 0), Kind::Refused, no_face_text, ""},
      {"no reference yet", {}, blob(axis()), Kind::Accept, "", ""},
      {"references of another model only",
       {{axis(), "headshot.jpg", "older_model"}},
       blob(at_cosine(0, 1)),
       Kind::Accept,
       "",
       ""},
      {"a stored BLOB that does not decode is skipped",
       {{std::vector<float>(), "headshot.jpg"}},
       blob(at_cosine(0, 1)),
       Kind::Accept,
       "",
       ""},
      {"two alternates leave room", {alternate, alternate}, blob(axis()), Kind::Accept, "", ""},
      {"three are the limit",
       {alternate, alternate, alternate},
       blob(axis()),
       Kind::Refused,
       limit_text,
       ""},
      {"the same face again, even as the only reference",
       {{axis()}},
       blob(axis()),
       Kind::Duplicate,
       "",
       "reference gate: subject 1 candidate is a near-duplicate (max sim 1.000)"},
      {"0.95 is a near-duplicate", {{axis()}}, blob(at_cosine(19, 20)), Kind::Duplicate, "", ""},
      {"0.45 to the prototype is accepted",
       {{axis()}},
       blob(at_cosine(9, 20)),
       Kind::Accept,
       "",
       ""},
      {"0.44 is a poor reference",
       {{axis()}},
       blob(at_cosine(11, 25)),
       Kind::Outlier,
       "",
       "reference gate: subject 1 candidate is a poor reference (prototype sim 0.440 < 0.45)"},
      {"the prototype, not the best reference, decides",
       // 0.6 to the first reference, 0 to the second: 0.42 to their mean.
       {{axis()}, {unit(1)}},
       blob(at_cosine(3, 5)),
       Kind::Outlier,
       "",
       ""},
  };
  // The accepted band runs from 0.45 up to somewhere below 0.95: 9/20 is accepted, 11/25 is an
  // outlier and 19/20 a duplicate. A blob of 2,044 bytes holds 511 floats, one short of the 512
  // needed, and is refused like an empty one.
  for (const Case& c : cases) {
    // Clearing sqlite_sequence restarts the ids, so each case's subject is number 1 again, as the
    // expected log lines spell out. References go before the subjects they point to.
    sql("DELETE FROM face_embeddings; DELETE FROM subjects;"
        "DELETE FROM sqlite_sequence WHERE name = 'subjects';");
    const std::int64_t s = subject("Player");
    ASSERT_EQ(s, 1);
    // An empty vector in the table stands for a damaged row: 100 bytes that are not a full
    // embedding.
    for (const Stored& st : c.stored)
      reference(s, st.vector.empty() ? db::Blob(100, 1) : blob(st.vector), st.model, st.source);
    testing::LogCapture log;
    // Taken after the inserts and given back at the end of each round, before the next round's
    // cleanup needs it.
    auto w = pool->writer();
    auto v = processing::admit_reference_embedding(w.conn(), s, c.candidate, kModel);
    EXPECT_EQ(v.kind, c.kind) << c.name;
    EXPECT_EQ(v.text, c.text) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log)) << c.name << "\n" << log.text();
    }
  }
}

TEST_F(Admission, CheckMessagesForTheUser) {
  const std::int64_t s = subject("Player");
  reference(s, blob(axis()));
  auto w = pool->writer();
  auto message = [&](const std::vector<float>& v) {
    return processing::reference_check_message(w.conn(), s, blob(v), kModel);
  };
  // 0.5 lies between the poor and near-duplicate bounds, so there is nothing to tell the user.
  EXPECT_EQ(message(at_cosine(1, 2)), std::nullopt);
  EXPECT_EQ(message(axis()),
            "Already covered: this face is nearly identical to one of this person's references, "
            "so adding it wouldn't help matching.");
  EXPECT_EQ(message(at_cosine(1, 5)),
            "Poor reference: this face doesn't look much like this person's other references.");
  EXPECT_EQ(processing::reference_check_message(w.conn(), s, {}, kModel),
            "No face to use as a reference: this match came from a jersey number.");
  EXPECT_STREQ(processing::reference_cap_error().what(), "AT_REFERENCE_CAP");
}

TEST_F(Admission, AFailedReferenceQueryIsADatabaseError) {
  const std::int64_t s = subject("Player");
  // Renaming the table makes the gate's SELECT fail while the connection itself still works.
  sql("ALTER TABLE face_embeddings RENAME TO face_embeddings_gone");
  auto w = pool->writer();
  auto v = processing::admit_reference_embedding(w.conn(), s, blob(axis()), kModel);
  // The same failure surfaces in two ways: the gate returns it as a verdict with the database's
  // text, while the message function throws, since its nullopt already means that the face is
  // fine.
  EXPECT_EQ(v.kind, Kind::DatabaseError);
  EXPECT_NE(v.text.find("face_embeddings"), std::string::npos) << v.text;
  EXPECT_THROW(processing::reference_check_message(w.conn(), s, blob(axis()), kModel), db::Error);
}

} // namespace
} // namespace lumora::matching_test
