// The recognition reports through their commands over a small organization,
// and the CSV file as a spreadsheet reader sees it.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/reports.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class ReportsTest : public testing::CommandDbTest {
protected:
  ReportsTest() : CommandDbTest(register_reports) {
    h.app.db->with_writer([](db::Connection& c) {
      // Organization 1 has three players, one staff member and one job. Photo 20 belongs to the
      // other organization's job but is linked to bo, to show that it is not counted for him. Of
      // the three faces, one read equals the matched player's number, one differs by a leading
      // zero, and one has no match. Organization 3 has nothing, for the empty answers.
      c.exec_script(R"(
        INSERT INTO organizations (id, name) VALUES (1, 'Lions'), (2, 'Other'), (3, 'Empty');
        INSERT INTO subjects (id, external_id, display_name, organization_id, is_staff,
                              jersey_number, team_or_group)
          VALUES (1, 'P1', 'bo', 1, 0, '07', 'U12'), (2, 'P2', 'Ann', 1, 0, '10', NULL),
                 (3, 'P3', 'Coach', 1, 1, NULL, NULL), (4, 'P4', 'Cal', 1, 0, '=1+1', NULL);
        INSERT INTO jobs (id, external_id, name, organization_id, shoot_date, status)
          VALUES (1, 'J1', 'May day', 1, '2024-05-01', 'done'),
                 (2, 'J2', 'Away', 2, '2024-04-01', 'done');
        INSERT INTO job_photos (id, job_id, file_path) VALUES
          (10, 1, '/s/a.jpg'), (11, 1, '/s/b.jpg'), (12, 1, '/s/c.jpg'), (20, 2, '/s/d.jpg');
        INSERT INTO photo_subjects (photo_id, subject_id) VALUES
          (10, 1), (11, 1), (12, 1), (20, 1), (10, 2), (11, 2), (12, 2);
        INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding,
                                     match_source_cascade, ocr_number, matched_subject_id) VALUES
          (10, 0, 0, 1, 1, x'01', 'adaface_direct', '7', 1),
          (11, 0, 0, 1, 1, x'01', 'borderline', '10', 2),
          (12, 0, 0, 1, 1, x'01', 'below_floor', '3', NULL);
      )");
    });
  }

  // The dates are JSON values so that a test can pass null for an open end.
  json per_subject(const json& start, const json& end) {
    return ok("reports_photos_per_subject",
              {{"organizationId", 1}, {"startDate", start}, {"endDate", end}});
  }

  testing::TempDir out;
};

TEST_F(ReportsTest, PhotosPerSubjectKeepsOnlyJobsWithinTheDates) {
  const json all = per_subject(nullptr, nullptr);
  ASSERT_EQ(all.size(), 4u);
  // Another organization's photo of bo is not his; equal counts go by name without case.
  EXPECT_EQ(all[0].dump(), R"({"subject_id":2,"external_id":"P2","display_name":"Ann",)"
                           R"("team_or_group":null,"jersey_number":"10","is_staff":false,)"
                           R"("photo_count":3,"job_count":1,"last_seen":"2024-05-01"})");
  EXPECT_EQ(all[1]["display_name"], "bo");
  EXPECT_EQ(all[1]["photo_count"], 3);
  EXPECT_EQ(all[1]["job_count"], 1);
  EXPECT_EQ(all[2]["display_name"], "Cal");
  // Staff and people without photos are listed too. Cal and Coach both have 0 and follow in name
  // order.
  EXPECT_EQ(all[3]["is_staff"], true);

  // The job was on 2024-05-01, one day before this range. The subjects stay in the list with zero
  // counts and no last date; filtering out their rows would lose them.
  const json later = per_subject("2024-05-02", nullptr);
  EXPECT_EQ(later[1]["display_name"], "bo");
  EXPECT_EQ(later[1]["photo_count"], 0);
  EXPECT_EQ(later[1]["job_count"], 0);
  EXPECT_EQ(later[1]["last_seen"], nullptr);
  // Both ends belong to the range: a single day given as start and end still finds that day's job.
  EXPECT_EQ(per_subject("2024-05-01", "2024-05-01")[0]["photo_count"], 3);

  EXPECT_EQ(ok("reports_photos_per_subject",
               {{"organizationId", 3}, {"startDate", nullptr}, {"endDate", nullptr}}),
            json::array());
}

TEST_F(ReportsTest, CascadeStatsInTheDocumentedOrder) {
  const json stats = ok("reports_cascade_stats", {{"organizationId", 1}});
  ASSERT_EQ(stats.size(), 1u);
  // Null thresholds read 0.40 and 0.30; a read 7 against a stored 07 disagrees.
  EXPECT_EQ(stats[0].dump(),
            R"({"job_id":1,"external_id":"J1","name":"May day","shoot_date":"2024-05-01",)"
            R"("status":"done","faces_total":3,"faces_adaface_direct":1,"faces_borderline":1,)"
            R"("faces_below_floor":1,"aws_calls_made":0,"aws_calls_skipped_high":0,)"
            R"("aws_calls_skipped_low":0,"cascade_high_threshold":0.4,)"
            R"("cascade_low_threshold":0.3,"ocr_numbers_read":3,"ocr_agreed_with_match":1,)"
            R"("ocr_disagreed_with_match":1,"alternates_in_use":0})");
  EXPECT_EQ(ok("reports_cascade_stats", {{"organizationId", 3}}), json::array());
}

TEST(ReportCsv, FieldRules) {
  struct Case {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::string expected;
  };
  // An empty table is still one line end, and a short row is not filled up to the header's width.
  // A comma, quote or line break puts the field in quotes, with inner quotes doubled. A cell
  // starting with =, +, @, - or CR gets an apostrophe, placed inside the quotes when it needs
  // both: -2,3 becomes "'-2,3".
  const Case cases[] = {
      {{}, {}, "\r\n"},
      {{"a", "b"}, {{"plain", ""}, {"x"}}, "a,b\r\nplain,\r\nx\r\n"},
      // A lone CR is guarded too: spreadsheets run a cell that starts with one.
      {{"c"},
       {{"1,2"}, {"say \"hi\""}, {"\n"}, {"\r"}},
       "c\r\n\"1,2\"\r\n\"say \"\"hi\"\"\"\r\n\"\n\"\r\n\"'\r\"\r\n"},
      {{"f"}, {{"=SUM(A1)"}, {"+1"}, {"@x"}, {"-2,3"}}, "f\r\n'=SUM(A1)\r\n'+1\r\n'@x\r\n\"'-2,3\"\r\n"},
      {{"ü"}, {{"Zoë"}}, "ü\r\nZoë\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(report_csv_text(c.header, c.rows), c.expected);
}

TEST_F(ReportsTest, WrittenCsvOpensInAReader) {
  const fs::path path = out / "lions.csv";
  const json header = {"Person ID", "Name", "Jersey #", "Team / Group",
                       "Staff",     "Photos", "Jobs",   "Last seen"};
  const json rows = {{"P1", "bo, \"the kid\"", "07", "U12", "", "3", "1", "2024-05-01"},
                     {"P4", "=1+1", "", "", "yes", "0", "0", ""}};
  EXPECT_EQ(ok("reports_write_csv", {{"path", path.string()}, {"header", header}, {"rows", rows}}),
            nullptr);
  // newline='' hands the CRLF line ends to Python's csv module untouched. A failed assert ends the
  // script with a non-zero status, which is what the test sees. The guard's apostrophe is part of
  // the data: a plain reader gets '=1+1 back.
  const std::string script = fmt::format(
      "import csv,sys\n"
      "rows=list(csv.reader(open('{}',newline='',encoding='utf-8')))\n"
      "assert rows[0]==['Person ID','Name','Jersey #','Team / Group','Staff','Photos','Jobs',"
      "'Last seen'],rows[0]\n"
      "assert rows[1]==['P1','bo, \"the kid\"','07','U12','','3','1','2024-05-01'],rows[1]\n"
      "assert rows[2]==['P4',\"'=1+1\",'','','yes','0','0',''],rows[2]\n"
      "assert len(rows)==3\n",
      path.string());
  testing::write_file(out / "check.py", script);
  EXPECT_EQ(std::system(fmt::format("/usr/bin/python3 '{}'", (out / "check.py").string()).c_str()),
            0);
  // The first 11 bytes are the header itself, so no byte order mark stands in front and the space
  // does not cause quoting.
  EXPECT_EQ(testing::read_file(path).substr(0, 11), "Person ID,N");
}

TEST_F(ReportsTest, ReplacesAFileKeepingItsMode) {
  const fs::path path = out / "old.csv";
  // Longer than the new content, so a file overwritten without being cut to size would show
  // leftovers.
  testing::write_file(path, "old content that is longer than the new one\n");
  // Mode 0640 differs from what a new file gets under the common umask of 022, so a replacement
  // that does not carry the mode over is noticed.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ok("reports_write_csv", {{"path", path.string()}, {"header", {"h"}}, {"rows", json::array()}});
  EXPECT_EQ(testing::read_file(path), "h\r\n");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ReportsTest, RefusedTargetsLeaveNothingBehind) {
  fs::create_symlink(out / "nowhere.csv", out / "dangling.csv");
  // Opening a pipe for writing can block until a reader appears, so the kind of file has to be
  // checked before it is opened.
  ASSERT_EQ(::mkfifo((out / "pipe.csv").c_str(), 0600), 0);
  fs::create_directories(out / "folder.csv");
  // The names are sorted because directory order is unspecified and the two lists are compared as
  // they stand.
  const std::vector<std::string> names_before = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }();
  // Each answered with why: the context alone reads like a failed disk.
  struct Case {
    std::string path;
    std::string cause; // what follows "writing CSV to {path}: "
  };
  // In the last case the parent folder is missing. It must not be created, and the system's own
  // error text is the cause given.
  const Case cases[] = {
      {(out / "dangling.csv").string(), (out / "dangling.csv").string() + " is a link to nothing"},
      {(out / "pipe.csv").string(), (out / "pipe.csv").string() + " is not a regular file"},
      {(out / "folder.csv").string(), (out / "folder.csv").string() + " is a folder"},
      {(out / "missing/dir.csv").string(), "No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string answer =
        err("reports_write_csv", {{"path", c.path}, {"header", {"h"}}, {"rows", json::array()}});
    EXPECT_TRUE(answer.starts_with("writing CSV to " + c.path + ": ")) << answer;
    EXPECT_TRUE(answer.ends_with(c.cause)) << answer;
  }
  std::vector<std::string> names_after;
  for (const auto& e : fs::directory_iterator(out.path()))
    names_after.push_back(e.path().filename().string());
  std::sort(names_after.begin(), names_after.end());
  EXPECT_EQ(names_after, names_before); // no temporary file, nothing at the link's target
  // The empty path is refused with its own text, without the "writing CSV to" prefix.
  EXPECT_EQ(err("reports_write_csv", {{"path", ""}, {"header", {"h"}}, {"rows", json::array()}}),
            "CSV path is empty");
  // Cells have to be strings. The number 1 is refused and not turned into text.
  EXPECT_EQ(h.call("reports_write_csv", R"({"path":"/tmp/x.csv","header":["h"],"rows":[[1]]})").ok,
            false);
}

} // namespace
} // namespace lumora
