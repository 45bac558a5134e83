// The calibration report's counts against the names recorded in job photos.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "headshot_fixture.hpp"

namespace lumora::review_test {
namespace {

// Fills a database with jobs, photos, recorded names and detected faces, then compares the figures
// processing_calibration_report gives with hand-counted ones. Each test gets a fresh fixture with
// one organization and two people; photo() stores a photo with its names and faces, and report()
// runs the command for one job. figures() then reduces the answer to six numbers, so a case can be
// written as one row of a table. Cases within a test share the database and stay apart by each
// using a job of its own.
struct Face {
  double side = 0.1; // square box of this side
  std::optional<std::int64_t> matched{};
  std::optional<double> similarity{};
  bool excluded = false;
  std::string engine = "auraface";
};

class Calibration : public HeadshotTest {
protected:
  Calibration() {
    // The organization has to come first, since person() stores its id with each subject.
    org = insert("INSERT INTO organizations (name) VALUES ('Club')");
    ann = person("Ann");
    bo = person("Bo");
  }
  std::int64_t person(const std::string& name) {
    return insert("INSERT INTO subjects (external_id, display_name, organization_id) VALUES (?1, "
                  "?1, ?2)",
                  {name, org});
  }
  std::int64_t new_job() {
    // The counter gives each job a different external_id (J1, J2 and so on), so one test can make
    // as many as it needs.
    return insert("INSERT INTO jobs (external_id, name, organization_id) VALUES ('J' || ?1, "
                  "'Game', ?2)",
                  {++jobs, org});
  }
  // A photo of the job with its recorded names (name, resolved subject) and faces.
  std::int64_t photo(std::int64_t job, const std::vector<std::pair<std::string, json>>& names,
                     const std::vector<Face>& faces, bool excluded = false) {
    const std::int64_t id =
        insert("INSERT INTO job_photos (job_id, file_path, excluded_from_calibration) VALUES "
               "(?1, '/shoot/' || ?2 || '.jpg', ?3)",
               {job, ++photos, std::int64_t{excluded}});
    // A null in place of the subject id stores a name that was read from the photo but resolved to
    // nobody.
    for (const auto& [name, resolved] : names)
      insert("INSERT INTO photo_iptc_persons (photo_id, iptc_name, resolved_subject_id) VALUES "
             "(?1, ?2, ?3)",
             {id, name,
              resolved.is_null() ? std::optional<std::int64_t>() : resolved.get<std::int64_t>()});
    // The side is bound once and used for both width and height. Absent matches and similarities
    // are stored as NULL, which the report treats differently from a low score.
    for (const Face& f : faces)
      insert("INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
             "matched_subject_id, adaface_top_similarity, excluded_from_calibration, engine) "
             "VALUES (?1, 0, 0, ?2, ?2, x'00', ?3, ?4, ?5, ?6)",
             {id, f.side, f.matched, f.similarity, std::int64_t{f.excluded}, f.engine});
    return id;
  }
  json report(std::int64_t job, const json& fraction = nullptr) {
    json args = {{"jobId", job}};
    // Left out when null, so the command is tested with the argument absent and not with an
    // explicit null.
    if (!fraction.is_null()) args["minBboxPctOfLargest"] = fraction;
    return ok("processing_calibration_report", args);
  }

  std::int64_t org = 0, ann = 0, bo = 0;
  std::int64_t jobs = 0, photos = 0;
};

// The figures a case checks, the band TP and FP summed.
struct Figures {
  int total, excluded, tp, fp, fn, fp_no_iptc;
  // EXPECT_EQ compares two Figures with this, and prints them through the operator below when they
  // differ.
  bool operator==(const Figures&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Figures& f) {
  return os << "{total " << f.total << ", excluded " << f.excluded << ", tp " << f.tp << ", fp "
            << f.fp << ", fn " << f.fn << ", fp_no_iptc " << f.fp_no_iptc << "}";
}
// True and false positives are reported per similarity band only, so they are added up here. The
// other four figures are taken as the report gives them, in the order of the struct's members.
Figures figures(const json& r) {
  int tp = 0, fp = 0;
  for (const json& b : r["bands"]) {
    tp += b["tp"].get<int>();
    fp += b["fp"].get<int>();
  }
  return {r["detections_total"], r["detections_excluded"],    tp, fp,
          r["false_negatives"],  r["false_positives_no_iptc"]};
}

TEST_F(Calibration, CountsFollowTheRecordedNames) {
  struct Case {
    std::string what;
    // Called inside the loop, so a case's rows are inserted just before its report is made.
    std::function<std::int64_t()> make; // answers the job
    json fraction;
    Figures expected;
  };
  // The match on Ann is the one true positive. The other two faces have no match in a photo with a
  // resolved name, so both count as false negatives: 3 faces, tp 1, fn 2. With a filter of 0.3 the
  // small faces go, as 0.1 is a quarter of the largest side and a sixteenth of its area, and the
  // false negatives go with them.
  auto crowd = [&] { // one resolved name; its face, a bystander and an unscored face
    const std::int64_t job = new_job();
    photo(job, {{"Ann", ann}},
          {{.side = 0.4, .matched = ann, .similarity = 0.65}, {.similarity = 0.1}, {}});
    return job;
  };
  const std::vector<Case> cases = {
      {"one right of three", crowd, nullptr, {3, 0, 1, 0, 2, 0}},
      {"background filter", crowd, 0.3, {1, 0, 1, 0, 0, 0}},
      {"filter above one is one", crowd, 1.5, {1, 0, 1, 0, 0, 0}},
      {"negative filter is none", crowd, -2, {3, 0, 1, 0, 2, 0}},
      {"letter case differs",
       [&] {
         // Names are compared letter for letter, so "ann" does not confirm "Ann". The one face
         // counts twice: as a wrong match, and as a miss because the photo has a resolved name.
         const std::int64_t job = new_job();
         photo(job, {{"ann", ann}}, {{.matched = ann, .similarity = 0.5}});
         return job;
       },
       nullptr,
       {1, 0, 0, 1, 1, 0}},
      {"unresolved name: a wrong match is no false negative",
       [&] {
         // The match on Bo is wrong against "Zed", but without a resolved subject there is nobody
         // who could have been missed.
         const std::int64_t job = new_job();
         photo(job, {{"Zed", nullptr}}, {{.matched = bo, .similarity = 0.45}});
         return job;
       },
       nullptr,
       {1, 0, 0, 1, 0, 0}},
      {"no names at all",
       [&] {
         // With no names to compare, a match goes into false_positives_no_iptc and stays out of
         // the bands' fp. The unmatched face counts only in the total.
         const std::int64_t job = new_job();
         photo(job, {}, {{.matched = ann, .similarity = 0.7}, {.similarity = 0.2}});
         return job;
       },
       nullptr,
       {2, 0, 0, 0, 0, 1}},
      {"excluded face and excluded photo",
       [&] {
         // All three faces stay in the total, but only the face with its own mark raises
         // detections_excluded. Faces of an excluded photo are not added there, and none of the
         // three earns a tp, fp or fn.
         const std::int64_t job = new_job();
         photo(job, {{"Ann", ann}}, {{.matched = ann, .similarity = 0.65, .excluded = true}});
         photo(job, {{"Ann", ann}}, {{.matched = bo, .similarity = 0.65}}, true);
         photo(job, {}, {{.matched = bo, .similarity = 0.65}}, true);
         return job;
       },
       nullptr,
       {3, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::int64_t job = c.make();
    const json r = report(job, c.fraction);
    EXPECT_EQ(figures(r), c.expected) << c.what;
    EXPECT_FALSE(r["aws_present"]) << c.what;
    EXPECT_EQ(r["aws_tp"], 0) << c.what;
  }

  // Where the faces of the first case fall.
  const json r = report(crowd());
  const json bands = r["bands"];
  ASSERT_EQ(bands.size(), 7u);
  EXPECT_EQ(bands[0], json::parse(R"({"band":"0.60+","detections":1,"tp":1,"fp":0})"));
  EXPECT_EQ(bands[5]["band"], "< 0.20");
  EXPECT_EQ(bands[5]["detections"], 1);
  EXPECT_EQ(bands[6]["band"], "null");
  EXPECT_EQ(bands[6]["detections"], 1);
}

TEST_F(Calibration, ExcludedPhotosStillCountInTheirBand) {
  const std::int64_t job = new_job();
  // A correct match at 0.55 is still listed as a detection of its band, but the photo's mark keeps
  // it from counting as a true positive.
  photo(job, {{"Ann", ann}}, {{.matched = ann, .similarity = 0.55}}, true);
  photo(job, {}, {}, false);
  const json r = report(job);
  EXPECT_EQ(r["photos"], 2);
  EXPECT_EQ(r["photos_with_iptc"], 1);
  EXPECT_EQ(r["photo_excluded_count"], 1);
  EXPECT_EQ(r["bands"][1], json::parse(R"({"band":"0.50-0.59","detections":1,"tp":0,"fp":0})"));
}

TEST_F(Calibration, ComparisonFacesAreCountedApart) {
  const std::int64_t job = new_job();
  // Both aws faces lie in a photo that names Ann. The one matched to Bo is a false positive and a
  // false negative at once, and neither aws face enters detections_total.
  photo(job, {{"Ann", ann}},
        {{.side = 0.4, .matched = ann, .similarity = 0.65},
         {.side = 0.4, .matched = ann, .engine = "aws"},
         {.side = 0.1, .matched = bo, .engine = "aws"}});
  const json all = report(job);
  EXPECT_TRUE(all["aws_present"]);
  EXPECT_EQ(all["detections_total"], 1);
  EXPECT_EQ(all["aws_detections_total"], 2);
  EXPECT_EQ(all["aws_tp"], 1);
  EXPECT_EQ(all["aws_fp"], 1);
  EXPECT_EQ(all["aws_false_negatives"], 1);
  // The largest face is the photo's own-engine one, also for comparison faces.
  const json filtered = report(job, 0.5);
  EXPECT_EQ(filtered["aws_detections_total"], 1);
  EXPECT_EQ(filtered["aws_fp"], 0);
}

TEST_F(Calibration, AnUnknownJobCountsNothing) {
  // A job that does not exist gives a complete report of zeros under the requested id, not an
  // error.
  const json r = report(4242);
  EXPECT_EQ(r["job_id"], 4242);
  EXPECT_EQ(figures(r), (Figures{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r["photos"], 0);
  EXPECT_EQ(keys_of(r).size(), 18u);
  EXPECT_NE(err("processing_calibration_report", {{"jobId", 1}, {"minBboxPctOfLargest", "x"}}), "");
}

} // namespace
} // namespace lumora::review_test
