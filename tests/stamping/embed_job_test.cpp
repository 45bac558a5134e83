// Stamping a job's matched names into its photos, through the dispatcher, with
// the real ExifTool on photos made here.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/people/people.hpp"
#include "commands/processing/review.hpp"
#include "dng_fixture.hpp"
#include "lib/catalog_refresh.hpp"
#include "platform/child_process.hpp"
#include "preview_fixtures.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "write_support.hpp"

namespace lumora::stamping_test {
namespace {

namespace fs = std::filesystem;
using exif::testing::read_tags;

// The four fields cover each way a value is built. UserComment needs the subject's stamp value,
// Keywords and PersonInImage become lists, and Caption-Abstract becomes one text with the joiner
// "; " between people. The commas in the Keywords template separate keywords, so "{person_name},
// {team}, {organization}" gives Ann Lee three of them.
constexpr std::string_view kCaptionSet =
    R"({"version":1,"joiner":"; ","fields":[)"
    R"({"target":"UserComment","template":"{event_id}","enabled":true},)"
    R"({"target":"Keywords","template":"{person_name}, {team}, {organization}","enabled":true},)"
    R"({"target":"Caption-Abstract","template":"{person_name} - {team} - {shoot_date}","enabled":true},)"
    R"({"target":"PersonInImage","template":"{person_name}","enabled":true}]})";

// The items of a list tag as ExifTool answers it (a lone item comes as a string).
std::vector<std::string> items(const json& tags, const std::string& tag) {
  // An absent tag gives an empty list, so a comparison fails with readable output. The check has
  // to come first because operator[] on a const json must not be given a missing key.
  std::vector<std::string> out;
  if (!tags.contains(tag)) return out;
  const auto& v = tags[tag];
  if (v.is_array()) {
    for (const auto& i : v)
      out.push_back(i.is_string() ? i.get<std::string>() : i.dump());
  } else {
    // ExifTool's JSON prints number-like values as numbers, so a lone keyword 2026 is turned back
    // into the text "2026".
    out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
  }
  return out;
}

// The command's answer without warnings.
json answer(int total, int embedded, int errored, int cleared = 0) {
  // Skipped and warned are fixed at 0 and the warnings at an empty list, so comparing against this
  // also asserts that the run warned about nothing. A test that expects warnings has to check the
  // fields one by one.
  return json{
      {"total", total},     {"embedded", embedded}, {"errored", errored},       {"skipped", 0},
      {"cleared", cleared}, {"warned", 0},          {"warnings", json::array()}};
}

// A missing tag and a non-string value both read as "", so this cannot show that a tag is absent.
// Tests for absence use contains().
std::string text(const json& tags, const std::string& tag) {
  return tags.contains(tag) && tags[tag].is_string() ? tags[tag].get<std::string>() : "";
}

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits. If
// stat fails, the zeroed struct makes the result 0 after the failure is reported.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Fixture with one seeded job. The helpers put photos, links and faces straight into the database,
// while the behaviour under test runs as commands through ok(), err() or h.start(). Results are
// then read from three places: the database row, the recorded progress events and the tags in the
// files themselves.
class EmbedJob : public lumora::testing::CommandDbTest {
protected:
  EmbedJob()
      : CommandDbTest([](CommandTable& t) {
          register_processing_review(t);
          people::register_subjects(t);
          processing::register_job_photos(t);
        }) {
    // The ids are not returned, so the tests rely on insertion order in an empty database:
    // organization 1, job 1, Ann Lee as subject 1 and bo Park as subject 2. Only Ann has an
    // assignment, so {event_id} is "E-1" for her and empty for Bo. A subject added by a test
    // becomes number 3.
    sql("INSERT INTO organizations (name) VALUES ('North High');"
        "INSERT INTO categories (organization_id, name) VALUES (1, 'Soccer');"
        "INSERT INTO jobs (external_id, name, organization_id, shoot_date) "
        "VALUES ('RU-FALL26', 'Fall Soccer', 1, '2026-09-14');"
        "INSERT INTO subjects (external_id, display_name, organization_id, team_or_group, "
        "category_id) VALUES ('P-1', 'Ann Lee', 1, 'Blue', 1), ('P-2', 'bo Park', 1, 'Red', NULL);"
        "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'E-1');");
    // This must follow the inserts, because the UPDATE matches no row until job 1 exists.
    set_job_templates(std::string(kCaptionSet));
  }
  // The refresher is set outside the fixture and the tests' lambdas capture locals by reference.
  // Left in place, it could be called in a later test after those locals are gone.
  ~EmbedJob() override { set_catalog_refresher({}); }

  void sql(const std::string& script) { h.app.db->writer()->exec_script(script); }
  // The set is bound as a parameter, so its quotes need no escaping, and it is stored without
  // being parsed. That lets a test store malformed JSON such as "{".
  void set_job_templates(const std::string& set) {
    auto w = h.app.db->writer();
    db::execute(w.conn(), "UPDATE jobs SET stamp_templates = ?1 WHERE id = 1", {set});
  }
  // A job photo with these subjects (ids).
  std::int64_t photo(const fs::path& path, const std::vector<int>& subjects) {
    // The status is 'matched' from the start because that is what makes a run pick the photo up.
    // The path need not exist on disk, which some tests use.
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO job_photos (job_id, file_path, status) VALUES (1, ?1, 'matched')",
                {path.native()});
    // The id has to be read before the loop, since each insert into photo_subjects replaces the
    // last rowid.
    std::int64_t id = w->last_insert_rowid();
    for (int s : subjects)
      db::execute(w.conn(),
                  "INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (?1, ?2, "
                  "'auto_approved')",
                  {id, std::int64_t{s}});
    return id;
  }
  // The optionals keep SQL NULL apart from an empty text, so a test can tell "nothing recorded"
  // from "recorded as empty".
  struct PhotoRow {
    std::string status;
    std::optional<std::string> error_message;
    std::optional<std::string> stamped_values;
  };
  // The query result is dereferenced unchecked, so the id must be one that photo() returned. The
  // column numbers follow the order in the SELECT.
  PhotoRow row(std::int64_t id) {
    auto w = h.app.db->writer();
    return *db::query_one(
        w.conn(), "SELECT status, error_message, stamped_values FROM job_photos WHERE id = ?1",
        {id}, [](const db::Row& r) {
          return PhotoRow{r.get<std::string>(0), r.get<std::optional<std::string>>(1),
                          r.get<std::optional<std::string>>(2)};
        });
  }
  // The events of all runs in the test so far are returned, in order. Tests that count them
  // therefore call this before starting another run.
  std::vector<json> progress() {
    std::vector<json> out;
    for (const auto& [name, payload] : h.sink->events())
      if (name == "processing-progress") out.push_back(payload);
    return out;
  }

  // Four photos: two JPEGs, a RAW file without a sidecar and one whose sidecar
  // another program made.
  void make_photos() {
    a = home / "a.jpg";
    b = home / "b.jpg";
    c = home / "c.dng";
    d = home / "d.dng";
    exif::testing::write_camera_jpeg(a);
    exif::testing::write_camera_jpeg(b);
    lumora::testing::write_dng(c, 8, 6, 1);
    lumora::testing::write_dng(d, 8, 6, 1);
    // The sidecar shares the stem of d.dng and holds nothing but a rating. A run that replaced the
    // file instead of editing it would lose that rating, which expect_stamped() checks.
    lumora::testing::write_file(
        home / "d.xmp", "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                        "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
                        "xmp:Rating='3'/></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>");
    // The mix matters: a and c carry both people, b only Bo, who has no stamp value, and d only
    // Ann.
    pa = photo(a, {1, 2});
    pb = photo(b, {2});
    pc = photo(c, {1, 2});
    pd = photo(d, {1});
    // The row is 'matched' but e.jpg is not created on disk. If a run took it, the total would be
    // 5 and the missing file would add an error.
    photo(home / "e.jpg", {}); // no subjects: not stamped
  }

  // What the readers of each file see.
  void expect_stamped() {
    // One keyword per value, the organization both share once.
    const std::vector<std::string> both_keywords = {"Ann Lee", "Blue", "North High", "bo Park",
                                                    "Red"};
    // PersonInImage holds one entry per person, in the order of the subjects, where the caption
    // below joins the same people into one text.
    const std::vector<std::string> both = {"Ann Lee", "bo Park"};
    // The template is filled once per person and the results are joined with "; ". The stored date
    // 2026-09-14 comes out as 09/14/2026.
    const std::string both_caption = "Ann Lee - Blue - 09/14/2026; bo Park - Red - 09/14/2026";

    // One target can land in two places: Keywords in IPTC and in XMP-dc:Subject, Caption-Abstract
    // in IPTC and in XMP-dc:Description. Both are read so that the copies cannot drift apart.
    auto jpeg =
        read_tags(a, {"IPTC:Keywords", "XMP-dc:Subject", "XMP-iptcExt:PersonInImage",
                      "ExifIFD:UserComment", "IPTC:Caption-Abstract", "XMP-dc:Description"});
    EXPECT_EQ(items(jpeg, "IPTC:Keywords"), both_keywords) << jpeg.dump();
    EXPECT_EQ(items(jpeg, "XMP-dc:Subject"), both_keywords);
    EXPECT_EQ(items(jpeg, "XMP-iptcExt:PersonInImage"), both);
    // Bo contributes an empty value, and it is left out before joining: the result is "E-1", not
    // "E-1; ".
    EXPECT_EQ(text(jpeg, "ExifIFD:UserComment"), "E-1");
    EXPECT_EQ(text(jpeg, "IPTC:Caption-Abstract"), both_caption);
    EXPECT_EQ(text(jpeg, "XMP-dc:Description"), both_caption);
    // Readers that check the IPTC digest take the new IPTC as current.
    auto digest = read_tags(a, {"Photoshop:IPTCDigest", "File:CurrentIPTCDigest"});
    // text() returns "" for a missing tag, so without this check two absent digests would pass the
    // comparison that follows.
    EXPECT_FALSE(text(digest, "Photoshop:IPTCDigest").empty()) << digest.dump();
    EXPECT_EQ(text(digest, "Photoshop:IPTCDigest"), text(digest, "File:CurrentIPTCDigest"));

    // b.jpg: only Bo, who has no assignment, so no user comment.
    auto single =
        read_tags(b, {"IPTC:Keywords", "XMP-iptcExt:PersonInImage", "ExifIFD:UserComment"});
    // With Bo alone, the organization comes from his own values and so stands last. With both
    // people it stood third, because Ann supplied it first.
    EXPECT_EQ(items(single, "IPTC:Keywords"),
              (std::vector<std::string>{"bo Park", "Red", "North High"}));
    EXPECT_EQ(items(single, "XMP-iptcExt:PersonInImage"), std::vector<std::string>{"bo Park"});
    // A field that resolves to nothing must leave the tag out, not write it empty.
    EXPECT_FALSE(single.contains("ExifIFD:UserComment")) << single.dump();

    const std::vector<std::string> sidecar_tags = {"XMP-dc:Subject", "XMP-iptcExt:PersonInImage",
                                                   "XMP-exif:UserComment", "XMP-dc:Description",
                                                   "XMP-xmp:Rating"};
    // No c.xmp existed before the run, so reading it here proves that the sidecar was created. In
    // a sidecar the user comment sits in XMP-exif, not in ExifIFD as in the JPEG.
    auto new_sidecar = read_tags(home / "c.xmp", sidecar_tags);
    EXPECT_EQ(items(new_sidecar, "XMP-dc:Subject"), both_keywords) << new_sidecar.dump();
    EXPECT_EQ(items(new_sidecar, "XMP-iptcExt:PersonInImage"), both);
    EXPECT_EQ(text(new_sidecar, "XMP-exif:UserComment"), "E-1");
    EXPECT_EQ(text(new_sidecar, "XMP-dc:Description"), both_caption);

    auto kept_sidecar = read_tags(home / "d.xmp", sidecar_tags);
    EXPECT_EQ(items(kept_sidecar, "XMP-dc:Subject"),
              (std::vector<std::string>{"Ann Lee", "Blue", "North High"}))
        << kept_sidecar.dump();
    EXPECT_EQ(items(kept_sidecar, "XMP-iptcExt:PersonInImage"),
              std::vector<std::string>{"Ann Lee"});
    // The default of null makes a lost rating fail the comparison instead of throwing.
    EXPECT_EQ(kept_sidecar.value("XMP-xmp:Rating", json()), json(3)); // the other program's value
  }

  // A face of the photo matched to the subject, as the detection job leaves it.
  std::int64_t face(std::int64_t photo_id, int subject) {
    // photo() has to link the same subject first; this adds the detection, whose id
    // processing_reject_face takes. The two rows together are the state that rejecting a face
    // starts from.
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
                "matched_subject_id, match_confidence, match_source) VALUES (?1, 0.1, 0.1, 0.2, "
                "0.2, x'00', ?2, 0.9, 'auto_approved')",
                {photo_id, std::int64_t{subject}});
    return w->last_insert_rowid();
  }
  std::int64_t matched_count() {
    // The count is asked of the command instead of SQL, so the tests hold the number that callers
    // are given.
    return ok("processing_status_counts", {{"jobId", 1}})["matched"].get<std::int64_t>();
  }

  lumora::testing::TempHome home;
  fs::path a, b, c, d;
  // SQLite's automatic row ids start at 1, so 0 marks a photo the test has not made.
  std::int64_t pa = 0, pb = 0, pc = 0, pd = 0;
};

// Covers a complete run, an idle second run and a repeat over photos that are already stamped. The
// repeat matters because list tags could gain duplicates if values were appended to those from the
// first run.
TEST_F(EmbedJob, WritesEveryFieldIntoPhotosAndSidecarsAndAgain) {
  make_photos();
  // The bytes are taken before the run, since the RAW files must come out identical while their
  // names go to c.xmp and d.xmp.
  const std::string raw_c = lumora::testing::read_file(c);
  const std::string raw_d = lumora::testing::read_file(d);
  ::chmod(a.c_str(), 0444); // protected in the camera

  std::vector<std::vector<std::string>> refreshed;
  set_catalog_refresher([&](AppState& app, const std::vector<std::string>& paths) {
    // The writer is free by now: the refresher writes through it.
    app.db->writer()->exec_script("SELECT 1");
    // Each call is stored as its own list, so the test can tell one call for the whole run from
    // one call per photo.
    refreshed.push_back(paths);
    return std::optional<std::string>{};
  });

  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}}), answer(4, 4, 0));
  expect_stamped();
  // The file was read-only and was still stamped, so the run must also leave the mode as it found
  // it.
  EXPECT_EQ(mode_of(a), 0444u);
  EXPECT_EQ(lumora::testing::read_file(c), raw_c); // RAW files are never written
  EXPECT_EQ(lumora::testing::read_file(d), raw_d);
  for (std::int64_t id : {pa, pb, pc, pd})
    EXPECT_EQ(row(id).status, "embedded");
  EXPECT_EQ(row(pa).error_message, std::nullopt);
  // Multi values are recorded as lists and single ones as text. UserComment is missing because Bo
  // has no stamp value, so the record names just what was written. Parsing both sides keeps
  // spacing out of the comparison.
  EXPECT_EQ(
      json::parse(*row(pb).stamped_values),
      json::parse(R"({"Keywords":{"kind":"multi","values":["bo Park","Red","North High"]},)"
                  R"("Caption-Abstract":{"kind":"single","value":"bo Park - Red - 09/14/2026"},)"
                  R"("PersonInImage":{"kind":"multi","values":["bo Park"]}})"));
  ASSERT_EQ(refreshed.size(), 1u);
  // The refresher gets the photos' own paths, c.dng and d.dng, even though the names went into the
  // sidecars.
  EXPECT_EQ(refreshed[0], (std::vector<std::string>{a, b, c, d}));

  auto events = progress();
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The events are compared as text, which pins the order of the keys as well as the values.
    // Completed runs from 1 to 4 in the order the photos were inserted.
    EXPECT_EQ(events[i].dump(),
              fmt::format(R"({{"job_id":1,"total":4,"completed":{},"current_path":{},)"
                          R"("current_status":"embedded","error_message":null}})",
                          i + 1, json(std::vector<fs::path>{a, b, c, d}[i].native()).dump()));
  }

  // Nothing is matched any more: a second run writes nothing.
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}}), answer(0, 0, 0));
  // Matched again (their names were set anew), the photos get the same values,
  // the RAW files through their sidecars.
  sql("UPDATE job_photos SET status = 'matched' WHERE status = 'embedded'");
  // Both sidecars exist by now, so c.dng takes the path of updating one where the first run
  // created it. expect_stamped() compares whole lists and would show a keyword written twice.
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}}), answer(4, 4, 0));
  expect_stamped();
  EXPECT_EQ(lumora::testing::read_file(c), raw_c);
}

// The page's "Embed metadata (N)" is the matched count: the photos the run
// writes. A photo whose only name was refused is not among them, and one that
// lost a name after it was written is matched again until it is rewritten.
TEST_F(EmbedJob, TheMatchedCountNamesThePhotosTheRunWrites) {
  // Photo a keeps Ann when Bo is rejected, while b has nobody left. That difference decides
  // whether a rejection leaves a photo matched or unmatched.
  a = home / "a.jpg";
  b = home / "b.jpg";
  exif::testing::write_camera_jpeg(a);
  exif::testing::write_camera_jpeg(b);
  pa = photo(a, {1, 2});
  pb = photo(b, {2});
  face(pa, 1);
  const std::int64_t bo_on_a = face(pa, 2);
  const std::int64_t bo_on_b = face(pb, 2);
  const std::string untouched = lumora::testing::read_file(b);

  // Bo was the only name on b, so the photo drops out of the count before any run. The count goes
  // from 2 to 1, and the run's total agrees with it.
  ok("processing_reject_face", {{"detectionId", bo_on_b}});
  EXPECT_EQ(row(pb).status, "unmatched");
  EXPECT_EQ(matched_count(), 1);
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}}), answer(1, 1, 0));
  EXPECT_EQ(lumora::testing::read_file(b), untouched);
  EXPECT_EQ(matched_count(), 0);

  // Photo a is already embedded and its file still names Bo. Going back to matched is what brings
  // it into the next run, which rewrites it with Ann alone.
  ok("processing_reject_face", {{"detectionId", bo_on_a}});
  EXPECT_EQ(row(pa).status, "matched");
  EXPECT_EQ(matched_count(), 1);
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}})["total"], 1);
  EXPECT_EQ(items(read_tags(a, {"XMP-iptcExt:PersonInImage"}), "XMP-iptcExt:PersonInImage"),
            std::vector<std::string>{"Ann Lee"});
}

// One photo's failure must stay with that photo: the run goes on, and the error reaches the
// answer, the row and the progress event.
TEST_F(EmbedJob, AMissingFileIsAnErrorAndTheOthersAreStamped) {
  make_photos();
  // Only the file goes; the row stays matched, so the run still tries b and counts it in the total
  // of 4.
  fs::remove(b);
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}}), answer(4, 3, 1));
  const std::string failure = "exiftool failed for " + b.native();
  PhotoRow failed = row(pb);
  EXPECT_EQ(failed.status, "error");
  EXPECT_EQ(failed.error_message, failure);
  // Nothing was ever written to b, so there is nothing to record for a later run to take out.
  EXPECT_EQ(failed.stamped_values, std::nullopt);
  EXPECT_EQ(row(pa).status, "embedded");
  EXPECT_EQ(row(pd).status, "embedded");
  EXPECT_FALSE(fs::exists(b));

  auto events = progress();
  ASSERT_EQ(events.size(), 4u);
  // A failed photo also advances the count, so progress still reaches 4 of 4.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(events[i]["completed"], i + 1);
  EXPECT_EQ(events[1]["current_status"], "error");
  EXPECT_EQ(events[1]["error_message"], failure);
  EXPECT_EQ(events[2]["current_status"], "embedded");
  // The message belongs to b alone and must not carry over into the event of the next photo.
  EXPECT_TRUE(events[2]["error_message"].is_null());
}

TEST_F(EmbedJob, NamedPhotosAreTheOnlyOnesWritten) {
  make_photos();
  const std::string untouched = lumora::testing::read_file(b);
  // Id 999 has no photo. It is dropped without an error, so the total is 2 rather than 3.
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}, {"photoIds", {pa, pd, 999}}}),
            answer(2, 2, 0));
  EXPECT_EQ(row(pa).status, "embedded");
  EXPECT_EQ(row(pd).status, "embedded");
  EXPECT_EQ(row(pb).status, "matched");
  EXPECT_EQ(row(pc).status, "matched");
  EXPECT_EQ(lumora::testing::read_file(b), untouched);
  // c.dng was not named, so not even an empty sidecar may appear beside it.
  EXPECT_FALSE(fs::exists(home / "c.xmp"));
  // The events are counted before the run with the empty list. At that point b and c are still
  // matched, so its total of 0 shows that an empty list differs from leaving photoIds out.
  EXPECT_EQ(progress().size(), 2u);
  // An empty list names nothing.
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}, {"photoIds", json::array()}})["total"], 0);
}

// Three causes of failure: a file ExifTool cannot write, a template set that yields no value, and
// a set that cannot be parsed. Each has to leave its own text in the row.
TEST_F(EmbedJob, PhotosThatCannotBeStampedAreRecorded) {
  fs::path mov = home / "clip.mov";
  lumora::testing::write_file(mov, "not a photo");
  std::int64_t clip = photo(mov, {1});
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}}), answer(1, 0, 1));
  EXPECT_EQ(row(clip).error_message, "exiftool failed for " + mov.native());
  EXPECT_EQ(lumora::testing::read_file(mov), "not a photo");

  // Every enabled field empty: nothing to write, and ExifTool is not asked.
  set_job_templates(
      R"({"version":1,"joiner":"; ","fields":[{"target":"UserComment","template":"{secondary_code}","enabled":true}]})");
  fs::path jpg = home / "x.jpg";
  exif::testing::write_camera_jpeg(jpg);
  const std::string before = lumora::testing::read_file(jpg);
  // Bo has no secondary code, so the only enabled field comes out empty for this photo.
  std::int64_t x = photo(jpg, {2});
  ok("processing_embed_job", {{"jobId", 1}});
  EXPECT_EQ(row(x).error_message, "no enabled fields resolved to a value — nothing to write");
  EXPECT_EQ(lumora::testing::read_file(jpg), before);

  // A stored set that does not read fails every photo with the reader's text.
  set_job_templates("{");
  // The earlier runs left the photos in other states, so they are made matched again. Otherwise
  // the malformed set might not be applied to them.
  sql("UPDATE job_photos SET status = 'matched'");
  ok("processing_embed_job", {{"jobId", 1}});
  // Only the prefix is pinned, because the rest is the JSON reader's own wording.
  EXPECT_TRUE(row(x).error_message->starts_with("invalid stamp_templates JSON: "))
      << *row(x).error_message;
}

// With an empty joiner the joined text cannot be split back into names. List fields therefore have
// to be built from the separate values, which this checks for both a JPEG and a sidecar.
TEST_F(EmbedJob, AnEmptyJoinerKeepsEachNameWhole) {
  set_job_templates(
      R"({"version":1,"joiner":"","fields":[{"target":"PersonInImage","template":"{person_name}","enabled":true},)"
      R"({"target":"Caption-Abstract","template":"{person_name}","enabled":true}]})");
  fs::path jpg = home / "x.jpg";
  fs::path raw = home / "x.dng";
  exif::testing::write_camera_jpeg(jpg);
  lumora::testing::write_dng(raw, 8, 6, 1);
  photo(jpg, {1, 2});
  photo(raw, {1, 2});
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}})["embedded"], 2);
  auto tags = read_tags(jpg, {"XMP-iptcExt:PersonInImage", "IPTC:Caption-Abstract"});
  EXPECT_EQ(items(tags, "XMP-iptcExt:PersonInImage"),
            (std::vector<std::string>{"Ann Lee", "bo Park"}));
  // A single-value field does use the joiner, so "Ann Lee" and "bo Park" run together without a
  // space.
  EXPECT_EQ(text(tags, "IPTC:Caption-Abstract"), "Ann Leebo Park");
  auto sidecar = read_tags(home / "x.xmp", {"XMP-iptcExt:PersonInImage"});
  EXPECT_EQ(items(sidecar, "XMP-iptcExt:PersonInImage"),
            (std::vector<std::string>{"Ann Lee", "bo Park"}));
}

TEST_F(EmbedJob, TeammatesGetOneKeywordPerValueAndTheirTeamOnce) {
  // A name written last name first keeps its comma: it is one value.
  sql("INSERT INTO subjects (external_id, display_name, organization_id, team_or_group) "
      "VALUES ('P-3', 'Diaz, Bo', 1, 'Blue');");
  fs::path jpg = home / "x.jpg";
  fs::path raw = home / "x.dng";
  exif::testing::write_camera_jpeg(jpg);
  lumora::testing::write_dng(raw, 8, 6, 1);
  // Subject 3 is the one just inserted, on the same team and in the same organization as Ann.
  std::int64_t id = photo(jpg, {1, 3});
  photo(raw, {1, 3});
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}}), answer(2, 2, 0));

  // Ann gives Ann Lee, Blue, North High; the second person gives Diaz, Bo and then Blue and North
  // High again, which are dropped. The comma inside the name comes from a value, not from the
  // template, so it does not split the keyword.
  const std::vector<std::string> keywords = {"Ann Lee", "Blue", "North High", "Diaz, Bo"};
  const std::vector<std::string> people = {"Ann Lee", "Diaz, Bo"};
  auto tags = read_tags(jpg, {"IPTC:Keywords", "XMP-dc:Subject", "XMP-iptcExt:PersonInImage"});
  EXPECT_EQ(items(tags, "IPTC:Keywords"), keywords) << tags.dump();
  EXPECT_EQ(items(tags, "XMP-dc:Subject"), keywords);
  EXPECT_EQ(items(tags, "XMP-iptcExt:PersonInImage"), people);
  auto sidecar = read_tags(home / "x.xmp", {"XMP-dc:Subject", "XMP-iptcExt:PersonInImage"});
  EXPECT_EQ(items(sidecar, "XMP-dc:Subject"), keywords) << sidecar.dump();
  EXPECT_EQ(items(sidecar, "XMP-iptcExt:PersonInImage"), people);
  // The record must match the file keyword for keyword, with the name still whole.
  EXPECT_EQ(json::parse(*row(id).stamped_values)["Keywords"]["values"], json(keywords));
}

TEST_F(EmbedJob, AValueTooLongForIptcIsWholeInXmpCutInIptcAndWarned) {
  // Bytes 63 and 64 are the two bytes of "é": IPTC's 64 bytes end before it.
  const std::string org = "Riverdale Athletics and Recreation Association of Greater Montréal";
  // The name is 67 bytes long, and "Montr" ends at byte 62. A plain cut at 64 bytes would keep
  // half of "é", so the expected cut is 63 bytes. This assertion guards the arithmetic if the name
  // is edited.
  ASSERT_EQ(org.substr(63, 2), "é");
  const std::string cut = org.substr(0, 63);
  {
    // The inner block ends the writer handle's life before the command runs, as the command needs
    // the writer too.
    auto w = h.app.db->writer();
    db::execute(w.conn(), "UPDATE organizations SET name = ?1 WHERE id = 1", {org});
  }
  fs::path jpg = home / "x.jpg";
  exif::testing::write_camera_jpeg(jpg);
  std::int64_t id = photo(jpg, {1, 2});

  json result = ok("processing_embed_job", {{"jobId", 1}});
  // The fields are checked singly because answer() assumes no warnings. A shortened value is a
  // warning and the photo still counts as embedded.
  EXPECT_EQ(result["embedded"], 1);
  EXPECT_EQ(result["errored"], 0);
  EXPECT_EQ(result["warned"], 1) << result.dump();
  // The two people share the organization: one value, one warning.
  ASSERT_EQ(result["warnings"].size(), 1u) << result.dump();
  EXPECT_EQ(result["warnings"][0]["path"], jpg.native());
  const std::string message = result["warnings"][0]["message"];
  // The message has to name the field, the limit and the value, so that the user can find what was
  // cut.
  EXPECT_TRUE(message.starts_with("IPTC Keywords holds at most 64 bytes: \"Riverdale Athletics"))
      << message;
  EXPECT_NE(message.find("written whole to XMP and cut in IPTC"), std::string::npos) << message;

  auto tags = read_tags(jpg, {"IPTC:Keywords", "XMP-dc:Subject"});
  // The organization is third in both lists. The XMP list has the whole name, and the IPTC list
  // differs from it in that entry alone.
  EXPECT_EQ(items(tags, "XMP-dc:Subject"),
            (std::vector<std::string>{"Ann Lee", "Blue", org, "bo Park", "Red"}))
      << tags.dump();
  EXPECT_EQ(items(tags, "IPTC:Keywords"),
            (std::vector<std::string>{"Ann Lee", "Blue", cut, "bo Park", "Red"}));
  // What was written is recorded whole.
  EXPECT_EQ(json::parse(*row(id).stamped_values)["Keywords"]["values"][2], org);
  EXPECT_EQ(row(id).status, "embedded");
}

// Deletion itself does not have to touch the files; the next run takes the names out. The photos
// cover the cases: nobody left in a JPEG, nobody left in a RAW file, and one person left with or
// without a stamp value.
TEST_F(EmbedJob, NamesOfDeletedPeopleLeaveThePhotosAtTheNextEmbed) {
  // Bo gets a stamp value here so that his user comment is in the files before he is deleted. Cy
  // gets none, which matters for the last photo.
  sql("INSERT INTO subjects (external_id, display_name, organization_id, team_or_group) "
      "VALUES ('P-3', 'Cy Ode', 1, 'Blue');"
      "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 2, 'E-2');");
  fs::path alone = home / "alone.jpg";
  fs::path pair = home / "pair.jpg";
  fs::path other = home / "other.jpg";
  fs::path raw = home / "alone.dng";
  for (const fs::path& p : {alone, pair, other})
    exif::testing::write_camera_jpeg(p);
  lumora::testing::write_dng(raw, 8, 6, 1);
  std::int64_t p_alone = photo(alone, {2});
  std::int64_t p_pair = photo(pair, {1, 2});
  std::int64_t p_other = photo(other, {2, 3});
  std::int64_t p_raw = photo(raw, {2});
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}}), answer(4, 4, 0));
  // The name must be in the file at this point, or its absence later would prove nothing.
  ASSERT_EQ(items(read_tags(alone, {"XMP-iptcExt:PersonInImage"}), "XMP-iptcExt:PersonInImage"),
            std::vector<std::string>{"bo Park"});

  // The photographer's own keyword and a caption typed over the stamped one.
  auto r = platform::run_child(exif::testing::exiftool(),
                               {"-overwrite_original", "-XMP-dc:Subject+=Sunset",
                                "-IPTC:Keywords+=Sunset", "-IPTC:Caption-Abstract=Golden hour",
                                "-XMP-dc:Description=Golden hour", alone.native()});
  // If ExifTool did not make the edits, the checks on Sunset and Golden hour below would be
  // meaningless, so the test stops.
  ASSERT_EQ(r.exit_status, 0) << r.err;

  ok("subjects_delete", {{"id", 2}});
  // Of the 4 photos visited, pair and other are written again for the person left, and the two
  // with nobody left count as cleared, not embedded.
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}}), answer(4, 2, 0, 2));

  auto a = read_tags(alone, {"IPTC:Keywords", "XMP-dc:Subject", "XMP-iptcExt:PersonInImage",
                             "ExifIFD:UserComment", "IPTC:Caption-Abstract", "XMP-dc:Description"});
  // Only the stamped values go. Sunset was not among them, so it stays, while bo Park, Red and
  // North High leave the same list.
  EXPECT_EQ(items(a, "XMP-dc:Subject"), std::vector<std::string>{"Sunset"}) << a.dump();
  EXPECT_EQ(items(a, "IPTC:Keywords"), std::vector<std::string>{"Sunset"});
  EXPECT_FALSE(a.contains("XMP-iptcExt:PersonInImage"));
  EXPECT_FALSE(a.contains("ExifIFD:UserComment"));
  // The caption no longer equals the stamped text, so it counts as the photographer's and is kept.
  EXPECT_EQ(text(a, "IPTC:Caption-Abstract"), "Golden hour");
  EXPECT_EQ(text(a, "XMP-dc:Description"), "Golden hour");
  EXPECT_EQ(row(p_alone).status, "pending");
  // An empty record means the file carries no stamped value any more, which is why the last run
  // below has nothing to visit.
  EXPECT_EQ(row(p_alone).stamped_values, std::nullopt);

  // The sidecar was made by the first run and held nothing but Bo's values, so each of these tags
  // must be gone.
  auto s = read_tags(home / "alone.xmp", {"XMP-dc:Subject", "XMP-iptcExt:PersonInImage",
                                          "XMP-exif:UserComment", "XMP-dc:Description"});
  EXPECT_FALSE(s.contains("XMP-dc:Subject")) << s.dump();
  EXPECT_FALSE(s.contains("XMP-iptcExt:PersonInImage"));
  EXPECT_FALSE(s.contains("XMP-exif:UserComment"));
  EXPECT_FALSE(s.contains("XMP-dc:Description"));
  EXPECT_EQ(row(p_raw).status, "pending");

  // Stamped again for the one left; a value only the deleted person gave goes.
  auto b = read_tags(pair, {"XMP-dc:Subject", "XMP-iptcExt:PersonInImage", "ExifIFD:UserComment"});
  // Red came from Bo alone and goes. North High came from both people and stays because Ann still
  // gives it.
  EXPECT_EQ(items(b, "XMP-dc:Subject"),
            (std::vector<std::string>{"Ann Lee", "Blue", "North High"}));
  EXPECT_EQ(items(b, "XMP-iptcExt:PersonInImage"), std::vector<std::string>{"Ann Lee"});
  EXPECT_EQ(text(b, "ExifIFD:UserComment"), "E-1");
  auto c = read_tags(other, {"XMP-iptcExt:PersonInImage", "ExifIFD:UserComment"});
  EXPECT_EQ(items(c, "XMP-iptcExt:PersonInImage"), std::vector<std::string>{"Cy Ode"});
  // The user comment came from Bo's E-2. Cy resolves to nothing, so the old tag has to be removed
  // actively; skipping the empty field would leave E-2 behind.
  EXPECT_FALSE(c.contains("ExifIFD:UserComment")) << c.dump();
  EXPECT_EQ(row(p_pair).status, "embedded");
  EXPECT_EQ(row(p_other).status, "embedded");

  // Nothing is left to write or take out: no photo is visited again.
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}}), answer(0, 0, 0));
}

TEST_F(EmbedJob, AFailedWriteKeepsWhatThePhotoStillCarriesForTheNextRun) {
  fs::path jpg = home / "x.jpg";
  exif::testing::write_camera_jpeg(jpg);
  std::int64_t id = photo(jpg, {2});
  ok("processing_embed_job", {{"jobId", 1}});
  // This record is the list of what a later run has to take out of the file.
  const std::optional<std::string> stamped = row(id).stamped_values;
  ASSERT_TRUE(stamped);

  ok("subjects_delete", {{"id", 2}});
  fs::rename(jpg, home / "away.jpg"); // the drive is out
  // The photo has no people left but is still visited, because its record says the file carries
  // names.
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}}), answer(1, 0, 1));
  EXPECT_EQ(row(id).status, "error");
  // Dropping the record on failure would leave Bo's name in the file with nothing to say that it
  // should be removed.
  EXPECT_EQ(row(id).stamped_values, stamped);

  fs::rename(home / "away.jpg", jpg);
  // The error status does not keep the photo out: with the file back in place, the retry clears it
  // and counts 1 in cleared.
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}}), answer(1, 0, 0, 1));
  auto tags = read_tags(jpg, {"XMP-iptcExt:PersonInImage", "IPTC:Keywords"});
  EXPECT_FALSE(tags.contains("XMP-iptcExt:PersonInImage")) << tags.dump();
  EXPECT_FALSE(tags.contains("IPTC:Keywords"));
}

TEST_F(EmbedJob, ASecondRunOfTheJobIsRefusedWhileOneRuns) {
  make_photos();
  // The first run signals entered from inside the refresher and then waits for release, so the
  // test holds it open at a known point instead of relying on timing.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  set_catalog_refresher([&](AppState&, const std::vector<std::string>&) {
    entered.set_value();
    released.wait();
    // Returning a text reports a failed refresh, so the same run also shows that this does not
    // fail the command.
    return std::optional<std::string>{"catalog offline"};
  });
  auto first = h.start("processing_embed_job", R"({"jobId":1})");
  // Waiting here guarantees that the first run has started and holds the job before the second one
  // is tried.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(err("processing_embed_job", {{"jobId", 1}}),
            "Embedding is already running for this job.");
  release.set_value();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  Answer a = first.get();
  EXPECT_TRUE(a.ok) << a.text; // a failed refresh is only logged
  // The run gave its slot back.
  set_catalog_refresher({});
  // The refresher has to be replaced before this run, because a promise can be set only once and a
  // second set_value() would throw. All 4 photos being embedded shows that the failed refresh did
  // not keep the job blocked.
  sql("UPDATE job_photos SET status = 'matched' WHERE status = 'embedded'");
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", 1}})["embedded"], 4);
}

// A missing program fails the whole command up front, instead of marking each photo as an error.
// The photos stay matched, so a run after installing it can pick them up unchanged.
TEST_F(EmbedJob, WithoutExifToolNothingRuns) {
  make_photos();
  lumora::testing::ScopedEnv none("LUMORA_EXIFTOOL", "");
  EXPECT_EQ(err("processing_embed_job", {{"jobId", 1}}),
            "exiftool binary not found. Install it with: sudo apt install "
            "libimage-exiftool-perl");
  EXPECT_EQ(row(pa).status, "matched");
  EXPECT_TRUE(progress().empty());
}

} // namespace
} // namespace lumora::stamping_test
