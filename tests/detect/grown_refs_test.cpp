/*
 * Checks how person names, folder paths and embedding vectors are compared and averaged, and then
 * the trial that decides a job's faces a second time with references grown from captioned photos
 * of earlier jobs. The GrownRefs fixture writes those jobs, captions, capture times and faces
 * straight into the database. Some tests call the collecting step alone and compare its counters,
 * while others run the whole trial and read back the grown_ref_shadow tables. Earlier photos need
 * their capture times in grown_ref_shadow_photos before either call, because the tests give those
 * photos no file to read. DetectJobTrial reaches the same trial through the detection command with
 * an engine loaded.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "detect_fixture.hpp"
#include "exif/capture_time.hpp"
#include "face/local/embedding.hpp"
#include "log_capture.hpp"
#include "processing/detect.hpp"
#include "processing/grown_refs.hpp"

namespace lumora::detect_test {
namespace {

namespace fx = imaging::fixtures;
using processing::embedding_centroid;
using processing::fold_name;
using processing::folder_paths_overlap;
using processing::GrownRefSources;
using processing::GrownRefsTrialInput;
using processing::person_name_key;
using processing::ReferenceEmbedding;
using testing::CommandDbTest;

// Faces count for the trial only when stored under this model version. DetectJobTrial also counts
// the engine's own detections by it, so it must equal the version the loaded engine reports.
constexpr const char* kModel = "adaface_ir101_ft_v5";
constexpr const char* kRunDay = "2024:05:11 15:00:00";

// The parsed optional is dereferenced unchecked, so date must be a valid EXIF date such as
// kRunDay.
std::int64_t seconds_of(const char* date) { return *exif::parse_exif_date(date); }

// A unit vector with the given weights on the given axes.
std::vector<float> unit(const std::vector<std::pair<std::size_t, float>>& parts) {
  std::vector<float> v(face::kEmbeddingDims, 0.0f);
  for (const auto& [axis, weight] : parts)
    v[axis] = weight;
  // Dividing by the length keeps the direction. {0, 0.6} and {1, 0.8} have squares summing to 1
  // and stay as they are, while {0, 0.1} and {1, 1} sum to 1.01, so the first value becomes about
  // 0.0995. At least one weight must be nonzero, or the division is by zero.
  double squares = 0;
  for (float x : v)
    squares += double(x) * x;
  for (float& x : v)
    x = static_cast<float>(x / std::sqrt(squares));
  return v;
}

// Two spellings of one person must end in the same key, since captions are tied to subjects by it.
// A composed "ë" and an "e" followed by U+0308 both become "e", invisible characters vanish, and
// runs of any kind of space shrink to one, with none left at the ends.
TEST(PersonNameKey, OneNameTypedManyWaysGivesOneKey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zoë", "zoe"},
      {"ZOE", "zoe"},
      {"Zoe\u0308", "zoe"},
      {"Straße", "strasse"},
      {"GROẞ", "gross"},
      {"Jo\u00ADhn", "john"},
      {"Jo\u200Bhn\u200D", "john"},
      {"\uFEFFAnn\u2060a", "anna"},
      {"Anne\u00A0\u00A0Marie", "anne marie"},
      {" \t Anne \u2003\u3000 Marie \n", "anne marie"},
      {"Łukasz Żółć", "lukasz zolc"},
      {"Søren Ærø", "soren aero"},
      {"Þór Guðrún", "thor gudrun"},
      {"Đorđe", "dorde"},
      {"Œuvre", "oeuvre"},
      {"KIRIŞÇI ılgaz", "kirisci ilgaz"},
      {"İpek", "ipek"},
      {"O’Brien", "o'brien"},
      {"Hawaiʻi", "hawai'i"},
      {"“Ace”", "\"ace\""},
      {"Jean\u2010Luc", "jean-luc"},
      {"Jean\u2013Luc", "jean-luc"},
      {"Smith\u2212Jones", "smith-jones"},
      {"ｅｌｏｄｉｅ", "elodie"},
      // Marks without a combining class go too: enclosing and spacing ones.
      {"A\u20DD", "a"},
      {"\u0915\u0903", "\u0915"},
      {"", ""},
      {" \u00A0 ", ""},
  };
  for (const auto& [name, key] : cases)
    EXPECT_EQ(person_name_key(name), key) << name;
}

// Its table is not the name key's: "ß" is one "s" and "æ" one "a" here, and
// nothing is trimmed or collapsed.
TEST(FoldName, MarksDroppedLettersSpeltPlainlyThenLowerCased) {
  // Shows where the two functions part: "Œuvre" folds to "ouvre" here but has the key "oeuvre",
  // and " Eagles " keeps its outer spaces.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Nina Varga", "nina varga"},
      {"Zoë", "zoe"},
      {"Straße", "strase"},
      {"Æsir æ", "asir a"},
      {"Øyvind Søren Œuvre œ", "oyvind soren ouvre o"},
      {"Đorđe", "dorde"},
      {"Łukasz", "lukasz"},
      {"O’Brien O‘Neil Hawaiʼi", "o'brien o'neil hawai'i"},
      {"Jean–Luc—Paul", "jean-luc-paul"},
      {"ＵＳＣ", "usc"},
      {"İpek", "ipek"},
      {" Eagles ", " eagles "},
      {"", ""},
  };
  for (const auto& [name, folded] : cases)
    EXPECT_EQ(fold_name(name), folded) << name;
}

// Two folders overlap when they are equal or one contains the other. Comparing plain text prefixes
// would wrongly put "/shoots/Games" inside "/shoots/Game"; comparing component by component does
// not. A trailing slash makes no difference, but a relative path never meets an absolute one here.
TEST(FolderPathsOverlap, WholeComponentsInAnyLetterCase) {
  struct Case {
    const char* a;
    const char* b;
    bool overlap;
  };
  const std::vector<Case> cases = {
      {"/shoots/Game", "/shoots/Game", true},
      {"/shoots/Game", "/shoots/game/Period 2", true},
      {"/shoots/GAME/Period 2", "/shoots/Game", true},
      {"/shoots", "/shoots/Game", true},
      {"/shoots/Game/", "/shoots/game", true},
      {"/Été/Match", "/été", true},
      {"/shoots/Games", "/shoots/Game", false},
      {"/shoots/Gamer/x", "/shoots/Game", false},
      {"/other/Game", "/shoots/Game", false},
      {"shoots/Game", "/shoots/Game", false},
  };
  for (const Case& c : cases) {
    // Checked in both directions, because either folder may be the outer one.
    EXPECT_EQ(folder_paths_overlap(c.a, c.b), c.overlap) << c.a << " | " << c.b;
    EXPECT_EQ(folder_paths_overlap(c.b, c.a), c.overlap) << c.b << " | " << c.a;
  }
}

// The vectors are summed and the sum is scaled to length 1, so {3, 4} with length 5 gives {0.6,
// 0.8}. There is no result when no direction can be had: no vectors, an empty or unequal length, a
// sum of zero, or a value that is not finite.
TEST(EmbeddingCentroid, TheUnitMeanOrNone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float half = static_cast<float>(1 / std::sqrt(2.0));
  struct Case {
    const char* name;
    std::vector<std::vector<float>> vectors;
    std::optional<std::vector<float>> want;
  };
  // The last case tells double sums from float sums: 3e38 + 3e38 is 6e38, beyond the largest float
  // of about 3.4e38, so a float sum would turn infinite and give no centroid.
  const std::vector<Case> cases = {
      {"empty list", {}, std::nullopt},
      {"empty first vector", {{}, {1, 0}}, std::nullopt},
      {"length mismatch", {{1, 0}, {1, 0, 0}}, std::nullopt},
      {"zero sum", {{1, 0}, {-1, 0}}, std::nullopt},
      {"not a number", {{nan, 1}}, std::nullopt},
      {"infinite", {{inf, 1}}, std::nullopt},
      {"one vector", {{3, 4}}, std::vector<float>{0.6f, 0.8f}},
      {"two axes", {{1, 0}, {0, 1}}, std::vector<float>{half, half}},
      {"sums in doubles", {{3e38f, 0}, {3e38f, 0}}, std::vector<float>{1, 0}},
  };
  for (const Case& c : cases) {
    const auto got = embedding_centroid(c.vectors);
    // These assertions stop the test before an absent or shorter result is read by index.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    ASSERT_EQ(got->size(), c.want->size()) << c.name;
    for (std::size_t i = 0; i < got->size(); ++i)
      EXPECT_FLOAT_EQ((*got)[i], (*c.want)[i]) << c.name << " [" << i << "]";
  }
}

// A library with a roster of four (Ada, Bea and two Zoes whose names share a
// key), a job in the folder /shoots/Game and earlier jobs to grow from.
class GrownRefs : public CommandDbTest {
protected:
  // Each roster code covers one way a caption can resolve. AD reaches Ada despite capitals and a
  // double space, NB has no subject, CC is marked as a common code, and ZP fits both Zoes because
  // their names share the key "zoe park". BE is "Someone Else" in the current roster but Bea in
  // the saved version, so it finds her only through a tag that carries the version id.
  GrownRefs()
      : CommandDbTest([](CommandTable& t) { processing::register_detect_job(t); }), lib(*h.app.db) {
    ada = lib.subject("Ada Lovelace", lib.team);
    bea = lib.subject("Bea Smith", lib.team);
    zoe = lib.subject("Zoë Park", lib.team);
    zoe2 = lib.subject("ZOE  PARK", lib.team);
    roster = lib.insert("INSERT INTO rosters (name) VALUES ('Firsts')");
    roster_row("AD", "ADA  LOVELACE");
    roster_row("NB", "Nobody Here");
    roster_row("CC", "Coach", true);
    roster_row("ZP", "Zoe Park");
    roster_row("BE", "Someone Else");
    version = lib.insert("INSERT INTO roster_versions (roster_id) VALUES (?1)", {roster});
    lib.insert("INSERT INTO roster_version_rows (version_id, shortcode, full_name) VALUES (?1, "
               "'BE', 'Bea Smith')",
               {version});
  }

  void roster_row(const std::string& code, const std::string& name, bool common = false) {
    lib.insert("INSERT INTO roster_rows (roster_id, shortcode, full_name, is_common_code) VALUES "
               "(?1, ?2, ?3, ?4)",
               {roster, code, name, common});
  }
  // The name also serves as external_id. A folder of nullopt is stored as null, which is not the
  // same case as an empty string.
  std::int64_t job(const std::string& name, const std::optional<std::string>& folder) {
    return lib.insert("INSERT INTO jobs (external_id, name, organization_id, source_folder) "
                      "VALUES (?1, ?1, ?2, ?3)",
                      {name, lib.org, folder});
  }
  // Without an id a null is bound and the database picks one. Tests pass ids only where the order
  // of the photos has to be known.
  std::int64_t photo(std::int64_t job_id, const std::string& path,
                     std::optional<std::int64_t> id = std::nullopt) {
    return lib.insert("INSERT INTO job_photos (id, job_id, file_path) VALUES (?1, ?2, ?3)",
                      {id, job_id, path});
  }
  // A photo file of the running job, its EXIF capture time date (none: no date).
  std::string photo_file(const std::string& name, const std::optional<std::string>& date) {
    // The trial takes the capture times of the running job from the photo files themselves, so
    // these photos must exist on disk. Without a date the file still has an EXIF block, only with
    // no date entries.
    const fs::path path = dir / name;
    fx::write(path, fx::exif_block({.orientation = 1,
                                    .exif_entries = date ? fx::date_entries(*date)
                                                         : std::vector<fx::ExifEntry>{}}));
    return path.string();
  }
  std::int64_t face(std::int64_t photo_id, const db::Blob& blob, double area = 0.04,
                    const std::optional<std::string>& ocr = std::nullopt,
                    const std::string& model = kModel) {
    // The area is turned into a square box: 0.04 gives sides of 0.2 and 0.09 gives 0.3. The blob
    // is stored as given, so this overload can also write an empty or malformed embedding, or one
    // of another model.
    const double side = std::sqrt(area);
    return lib.insert("INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                      "embedding, ocr_number, model_version) VALUES (?1, 0.1, 0.1, ?2, ?2, ?3, "
                      "?4, ?5)",
                      {photo_id, side, blob, ocr, model});
  }
  std::int64_t face(std::int64_t photo_id, const std::vector<float>& v, double area = 0.04,
                    const std::optional<std::string>& ocr = std::nullopt) {
    return face(photo_id, face::embedding_to_blob(v), area, ocr);
  }
  // A null time means a photo is on record as having no capture time, which differs from having no
  // row at all.
  void captured(std::int64_t photo_id, std::optional<std::int64_t> at) {
    lib.insert("INSERT INTO grown_ref_shadow_photos (photo_id, capture_at) VALUES (?1, ?2)",
               {photo_id, at});
  }
  void tag(const std::string& file, const std::string& code,
           const std::string& source = "quick_tag",
           std::optional<std::int64_t> version_id = std::nullopt,
           const std::string& kind = "csv_roster") {
    lib.insert("INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code, source, "
               "roster_version_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
               {file, kind, roster, code, source, version_id});
  }
  // One earlier photo of the file, captioned with code, captured a week before
  // the run, with a stored face.
  std::int64_t admissible(std::int64_t job_id, const std::string& file, const std::string& code,
                          const std::vector<float>& v) {
    // Gives the file all that the collecting step asks for except agreement with the headshot.
    // That depends on v, so a caller can still have the photo turned down by its face or by its
    // code.
    const std::int64_t p = photo(job_id, file);
    captured(p, seconds_of("2024:05:04 15:00:00"));
    tag(file, code);
    face(p, v);
    return p;
  }

  // Headshots: Ada on axis 0, Bea on 2, the Zoes on 3 and 4.
  std::vector<ReferenceEmbedding> headshots() const {
    // No two headshots share an axis, so their scores against each other are 0 and a unit face
    // scores against a person exactly its value on that person's axis. Axis 1 and those from 5 up
    // belong to nobody here and take up the rest of a vector's length.
    return {{101, ada, unit({{0, 1}})},
            {102, bea, unit({{2, 1}})},
            {103, zoe, unit({{3, 1}})},
            {104, zoe2, unit({{4, 1}})}};
  }
  GrownRefsTrialInput input(std::int64_t job_id) const {
    GrownRefsTrialInput in;
    in.job_id = job_id;
    in.model_version = kModel;
    in.headshot_references = headshots();
    in.jersey_numbers = {{ada, "7"}};
    // Scores below 0.25 come out as unmatched, from there to below 0.35 as auto, and from 0.35 as
    // auto_approved. The faces in the large test are placed on either side of these limits.
    in.auto_approve = 0.35f;
    in.match = 0.25f;
    return in;
  }
  // Runs the collecting step alone on a reader connection, with the same match limit as input().
  // No photo file is opened on this path, so the running job's capture times must be put in with
  // captured() first.
  GrownRefSources collect(std::int64_t job_id, std::vector<ReferenceEmbedding> refs) {
    return h.app.db->with_reader([&](db::Connection& c) {
      return processing::collect_grown_ref_sources(c, job_id, kModel, refs, 0.25f);
    });
  }
  GrownRefSources collect(std::int64_t job_id) { return collect(job_id, headshots()); }

  // The runs row's twelve counters in column order.
  std::vector<std::int64_t> runs_row(std::int64_t job_id) {
    // The select list must keep the order of counters() below, since the tests write the expected
    // values for both as plain lists of twelve numbers.
    auto w = h.app.db->writer();
    return db::query_row(
        w.conn(),
        "SELECT roster_subjects, run_days, sources_looked_at, captioned_photos, "
        "name_not_on_roster, no_capture_time, same_day, no_stored_face, headshots_disagree, "
        "admitted_faces, reference_count, subjects_with_reference FROM grown_ref_shadow_runs "
        "WHERE job_id = ?1",
        {job_id}, [](const db::Row& r) {
          std::vector<std::int64_t> out;
          for (int i = 0; i < 12; ++i)
            out.push_back(r.get<std::int64_t>(i));
          return out;
        });
  }
  static std::vector<std::int64_t> counters(const GrownRefSources& s) {
    return {std::int64_t(s.roster_subjects),    std::int64_t(s.run_days),
            std::int64_t(s.sources_looked_at),  std::int64_t(s.captioned_photos),
            std::int64_t(s.name_not_on_roster), std::int64_t(s.no_capture_time),
            std::int64_t(s.same_day),           std::int64_t(s.no_stored_face),
            std::int64_t(s.headshots_disagree), std::int64_t(s.admitted_faces),
            std::int64_t(s.reference_count),    std::int64_t(s.subjects_with_reference)};
  }

  Library lib;
  std::int64_t ada = 0, bea = 0, zoe = 0, zoe2 = 0, roster = 0, version = 0;
};

// Sixteen earlier files each meet one rule of the collecting step. Three are left out before any
// count: h with two codes, i with a subject tag besides its code, and j with an imported caption.
// The other thirteen split into 3 names not on the roster, 1 without a time, 1 from the same day,
// 2 without a usable face, 2 that disagree with the headshots and 4 admitted.
TEST_F(GrownRefs, TheTrialGrowsFromCaptionedFilesAndDecidesEveryFaceTwice) {
  // Two jobs share one folder, which must count as a single source. The reference grown from it is
  // filed under the newer job.
  const std::int64_t older = job("Earlier, first pass", "/shoots/Earlier");
  const std::int64_t earlier = job("Earlier", "/shoots/Earlier");
  const std::int64_t later = job("Later", "/shoots/Later");
  const std::int64_t game = job("Game", "/shoots/Game");

  // The running job: three faces with model-version embeddings, a jersey-only
  // row and a face of another model, none of which the trial may change.
  const std::int64_t p1 = photo(game, photo_file("p1.tif", kRunDay));
  const std::int64_t p2 = photo(game, photo_file("p2.tif", "2024:05:11 16:30:00"));
  const std::int64_t f1 = face(p1, unit({{0, 0.1f}, {1, 1}}));
  // The live match names Bea on purpose, against what the embedding says. The trial has to log it
  // as it stands, reach its own decision from the vector, and leave this row alone.
  lib.insert("UPDATE face_detections SET matched_subject_id = ?1, match_confidence = 0.3, "
             "match_source = 'auto' WHERE id = ?2",
             {bea, f1});
  const std::int64_t f2 = face(p2, unit({{2, 1}}));
  // The squares 0.0784 and 0.9216 add up to 1, so the face scores exactly 0.28 against Ada. The
  // number read from it is her jersey number, which raises the score.
  const std::int64_t f3 = face(p2, unit({{0, 0.28f}, {7, 0.96f}}), 0.04, "7");
  face(p1, db::Blob{}, 0.04, "12");
  face(p1, face::embedding_to_blob(unit({{0, 1}})), 0.04, std::nullopt, "older_model");

  // The earlier folder. a1 is in both earlier jobs; only the older job's photo
  // of it has faces, and the larger one counts.
  const std::vector<float> ada_like = unit({{0, 0.6f}, {1, 0.8f}});
  // The capture time is stored for photo 13 and the faces for photo 12, so the file is admitted
  // only if both of its photos are looked at. Photo 12, which supplied the face, is the one the
  // reference must list.
  const std::int64_t a1_new = photo(earlier, "/shoots/Earlier/a1.jpg", 13);
  const std::int64_t a1_old = photo(older, "/shoots/Earlier/a1.jpg", 12);
  captured(a1_new, seconds_of("2024:05:04 15:00:00"));
  face(a1_old, ada_like, 0.09);
  // This smaller face is Bea's. If it were chosen instead of the larger one, the file would
  // disagree with Ada's caption and be lost.
  face(a1_old, unit({{2, 1}}), 0.01);
  tag("/shoots/Earlier/a1.jpg", "AD");
  const std::int64_t a2 = photo(earlier, "/shoots/Earlier/a2.jpg", 40);
  const std::int64_t a3 = photo(earlier, "/shoots/Earlier/a3.jpg", 41);
  // Captions from these two sources count just as quick_tag ones do, unlike the iptc_import of j
  // further down.
  for (auto [p, source] : {std::pair{a2, "user"}, std::pair{a3, "voice_memo"}}) {
    captured(p, seconds_of("2024:05:04 15:00:00"));
    face(p, ada_like);
    tag(p == a2 ? "/shoots/Earlier/a2.jpg" : "/shoots/Earlier/a3.jpg", "AD", source);
  }
  // Neither caption leads to a subject, so a face that fits Ada is of no use: the caption is
  // settled before the face is looked at.
  admissible(earlier, "/shoots/Earlier/b.jpg", "NB", ada_like);
  admissible(earlier, "/shoots/Earlier/c.jpg", "CC", ada_like);
  const std::int64_t d = photo(earlier, "/shoots/Earlier/d.jpg");
  captured(d, std::nullopt);
  tag("/shoots/Earlier/d.jpg", "AD");
  face(d, ada_like);
  const std::int64_t e = photo(earlier, "/shoots/Earlier/e.jpg");
  // Seven hours before the run but on the same day. It is turned down because whole days are
  // compared, not moments.
  captured(e, seconds_of("2024:05:11 08:00:00"));
  tag("/shoots/Earlier/e.jpg", "AD");
  face(e, ada_like);
  const std::int64_t f = photo(earlier, "/shoots/Earlier/f.jpg");
  captured(f, seconds_of("2024:05:04 15:00:00"));
  tag("/shoots/Earlier/f.jpg", "AD");
  // Three bytes cannot hold a vector of floats, so f_bad counts as having no stored face, just
  // like f, which has no face row at all.
  const std::int64_t f_bad = photo(earlier, "/shoots/Earlier/f_bad.jpg");
  captured(f_bad, seconds_of("2024:05:04 15:00:00"));
  tag("/shoots/Earlier/f_bad.jpg", "AD");
  face(f_bad, db::Blob{1, 2, 3});
  // Both captions say Ada. The face in g is Bea's, while g_weak is nearest to Ada but scores only
  // 0.2 / sqrt(1.04), about 0.196, which is under the match limit of 0.25.
  admissible(earlier, "/shoots/Earlier/g.jpg", "AD", unit({{2, 1}}));
  admissible(earlier, "/shoots/Earlier/g_weak.jpg", "AD", unit({{0, 0.2f}, {5, 1}}));
  admissible(earlier, "/shoots/Earlier/h_two_codes.jpg", "AD", ada_like);
  tag("/shoots/Earlier/h_two_codes.jpg", "BE");
  admissible(earlier, "/shoots/Earlier/i_matched.jpg", "AD", ada_like);
  lib.insert("INSERT INTO photo_iptc_tags (file_path, tag_kind, subject_id) VALUES "
             "('/shoots/Earlier/i_matched.jpg', 'tagwise_subject', ?1)",
             {ada});
  const std::int64_t j = photo(earlier, "/shoots/Earlier/j_imported.jpg");
  captured(j, seconds_of("2024:05:04 15:00:00"));
  tag("/shoots/Earlier/j_imported.jpg", "AD", "iptc_import");
  face(j, ada_like);
  // The face is exactly Zoë's headshot, but the name belongs to two subjects. The trial does not
  // let the face choose between them and counts the name as not on the roster.
  admissible(earlier, "/shoots/Earlier/k.jpg", "ZP", unit({{3, 1}}));
  // Scores about 0.9 against Bea's headshot: enough to be admitted, but below the 1.0 that f2 gets
  // from the headshot itself.
  const std::vector<float> bea_like = unit({{2, 0.9f}, {6, 0.436f}});
  // Bea's caption names her only in the roster version, in a newer folder
  // whose reference therefore comes first.
  const std::int64_t l = photo(later, "/shoots/Later/l.jpg");
  captured(l, seconds_of("2024:05:03 15:00:00"));
  tag("/shoots/Later/l.jpg", "BE", "quick_tag", version);
  face(l, bea_like);

  // Must exist before the trial runs, or the summary line would be missed.
  testing::LogCapture log;
  processing::grown_refs_trial(h.app, input(game));

  EXPECT_EQ(runs_row(game), (std::vector<std::int64_t>{4, 1, 2, 13, 3, 1, 1, 2, 2, 4, 2, 2}));
  EXPECT_TRUE(log.contains(
      "detect_job " + std::to_string(game) +
      ": grown-refs trial — 2 reference(s) for 2 of 4 subject(s) from 2 earlier folder(s) (faces "
      "3, run capture days 1, captioned photos 13, admitted 4, name not on roster 3, no capture "
      "time 1, same day 1, no stored face 2, headshots disagree 2)"))
      << log.text();

  // Each photo of the run keeps its capture time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM grown_ref_shadow_photos WHERE photo_id = ?1 AND "
                  "capture_at = ?2",
                  {p1, seconds_of(kRunDay)}),
            1);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM grown_ref_shadow_photos WHERE photo_id IN (?1, ?2)", {p1, p2}),
      2);

  {
    // The inner scope ends this writer handle before the next block takes one of its own.
    auto w = h.app.db->writer();
    const auto refs = db::query_list(
        w.conn(),
        "SELECT subject_id, source_job_id, faces, source_photo_ids FROM grown_ref_shadow_refs "
        "WHERE job_id = ?1 ORDER BY id",
        {game}, [](const db::Row& r) {
          return std::tuple{r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<std::int64_t>(2),
                            r.get<std::string>(3)};
        });
    ASSERT_EQ(refs.size(), 2u);
    // References come out by folder, newest first, so Bea's from Later stands ahead of Ada's.
    // Ada's three files are merged into one reference that lists their photo ids in rising order.
    EXPECT_EQ(refs[0], std::tuple(bea, later, std::int64_t{1}, "[" + std::to_string(l) + "]"));
    EXPECT_EQ(refs[1], std::tuple(ada, earlier, std::int64_t{3}, std::string("[12,40,41]")));
  }

  struct LogRow {
    std::int64_t photo, detection;
    std::optional<std::int64_t> live_subject;
    std::optional<double> live_score;
    std::string live_source;
    std::optional<std::int64_t> hs_subject;
    std::optional<double> hs_score;
    std::optional<std::string> hs_source;
    std::optional<std::int64_t> grown_subject;
    std::optional<double> grown_score;
    std::optional<std::string> grown_source;
    std::optional<std::int64_t> grown_ref_job;
  };
  std::vector<LogRow> rows;
  {
    auto w = h.app.db->writer();
    rows = db::query_list(
        w.conn(),
        "SELECT photo_id, detection_id, live_subject_id, live_score, live_source, hs_subject_id, "
        "hs_score, hs_source, grown_subject_id, grown_score, grown_source, grown_ref_job_id FROM "
        "grown_ref_shadow_log WHERE job_id = ?1 ORDER BY id",
        {game}, [](const db::Row& r) {
          return LogRow{r.get<std::int64_t>(0),
                        r.get<std::int64_t>(1),
                        r.get<std::optional<std::int64_t>>(2),
                        r.get<std::optional<double>>(3),
                        r.get<std::string>(4),
                        r.get<std::optional<std::int64_t>>(5),
                        r.get<std::optional<double>>(6),
                        r.get<std::optional<std::string>>(7),
                        r.get<std::optional<std::int64_t>>(8),
                        r.get<std::optional<double>>(9),
                        r.get<std::optional<std::string>>(10),
                        r.get<std::optional<std::int64_t>>(11)};
        });
  }
  // The jersey-only row and the face of the other model get no log row, which leaves f1, f2 and f3
  // in order of insertion. Stopping here on a wrong count keeps the indexing below within bounds.
  ASSERT_EQ(rows.size(), 3u);
  // f1: barely Ada by her headshot, clearly Ada by the grown reference.
  EXPECT_EQ(rows[0].photo, p1);
  EXPECT_EQ(rows[0].detection, f1);
  EXPECT_EQ(rows[0].live_subject, bea);
  EXPECT_NEAR(*rows[0].live_score, 0.3, 1e-9);
  EXPECT_EQ(rows[0].live_source, "auto");
  // The nearest subject is logged even when the score is too low to match, so a subject together
  // with the source "unmatched" is a valid pair.
  EXPECT_EQ(rows[0].hs_subject, ada);
  EXPECT_NEAR(*rows[0].hs_score, 0.1 / std::sqrt(1.01), 1e-5);
  EXPECT_EQ(rows[0].hs_source, "unmatched");
  EXPECT_EQ(rows[0].grown_subject, ada);
  // The dot product of f1 and the grown reference is 0.1 * 0.6 + 1 * 0.8 = 0.86 before f1 is
  // scaled. Divided by sqrt(1.01) that is about 0.856, far above the 0.35 needed for
  // auto_approved.
  EXPECT_NEAR(*rows[0].grown_score, 0.86 / std::sqrt(1.01), 1e-5);
  EXPECT_EQ(rows[0].grown_source, "auto_approved");
  EXPECT_EQ(rows[0].grown_ref_job, earlier);
  // f2: Bea's headshot beats her grown reference, so no grown job backs it.
  EXPECT_EQ(rows[1].detection, f2);
  EXPECT_EQ(rows[1].live_source, "auto");
  EXPECT_EQ(rows[1].hs_subject, bea);
  EXPECT_EQ(rows[1].hs_source, "auto_approved");
  EXPECT_EQ(rows[1].grown_subject, bea);
  EXPECT_NEAR(*rows[1].grown_score, 1.0, 1e-6);
  // A job is named here only when a grown reference gave the best score. Hers reaches about 0.9
  // and the headshot 1.0, so the column stays null although she has a grown reference.
  EXPECT_EQ(rows[1].grown_ref_job, std::nullopt);
  // f3: Ada's jersey lifts it to just under auto in both decisions.
  EXPECT_EQ(rows[2].detection, f3);
  EXPECT_EQ(rows[2].hs_subject, ada);
  // The jersey number lifts 0.28 but stops 0.001 short of the 0.35 limit, so the number alone does
  // not turn this match into an approved one.
  EXPECT_NEAR(*rows[2].hs_score, 0.349, 1e-6);
  EXPECT_EQ(rows[2].hs_source, "auto");
  EXPECT_EQ(rows[2].grown_source, "auto");

  // The job's own rows are untouched.
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE id = ?1 AND matched_subject_id = ?2 "
                  "AND match_source = 'auto'",
                  {f1, bea}),
            1);
}

// Growing needs both a capture day and a folder for the running job. When either is missing, no
// source is looked at, but the run is still recorded and each face still gets its headshot
// decision.
TEST_F(GrownRefs, WithoutCaptureTimesOrAFolderNothingIsGrown) {
  const std::int64_t earlier = job("Earlier", "/shoots/Earlier");
  // A photo that would be admitted is present, so the zeros below come from the missing time or
  // folder and not from an empty library.
  admissible(earlier, "/shoots/Earlier/a.jpg", "AD", unit({{0, 0.6f}, {1, 0.8f}}));
  struct Case {
    const char* name;
    std::optional<std::string> folder;
    std::optional<std::string> date;
  };
  const std::vector<Case> cases = {
      {"no capture times", "/shoots/Game", std::nullopt},
      {"no folder", std::nullopt, kRunDay},
      {"empty folder", "", kRunDay},
  };
  for (const Case& c : cases) {
    const std::int64_t game = job(c.name, c.folder);
    const std::int64_t p = photo(game, photo_file(std::string(c.name) + ".tif", c.date));
    face(p, unit({{0, 0.1f}, {1, 1}}));
    face(p, unit({{2, 1}}));
    processing::grown_refs_trial(h.app, input(game));
    // Only the roster size is filled. Run days stay 0 even in the two cases where the photo does
    // have a date.
    EXPECT_EQ(runs_row(game), (std::vector<std::int64_t>{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
        << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM grown_ref_shadow_refs WHERE job_id = ?1", {game}), 0)
        << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM grown_ref_shadow_log WHERE job_id = ?1 AND "
                    "hs_source IS NOT NULL AND grown_subject_id IS NULL AND grown_score IS NULL "
                    "AND grown_source IS NULL AND grown_ref_job_id IS NULL",
                    {game}),
              2)
        << c.name;
    // The comparison uses IS because the expected time may be null, and "= NULL" would match no
    // row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM grown_ref_shadow_photos WHERE photo_id = ?1 AND "
                    "capture_at IS ?2",
                    {p, c.date ? std::optional(seconds_of(kRunDay)) : std::nullopt}),
              1)
        << c.name;
  }
}

// A folder that overlaps the job's own may hold the same shoot, so its captions must not feed the
// trial. Only /shoots/Games is a separate folder; the other four are equal apart from letter case
// or a slash, lie inside it, or contain it.
TEST_F(GrownRefs, FoldersInsideOrAroundTheJobsOwnAreSkippedUncounted) {
  const std::vector<float> ada_like = unit({{0, 0.6f}, {1, 0.8f}});
  std::int64_t sibling = 0;
  for (const char* folder :
       {"/shoots/Games", "/shoots/game", "/shoots/Game/Period 2", "/SHOOTS", "/shoots/GAME/"}) {
    const std::int64_t earlier = job(folder, folder);
    // The first folder in the list is the only one expected to count, so its job id is kept for
    // the last check.
    if (sibling == 0) sibling = earlier;
    admissible(earlier, std::string(folder) + "/x.jpg", "AD", ada_like);
  }
  const std::int64_t game = job("Game", "/shoots/Game");
  captured(photo(game, "/shoots/Game/p.jpg"), seconds_of(kRunDay));

  const GrownRefSources sources = collect(game);
  // One folder looked at, one photo captioned and one face admitted: the four skipped folders show
  // up in no counter.
  EXPECT_EQ(counters(sources), (std::vector<std::int64_t>{4, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1}));
  ASSERT_EQ(sources.references.size(), 1u);
  EXPECT_EQ(sources.references[0].source_job_id, sibling);
}

// Two limits are told apart: at most ten grown references for a subject, and at most sixty folders
// in one walk.
TEST_F(GrownRefs, ASubjectStopsAtTenGrownReferencesAndTheWalkAtSixtyFolders) {
  const std::vector<float> ada_like = unit({{0, 0.6f}, {1, 0.8f}});
  for (int i = 0; i < 11; ++i) {
    const std::string folder = "/shoots/Week " + std::to_string(i);
    admissible(job(folder, folder), folder + "/x.jpg", "AD", ada_like);
  }
  // Created after the weeks, so these folders are newer and use up 55 of the 60 places before any
  // week is reached.
  for (int i = 0; i < 55; ++i) {
    const std::string folder = "/shoots/Empty " + std::to_string(i);
    job(folder, folder);
  }
  const std::int64_t game = job("Game", "/shoots/Game");
  captured(photo(game, "/shoots/Game/p.jpg"), seconds_of(kRunDay));

  // Folders come newest first: the 55 empty ones, then the eleven weeks.
  const std::vector<ReferenceEmbedding> everyone = headshots();
  const std::vector<ReferenceEmbedding> ada_alone(everyone.begin(), everyone.begin() + 1);
  const GrownRefSources capped = collect(game, everyone);
  // Five places are left for the weeks, so only five captioned photos are seen, each giving a
  // reference.
  EXPECT_EQ(counters(capped), (std::vector<std::int64_t>{4, 1, 60, 5, 0, 0, 0, 0, 0, 5, 5, 1}));

  // The insert helper runs any statement. Without the empty folders all eleven weeks fit within
  // the sixty.
  lib.insert("DELETE FROM jobs WHERE name LIKE '/shoots/Empty %'");
  const GrownRefSources full = collect(game, everyone);
  // The eleventh week's file is met but passed over without a counter.
  EXPECT_EQ(counters(full), (std::vector<std::int64_t>{4, 1, 11, 11, 0, 0, 0, 0, 0, 10, 10, 1}));
  // With Ada alone on the roster the walk ends once she has ten.
  EXPECT_EQ(counters(collect(game, ada_alone)),
            (std::vector<std::int64_t>{1, 1, 10, 10, 0, 0, 0, 0, 0, 10, 10, 1}));
}

TEST_F(GrownRefs, TheNameLookUpCoversRostersBeyondOneStatement) {
  // 900 roster subjects: their names come in three statements of at most 400,
  // and the captioned player is in the last one.
  std::vector<ReferenceEmbedding> refs = headshots();
  // The last player alone is on axis 10 and the others share axis 9, so the captioned face agrees
  // with just one headshot. The four subjects of the fixture and these 896 make 900, split into
  // 400, 400 and 100.
  for (int i = 0; i < 896; ++i)
    refs.push_back({1000 + i, lib.subject("Player " + std::to_string(i), lib.team),
                    unit({{i == 895 ? std::size_t{10} : std::size_t{9}, 1}})});
  roster_row("P9", "PLAYER 895");
  const std::int64_t earlier = job("Earlier", "/shoots/Earlier");
  admissible(earlier, "/shoots/Earlier/x.jpg", "P9", unit({{10, 1}}));
  const std::int64_t game = job("Game", "/shoots/Game");
  captured(photo(game, "/shoots/Game/p.jpg"), seconds_of(kRunDay));
  const GrownRefSources sources = collect(game, refs);
  EXPECT_EQ(counters(sources), (std::vector<std::int64_t>{900, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1}));
  ASSERT_EQ(sources.references.size(), 1u);
  EXPECT_EQ(sources.references[0].subject_id, refs.back().subject_id);
}

// The first run leaves one log row. The face added after it would make a completed second run
// write two, so a count still at 1 shows that the old rows were kept.
TEST_F(GrownRefs, AStoppedOrFailedRunLeavesThePreviousRowsAlone) {
  const std::int64_t game = job("Game", "/shoots/Game");
  const std::int64_t p = photo(game, photo_file("p.tif", kRunDay));
  face(p, unit({{0, 1}}));
  processing::grown_refs_trial(h.app, input(game));
  ASSERT_EQ(count("SELECT COUNT(*) FROM grown_ref_shadow_log WHERE job_id = ?1", {game}), 1);
  face(p, unit({{2, 1}}));

  {
    // A database error ends the trial; its transaction is rolled back.
    testing::LogCapture log;
    // Without this table the trial cannot write its run row. The error must not reach the caller:
    // it ends up in the log, and any change to the log rows is undone.
    lib.insert("DROP TABLE grown_ref_shadow_runs");
    processing::grown_refs_trial(h.app, input(game));
    EXPECT_TRUE(log.contains("detect_job " + std::to_string(game) +
                             ": grown-refs trial skipped for this run: "))
        << log.text();
    EXPECT_EQ(count("SELECT COUNT(*) FROM grown_ref_shadow_log WHERE job_id = ?1", {game}), 1);
  }

  // Shutting down, the trial writes nothing more.
  lib.insert("DELETE FROM grown_ref_shadow_photos");
  h.app.shutdown.request_stop();
  processing::grown_refs_trial(h.app, input(game));
  // The table was emptied just before, so a single recorded capture time would show that the trial
  // had gone on after the stop request.
  EXPECT_EQ(count("SELECT COUNT(*) FROM grown_ref_shadow_photos"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM grown_ref_shadow_log WHERE job_id = ?1", {game}), 1);
}

// Only the exact values off, false and 0 switch the trial off. Matching respects letter case, so
// "OFF" leaves it on, as do an empty value and an absent row.
TEST_F(GrownRefs, TheSettingSwitchesTheTrialOffOnlyByName) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true}, {"off", false}, {"false", false}, {"0", false},
      {"true", true},       {"on", true},   {"OFF", true},    {"", true},
  };
  for (const auto& [value, on] : cases) {
    // Clears the value of the previous case, so that nullopt really means there is no row.
    lib.insert("DELETE FROM settings WHERE key = 'grown_refs_shadow_enabled'");
    if (value) lib.setting("grown_refs_shadow_enabled", *value);
    EXPECT_EQ(processing::grown_refs_enabled(h.app), on) << value.value_or("(absent)");
  }
  // A failed read counts as on, the same as a missing setting.
  lib.insert("DROP TABLE settings");
  EXPECT_TRUE(processing::grown_refs_enabled(h.app)) << "unreadable";
}

// The detection job over photos with capture times, with one earlier folder
// whose captioned photo carries the roster's own face.
class DetectJobTrial : public GrownRefs {
protected:
  // The engine and the setting must be in place before the command runs, and so must the earlier
  // job, since the trial follows the detection. A setting of nullopt writes no row and leaves the
  // trial at its default.
  void run_job(const std::optional<std::string>& setting) {
    models = blob_models();
    h.app.engine = blob_engine(*models);
    if (setting) lib.setting("grown_refs_shadow_enabled", *setting);
    const fs::path headshot = dir / "headshot.png";
    write_png(headshot, astronaut_with_faces({{13, 6}}));
    // The same blob serves as Ada's reference and as the face in the earlier photo, so caption and
    // headshot are bound to agree and the photo is admitted.
    const db::Blob blob = reference_of(*h.app.engine, headshot);
    lib.reference(ada, blob);

    const std::int64_t earlier = job("Earlier", "/shoots/Earlier");
    const std::int64_t old_photo = photo(earlier, "/shoots/Earlier/x.jpg");
    captured(old_photo, seconds_of("2024:05:04 15:00:00"));
    tag("/shoots/Earlier/x.jpg", "AD");
    face(old_photo, blob);

    game = job("Game", "/shoots/Game");
    // The trial's roster is made up of the subjects assigned to the job, here Ada alone, which is
    // why the first counter below is 1 and not 4.
    lib.assign(game, ada);
    const imaging::Rgb8Image image = astronaut_with_faces({{13, 6}});
    const fs::path shot = dir / "shot.png";
    // The capture time is embedded in the picture itself, because this run reads it from the file.
    fx::write(shot, fx::png(image.width, image.height, 3, 8, image.pixels,
                            fx::exif_block(
                                {.orientation = 1, .exif_entries = fx::date_entries(kRunDay)})));
    shot_id = photo(game, shot.string());
    ok("processing_detect_job", {{"jobId", game}});
    // The trial is owned work of the task pool: stopping it waits for the trial.
    h.app.tasks.stop();
  }

  // A member and not a local of run_job, so the folder of model files outlives that call.
  std::unique_ptr<testing::ModelsFolder> models;
  std::int64_t game = 0, shot_id = 0;
};

TEST_F(DetectJobTrial, AFinishedJobFillsTheFourShadowTables) {
  run_job(std::nullopt);
  EXPECT_EQ(runs_row(game), (std::vector<std::int64_t>{1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM grown_ref_shadow_photos WHERE photo_id = ?1 AND "
                  "capture_at = ?2",
                  {shot_id, seconds_of(kRunDay)}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM grown_ref_shadow_refs WHERE job_id = ?1 AND "
                  "subject_id = ?2 AND faces = 1",
                  {game, ada}),
            1);
  // The number of faces the engine finds is not fixed here. It is counted and then compared with
  // the log, which must hold one row for each, with Ada in both decisions.
  const std::int64_t faces =
      count("SELECT COUNT(*) FROM face_detections WHERE photo_id = ?1 AND model_version = ?2",
            {shot_id, kModel});
  // With no faces at all, the comparison below would hold as 0 against 0 and prove nothing.
  ASSERT_GT(faces, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM grown_ref_shadow_log WHERE job_id = ?1 AND "
                  "hs_subject_id = ?2 AND grown_subject_id = ?2",
                  {game, ada}),
            faces);
}

TEST_F(DetectJobTrial, SwitchedOffTheJobStartsNoTrial) {
  run_job("off");
  // Limited to the new photo, because the setup itself wrote a capture time for the earlier one.
  // The other three tables are written only by the trial, so they must be entirely empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM grown_ref_shadow_photos WHERE photo_id = ?1", {shot_id}),
            0);
  for (const char* table :
       {"grown_ref_shadow_runs", "grown_ref_shadow_refs", "grown_ref_shadow_log"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

} // namespace
} // namespace lumora::detect_test
