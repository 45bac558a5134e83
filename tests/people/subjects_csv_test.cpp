/*
 * Exercises CSV export and import of people, from the exact bytes written to the rows stored after
 * an apply. Most tests write a file into the temporary folder, preview it, compare changes, new
 * people and errors, and then apply the same path; apply reads and checks the file again and takes
 * nothing over from the preview. Rows with a record id update that person, and rows without one
 * become people of the given scope once createNew is set. The later tests cover failures of a
 * whole file, size limits, the handling of the export target, and reading while the writer is in
 * use.
 */
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/people/csv.hpp"
#include "core/granted_folders.hpp"
#include "fixture.hpp"

namespace lumora::people_test {
namespace {

using lumora::testing::read_file;
using lumora::testing::write_file;

// Ends with a line break so that rows can be appended directly. It is both the expected first line
// of an export and the start of most import files.
constexpr const char* kHeader =
    "record_id,person_id,display_name,grade_or_year,team_or_group,jersey_number,position,"
    "reference,is_staff\n";
// The same nine names as in kHeader, spaced the way the error messages list them. A change to the
// columns has to be made in both.
constexpr const char* kHeaderList =
    "record_id, person_id, display_name, grade_or_year, team_or_group, jersey_number, position, "
    "reference, is_staff";

class SubjectsCsv : public CommandTest {
protected:
  SubjectsCsv() {
    grant_folder(dir.path()); // the folder the user opened to pick from
  }
  std::string path(const std::string& name = "people.csv") { return (dir / name).string(); }
  // Exports the whole organization and returns the file's bytes, so a test can compare them or
  // feed them back to the import.
  std::string export_org(std::int64_t org_id, const std::string& name = "people.csv") {
    ok("subjects_export_csv", {{"path", path(name)}, {"filter", {{"organizationId", org_id}}}});
    return read_file(path(name));
  }
  // The text stays in in.csv after the preview, which is why tests can call apply on that path
  // straight afterwards.
  json preview_text(const std::string& text) {
    write_file(path("in.csv"), text);
    return ok("subjects_import_csv_preview", {{"path", path("in.csv")}});
  }
  // One data row for the subject, the cells after record_id given.
  static std::string row(const std::string& record, const std::string& rest) {
    return record + "," + rest + "\n";
  }
};

TEST_F(SubjectsCsv, ExportWritesTheFixedFormat) {
  std::int64_t o = org();
  // Three people cover the three ways a cell is written: plain, quoted, and guarded against
  // formulas.
  std::int64_t ann =
      subject_id(o, "P1", "Ann",
                 {{"grade_or_year", "10"}, {"team_or_group", "Hawks"}, {"jersey_number", "7"}});
  std::int64_t bob =
      subject_id(o, "P2", "Bob, Jr.",
                 {{"is_staff", true}, {"reference", "say \"hi\""}, {"position", "line1\nline2"}});
  std::int64_t cee = subject_id(o, " P3", "Cee",
                                {{"team_or_group", "=SUM(A1)"},
                                 {"jersey_number", "+1"},
                                 {"grade_or_year", "-"},
                                 {"position", "@x"},
                                 {"reference", "\tx"}});
  json r = ok("subjects_export_csv", {{"path", path()}, {"filter", {{"organizationId", o}}}});
  // The header line is not part of row_count.
  EXPECT_EQ(r, (json{{"path", path()}, {"row_count", 3}}));
  // Bob's comma, line break and quotes force quoting, with inner quotes doubled. " P3" is quoted
  // because of its leading space, which an import would trim from an unquoted cell. Cee's five
  // formula-like cells get a leading apostrophe, including the "-" that stands alone.
  EXPECT_EQ(
      read_file(path()),
      std::string(kHeader) + fmt::format("{},P1,Ann,10,Hawks,7,,,false\n", ann) +
          fmt::format("{},P2,\"Bob, Jr.\",,,,\"line1\nline2\",\"say \"\"hi\"\"\",true\n", bob) +
          fmt::format("{},\" P3\",Cee,'-,'=SUM(A1),'+1,'@x,'\tx,false\n", cee));
  // Written beside the target under a temporary name, then renamed: nothing else is left.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files += e.path().filename().string().find(".tmp") != std::string::npos;
  EXPECT_EQ(files, 0);
}

TEST_F(SubjectsCsv, ExportScopes) {
  std::int64_t o = org();
  std::int64_t c = category(o, "Boys");
  std::int64_t t = team(c, "U12");
  std::int64_t empty_team = team(c, "U14");
  subject_id(o, "1", "loose");
  subject_id(o, "2", "in category", {{"category_id", c}});
  subject_id(o, "3", "in team", {{"category_id", c}, {"subcategory_id", t}});
  // Every call writes to the same path, so the file that is read at the end is the one of the last
  // call.
  auto rows = [&](const json& filter) {
    return ok("subjects_export_csv", {{"path", path()}, {"filter", filter}})["row_count"];
  };
  // Without a category in the filter the whole organization is exported. The loose person is among
  // the three even though includeUncategorized is false.
  EXPECT_EQ(rows({{"organizationId", o}, {"includeUncategorized", false}}), 3);
  // A category brings the people of its teams along: one directly in it and one in U12.
  EXPECT_EQ(rows({{"organizationId", o}, {"categoryId", c}}), 2);
  EXPECT_EQ(rows({{"organizationId", o}, {"categoryId", c}, {"subcategoryId", t}}), 1);
  // A team can be named without its category. An empty selection is no error: it replaces the file
  // with one that has just the header.
  EXPECT_EQ(rows({{"organizationId", o}, {"subcategoryId", empty_team}}), 0);
  EXPECT_EQ(read_file(path()), kHeader);
}

TEST_F(SubjectsCsv, UnchangedRoundTripsShowNoChangeAndOnlyUnquotedCellsAreTrimmed) {
  std::int64_t o = org();
  subject_id(o, "P1", "Ann", {{"position", "line1\nline2"}, {"reference", "a, \"b\""}});
  subject_id(o, "P2", "Bob", {{"is_staff", true}, {"grade_or_year", "9"}});
  // White space at an end of a stored value comes back from an unedited file.
  std::int64_t spaced =
      subject_id(o, "P3", " Cee",
                 {{"team_or_group", "=1+1 "}, {"jersey_number", " 7"}, {"position", "\u00A0wing"}});
  std::string file = export_org(o);
  json p = preview_text(file);
  // The quoted line break, the inner quotes and the white space at the ends all have to survive. A
  // single lost character would count as a change, and the import would then alter people nobody
  // edited.
  EXPECT_EQ(p["summary"], json::parse(R"({"total_rows":3,"changes":0,"unchanged":3,"errors":0,
                                         "new_people":0})"));
  // Applying a file without changes succeeds and reports zeros.
  EXPECT_EQ(ok("subjects_import_csv_apply", {{"path", path("in.csv")}}),
            json::parse(R"({"updated_count":0,"created_count":0})"));

  // A cell typed without quotes is trimmed; a quoted one that is only white space is empty.
  json q = preview_text(std::string(kHeader) +
                        row(std::to_string(spaced), "P3,\" Cee\",\"  \",'=1+1 , 8,,,false"));
  // The quoted " Cee" keeps its space and is no change. The quoted blanks for the grade read as
  // empty, which equals the stored NULL. That leaves three changes: the team cell loses its outer
  // space and its guard, " 8" becomes "8", and the empty position clears "wing".
  ASSERT_EQ(q["valid_rows"].size(), 1u);
  const json& v = q["valid_rows"][0];
  EXPECT_EQ(keys_of(v),
            (std::vector<std::string>{"record_id", "csv_row", "changes", "current", "proposed"}));
  EXPECT_EQ(v["record_id"], spaced);
  // The header counts as row 1, so the first data row is row 2, as a spreadsheet shows it.
  EXPECT_EQ(v["csv_row"], 2);
  EXPECT_EQ(v["changes"], json::parse(R"([{"field":"team_or_group","from":"=1+1 ","to":"=1+1"},
                                          {"field":"jersey_number","from":" 7","to":"8"},
                                          {"field":"position","from":"\u00A0wing","to":""}])"));
  EXPECT_EQ(keys_of(v["current"]),
            (std::vector<std::string>{"person_id", "display_name", "grade_or_year", "team_or_group",
                                      "jersey_number", "position", "reference", "is_staff"}));
  // A stored NULL is shown as an empty string, so an empty cell compares as unchanged.
  EXPECT_EQ(v["current"]["grade_or_year"], "");
  EXPECT_EQ(ok("subjects_import_csv_apply", {{"path", path("in.csv")}})["updated_count"], 1);
  json stored = ok("subjects_get", {{"id", spaced}});
  EXPECT_EQ(stored["display_name"], " Cee");
  EXPECT_EQ(stored["team_or_group"], "=1+1");
  EXPECT_EQ(stored["jersey_number"], "8");
  // Empty cells go back as NULL, so applying other changes does not turn the missing grade into an
  // empty string.
  EXPECT_TRUE(stored["grade_or_year"].is_null());
}

// Export guards a cell a spreadsheet would run as a formula with one "'";
// import takes exactly that one off, so an untouched export changes nothing.
TEST_F(SubjectsCsv, FormulaGuardRoundTrips) {
  // The exported cells that gain an apostrophe are those whose first character after any leading
  // apostrophes is =, +, -, @, a tab or a carriage return. That is why "'+1" becomes "''+1":
  // without the extra one, import would strip the user's own. "'plain" and a lone "'" get none and
  // lose none. The carriage return also forces quotes.
  struct Case {
    std::string value; // stored, and what the import proposes
    std::string cell;  // as the export writes it
    bool exported;     // false: a cell typed by hand, import direction only
  } cases[] = {
      {"-7", "'-7", true},   {"+1", "'+1", true},     {"=SUM(A1)", "'=SUM(A1)", true},
      {"@x", "'@x", true},   {"\tx", "'\tx", true},   {"\rx", "\"'\rx\"", true},
      {"'+1", "''+1", true}, {"''=x", "'''=x", true}, {"'plain", "'plain", true},
      {"a-b", "a-b", true},  {"'", "'", true},        {"-7", "-7", false},
      {"'x", "'x", false},
  };
  for (const Case& c : cases) {
    const std::string label = "value " + c.value + " / cell " + c.cell;
    // A new organization for each case keeps the export to one row and lets P1 be used again. The
    // pointer difference is the index of the case.
    std::int64_t o = org("Club " + std::to_string(&c - cases));
    std::int64_t id = subject_id(o, "P1", "Ann", {{"team_or_group", c.value}});
    const std::string line = fmt::format("{},P1,Ann,,{},,,,false\n", id, c.cell);
    // For the cells typed by hand the export would write something else or is covered by another
    // case, so just the import is checked.
    if (c.exported) {
      EXPECT_EQ(export_org(o), std::string(kHeader) + line) << label;
    }
    // The value is already stored, so "unchanged" proves that the cell was read back to exactly
    // that value.
    json p = preview_text(std::string(kHeader) + line);
    EXPECT_EQ(p["summary"]["unchanged"], 1) << label << ": " << p.dump();
    EXPECT_EQ(p["summary"]["changes"], 0) << label;
  }
  // Only one guard comes off: a second typed by hand stays part of the value.
  std::int64_t o = org("Hand edits");
  std::int64_t id = subject_id(o, "P1", "Ann", {{"team_or_group", "-7"}});
  json p = preview_text(std::string(kHeader) + fmt::format("{},P1,Ann,,''-7,,,,false\n", id));
  ASSERT_EQ(p["valid_rows"].size(), 1u) << p.dump();
  // Import takes one apostrophe off "''-7" and keeps "'-7", which differs from the stored "-7" and
  // so is offered as a change.
  EXPECT_EQ(p["valid_rows"][0]["changes"],
            json::parse(R"([{"field":"team_or_group","from":"-7","to":"'-7"}])"));
}

// The export's own header reads all nine columns in place; any other header
// is read by its names, and one without a name column is refused.
TEST_F(SubjectsCsv, HeaderIsReadByItsNames) {
  // Parsed as JSON before it is compared, so the line break and indent inside the raw string do
  // not matter.
  constexpr const char* kAll = R"(["record_id","person_id","display_name","grade_or_year",
    "team_or_group","jersey_number","position","reference","is_staff"])";
  // The ignored numbers are cell positions counted from 1: "Jersey #" is the second cell of its
  // header, hence [2]. The flag exact is true for the first case alone. Space around the names
  // does not cost it, U+3000 included, but a capital letter, another order, an extra column or a
  // byte-order mark does, even where all nine columns are read.
  struct Case {
    const char* name;
    std::string header; // the first line of the file
    const char* read;   // the columns read, in file order, as JSON; nullptr: refused
    const char* ignored = "[]";
    bool exact = false;
  } cases[] = {
      {"the export's header, spaces around the names",
       " record_id ,person_id,\tdisplay_name,grade_or_year,team_or_group,jersey_number,position,"
       "reference, is_staff\xE3\x80\x80",
       kAll, "[]", true},
      {"letter case",
       "Record_id,person_id,display_name,grade_or_year,team_or_group,jersey_number,position,"
       "reference,is_staff",
       kAll},
      {"order",
       "person_id,record_id,display_name,grade_or_year,team_or_group,jersey_number,position,"
       "reference,is_staff",
       R"(["person_id","record_id","display_name","grade_or_year","team_or_group",
         "jersey_number","position","reference","is_staff"])"},
      {"a roster", "person_id,display_name,jersey_number,position,team_or_group",
       R"(["person_id","display_name","jersey_number","position","team_or_group"])"},
      {"plain words, spaces and hyphens", "Name, Jersey #,Team,Jersey-Number,Grade",
       R"(["display_name","team_or_group","jersey_number","grade_or_year"])", "[2]"},
      {"synonyms", "FULL NAME,jersey,group,Staff,external id,number_2",
       R"(["display_name","jersey_number","team_or_group","is_staff","person_id"])", "[6]"},
      {"a name alone", "name", R"(["display_name"])"},
      {"extra column",
       "record_id,person_id,display_name,grade_or_year,team_or_group,jersey_number,position,"
       "reference,is_staff,notes",
       kAll, "[10]"},
      {"byte-order mark",
       "\xEF\xBB\xBFrecord_id,person_id,display_name,grade_or_year,team_or_group,jersey_number,"
       "position,reference,is_staff",
       kAll},
      {"nine cells, the last unknown",
       "record_id,person_id,display_name,grade_or_year,"
       "team_or_group,jersey_number,position,reference,password=hunter2",
       R"(["record_id","person_id","display_name","grade_or_year","team_or_group",
         "jersey_number","position","reference"])",
       "[9]"},
      {"one cell", "secret-token-123", nullptr},
      {"no name column", "person_id,jersey_number,password=hunter2", nullptr},
  };
  for (const Case& c : cases) {
    write_file(path("in.csv"), c.header + "\n");
    // The dispatcher is called directly because the table mixes headers that are accepted with
    // ones that are refused.
    Answer a = h.call("subjects_import_csv_preview", json{{"path", path("in.csv")}}.dump());
    if (c.read) {
      ASSERT_TRUE(a.ok) << c.name << ": " << a.text;
      json columns = json::parse(a.text)["columns"];
      EXPECT_EQ(columns["read"], json::parse(c.read)) << c.name;
      EXPECT_EQ(columns["ignored"], json::parse(c.ignored)) << c.name;
      EXPECT_EQ(columns["exact"], c.exact) << c.name;
      continue;
    }
    EXPECT_FALSE(a.ok) << c.name;
    // The file's own first line never comes back.
    const std::size_t cells = std::count(c.header.begin(), c.header.end(), ',') + 1;
    // The message gives the number of cells in place of their text.
    // "person_id,jersey_number,password=hunter2" has two commas and so reports 3 cells; a header
    // without a comma reports "1 cell", without the plural s.
    EXPECT_EQ(a.text,
              fmt::format("CSV header doesn't match. Expected: [{}], or a header row that names "
                          "at least the display_name column. None of the {} cell{} of its first "
                          "row is display_name or name. Re-export and edit only the values, not "
                          "the header row.",
                          kHeaderList, cells, cells == 1 ? "" : "s"))
        << c.name;
  }
  // "name" and "display name" both stand for display_name. The import does not choose between them
  // and names the two positions, counted from 1.
  write_file(path("in.csv"), "name,Person ID,display name\n");
  EXPECT_EQ(err("subjects_import_csv_preview", {{"path", path("in.csv")}}),
            "CSV header doesn't match: cells 1 and 3 of its first row both read as "
            "display_name. Keep one of them.");
  // A file without any line has its own wording. It is tried through apply, which therefore checks
  // the header itself.
  write_file(path("in.csv"), "");
  EXPECT_EQ(err("subjects_import_csv_apply", {{"path", path("in.csv")}}),
            fmt::format("CSV header doesn't match. Expected: [{}], or a header row that names at "
                        "least the display_name column. The file is empty. Re-export and edit "
                        "only the values, not the header row.",
                        kHeaderList));
}

// A roster from elsewhere becomes people of the scope: its known columns by
// name, the rest ignored; an edited file with record ids changes only the
// columns it has.
TEST_F(SubjectsCsv, ARosterWithItsOwnHeaderBecomesPeople) {
  std::int64_t o = org();
  std::int64_t c = category(o, "Boys");
  std::int64_t t = team(c, "U12");
  // The scope says where new people go: organization, category and team. Rows without a record id
  // are accepted just when it is given.
  const json scope{{"organizationId", o}, {"categoryId", c}, {"subcategoryId", t}};
  write_file(path("in.csv"),
             "person_id,display_name,jersey_number,position,team_or_group,shirt size\n"
             "ST-01,Ada Park,4,Wing,Hawks,M\n"
             "ST-02,\"Bo Diaz\",11,,Hawks,L\n");
  json p = ok("subjects_import_csv_preview", {{"path", path("in.csv")}, {"scope", scope}});
  // Both rows lack a record id, so they count as new people and not as changes or errors.
  EXPECT_EQ(p["summary"], json::parse(R"({"total_rows":2,"changes":0,"unchanged":0,"errors":0,
                                          "new_people":2})"));
  EXPECT_EQ(p["columns"]["ignored"], json::parse("[6]"));
  EXPECT_EQ(p["columns"]["person_id_from_name"], false);
  // A proposed person has all eight values even though the file has five known columns. Those it
  // lacks show as empty, and is_staff as false.
  EXPECT_EQ(p["new_rows"][1]["proposed"], json::parse(R"({"person_id":"ST-02",
    "display_name":"Bo Diaz","grade_or_year":"","team_or_group":"Hawks","jersey_number":"11",
    "position":"","reference":"","is_staff":false})"));
  // The answer keeps updated and created people apart; this file has no row to update.
  EXPECT_EQ(ok("subjects_import_csv_apply",
               {{"path", path("in.csv")}, {"scope", scope}, {"createNew", true}}),
            json::parse(R"({"updated_count":0,"created_count":2})"));
  // Counts the people of exactly this organization, category and team that meet one more
  // condition, so a person stored in the wrong place gives 0. The condition is pasted into the
  // SQL, while the three ids are bound.
  auto stored = [&](const std::string& where) {
    auto w = h.app.db->writer();
    return db::query_scalar<std::int64_t>(
        w.conn(),
        "SELECT COUNT(*) FROM subjects WHERE organization_id = ?1 AND category_id = ?2 "
        "AND subcategory_id = ?3 AND " +
            where,
        {o, c, t});
  };
  // The grade, a column the roster does not have, must be stored as NULL and not as an empty
  // string.
  EXPECT_EQ(stored("external_id = 'ST-01' AND display_name = 'Ada Park' AND jersey_number = '4' "
                   "AND position = 'Wing' AND team_or_group = 'Hawks' AND grade_or_year IS NULL "
                   "AND is_staff = 0"),
            1);

  // Names alone: each new person's Person ID is their name.
  write_file(path("in.csv"), "Name\nCy Lee\n");
  p = ok("subjects_import_csv_preview", {{"path", path("in.csv")}, {"scope", scope}});
  // The flag tells the caller that the Person IDs were made from the names because the file has no
  // column for them.
  EXPECT_EQ(p["columns"]["person_id_from_name"], true);
  EXPECT_EQ(p["new_rows"][0]["proposed"]["person_id"], "Cy Lee");

  // Record ids with some columns: the others keep what is stored.
  const std::int64_t ada = [&] {
    // The lambda is called at once, so the writer it takes is released before the next command
    // runs.
    auto w = h.app.db->writer();
    return db::query_scalar<std::int64_t>(
        w.conn(), "SELECT id FROM subjects WHERE external_id = 'ST-01'", {});
  }();
  // The columns stand in an order of their own, and six of the nine are missing. A missing column
  // differs from an empty cell: it leaves the stored value alone, where an empty cell would clear
  // it.
  write_file(path("in.csv"), fmt::format("Jersey,record_id,Name\n9,{},Ada Park\n", ada));
  p = ok("subjects_import_csv_preview", {{"path", path("in.csv")}});
  EXPECT_EQ(p["summary"]["changes"], 1);
  // The jersey number is the one change. The name is in the file but equal, and the missing
  // position and team are not listed as cleared.
  EXPECT_EQ(p["valid_rows"][0]["changes"],
            json::parse(R"([{"field":"jersey_number","from":"4","to":"9"}])"));
  EXPECT_EQ(ok("subjects_import_csv_apply", {{"path", path("in.csv")}})["updated_count"], 1);
  // After the apply "Wing" and "Hawks" are still there, which confirms that missing columns are
  // left out of the write as well as out of the preview.
  EXPECT_EQ(stored("external_id = 'ST-01' AND display_name = 'Ada Park' AND jersey_number = '9' "
                   "AND position = 'Wing' AND team_or_group = 'Hawks'"),
            1);
}

// Each row differs from a valid one in its record id or staff flag. Signs and outer space are
// accepted in a record id, but decimals, exponents and a double sign are not.
TEST_F(SubjectsCsv, RecordIdsAndStaffFlags) {
  std::int64_t id = subject_id(org(), "P1", "Ann");
  std::string n = std::to_string(id);
  // An error carries a record id just when the cell could be read as a number, so most cases
  // expect null. The twenty-digit id is made of digits but does not fit in 64 bits, so it gets the
  // same answer as letters. In the "abc" case the staff flag is bad too, yet one error is
  // expected: the record id is reported first. In the last case the bad flag is reported ahead of
  // the missing record id.
  struct Case {
    std::string record;
    std::string staff;
    const char* code; // nullptr: read and unchanged
    std::string message;
    json record_id;
  } cases[] = {
      {"+" + n, "", nullptr, "", nullptr},
      {" " + n + " ", "false", nullptr, "", nullptr},
      {n, " n ", nullptr, "", nullptr},
      {n, "No", nullptr, "", nullptr},
      {n + ".0", "", "invalid_record_id", "Record ID \"" + n + ".0\" is not a number.", nullptr},
      {"1e3", "", "invalid_record_id", "Record ID \"1e3\" is not a number.", nullptr},
      {"abc", "x", "invalid_record_id", "Record ID \"abc\" is not a number.", nullptr},
      {"+-" + n, "", "invalid_record_id", "Record ID \"+-" + n + "\" is not a number.", nullptr},
      {"99999999999999999999", "", "invalid_record_id",
       "Record ID \"99999999999999999999\" is not a number.", nullptr},
      {n, "t", "invalid_bool", "is_staff value \"t\" should be true or false.", id},
      {"", " X ", "invalid_bool", "is_staff value \"X\" should be true or false.", nullptr},
  };
  for (const Case& c : cases) {
    // The other cells repeat what is stored, so an accepted id and a flag that means false leave
    // the row unchanged.
    json p = preview_text(std::string(kHeader) + row(c.record, "P1,Ann,,,,,," + c.staff));
    if (!c.code) {
      EXPECT_EQ(p["summary"]["unchanged"], 1) << c.record << " / " << c.staff << p.dump();
      continue;
    }
    ASSERT_EQ(p["errors"].size(), 1u) << c.record;
    EXPECT_EQ(
        p["errors"][0],
        (json{
            {"csv_row", 2}, {"record_id", c.record_id}, {"code", c.code}, {"message", c.message}}))
        << c.record;
  }
  // Staff flags that are accepted and change the subject.
  for (const char* yes : {"Yes", "TRUE", "y", "1"}) {
    json p = preview_text(std::string(kHeader) + row(n, std::string("P1,Ann,,,,,,") + yes));
    ASSERT_EQ(p["valid_rows"].size(), 1u) << yes;
    // The spellings differ, but the change is reported as the texts "false" and "true", not as the
    // cell was typed.
    EXPECT_EQ(p["valid_rows"][0]["changes"],
              json::parse(R"([{"field":"is_staff","from":"false","to":"true"}])"));
  }
}

TEST_F(SubjectsCsv, RowChecksAndNumbering) {
  std::int64_t o = org();
  std::int64_t a = subject_id(o, "P1", "Ann");
  std::int64_t b = subject_id(o, "P2", "Bob");
  std::string A = std::to_string(a), B = std::to_string(b);
  // The empty lines shift the lines of the file but not the row numbers, while a line of commas
  // alone is a record and takes a number.
  json p = preview_text(std::string(kHeader) + "\n" +   // empty lines are skipped
                        row(A, "P1,Anna,,,,,,") +       // row 2: a change
                        "\r\n" +                        //
                        ",,,,,,,,\n" +                  // row 3: commas alone
                        row(A, "P1,Ann,,,,,,") +        // row 4: repeated id
                        row("424242", "P9,Who,,,,,,") + // row 5
                        row(B, "P2") +                  // row 6: short record
                        row(B, " ,Bob,,,,,,"));         // row 7: id repeated again
  // The first row of a repeated id stays valid and the later one is reported. Row 6 ends after the
  // Person ID, so its name counts as blank. Row 7 shows two rules: an id is remembered even if its
  // first row had an error, and the repeated id is reported before the blank Person ID. In this
  // text doubled braces print as one, and {0} and {1} are the ids of Ann and Bob.
  EXPECT_EQ(p["errors"], json::parse(fmt::format(R"([
    {{"csv_row":3,"record_id":null,"code":"missing_record_id","message":"Row has no Record ID \u2014 open Edit in CSV from the organization, category or team it belongs to, and it is added there as a new person."}},
    {{"csv_row":4,"record_id":{0},"code":"duplicate_record_id","message":"Record ID {0} appears in more than one row."}},
    {{"csv_row":5,"record_id":424242,"code":"record_not_found","message":"Record ID 424242 is not in the database. Did you add this row by hand?"}},
    {{"csv_row":6,"record_id":{1},"code":"missing_required","message":"display_name can't be blank."}},
    {{"csv_row":7,"record_id":{1},"code":"duplicate_record_id","message":"Record ID {1} appears in more than one row."}}
  ])",
                                                 a, b)));
  // The six records are one change and five errors; the two empty lines are not in the total.
  EXPECT_EQ(p["summary"], json::parse(R"({"total_rows":6,"changes":1,"unchanged":0,"errors":5,
                                         "new_people":0})"));
  EXPECT_EQ(p["valid_rows"][0]["csv_row"], 2);

  // The cell holds a space, so white space alone counts as blank. With the id used once, the blank
  // Person ID is now the error that is reported.
  json blank = preview_text(std::string(kHeader) + row(A, " ,Ann,,,,,,"));
  EXPECT_EQ(blank["errors"][0]["message"], "person_id can't be blank.");
}

// Person IDs must be unique within a category and team. New values are checked against what is
// stored now and against the other rows of the file.
TEST_F(SubjectsCsv, PersonIdUniquenessAgainstTheFileAndTheDatabase) {
  std::int64_t o = org();
  std::int64_t c = category(o, "Boys");
  std::int64_t t = team(c, "U12");
  json in_team{{"category_id", c}, {"subcategory_id", t}};
  std::int64_t a = subject_id(o, "P1", "Ann", in_team);
  std::int64_t b = subject_id(o, "P2", "Bob", in_team);
  std::int64_t d = subject_id(o, "P4", "Dee", in_team);
  std::int64_t e = subject_id(o, "P5", "Eve", in_team);
  std::int64_t elsewhere = subject_id(o, "P1", "Fay"); // no category: another bucket
  // Swapping two Person IDs: each new value is still held by the other.
  json swap = preview_text(
      std::string(kHeader) + row(std::to_string(a), "P2,Ann,,,,,,") +
      row(std::to_string(b), "P1,Bob,,,,,,") + row(std::to_string(d), "P9,Dee,,,,,,") +
      row(std::to_string(e), "P9,Eve,,,,,,") + row(std::to_string(elsewhere), "P1,Fay Two,,,,,,"));
  // The swap would end in a valid state, but each row is compared with the database before the
  // import, so both are refused. Of the two rows that ask for P9 the first passes and the second
  // is reported, pointing back to row 4.
  EXPECT_EQ(swap["errors"], json::parse(fmt::format(R"([
    {{"csv_row":2,"record_id":{0},"code":"duplicate_person_id_in_db","message":"person_id \"P2\" is already used by Record ID {1} in the same category. Two people can't share a Person ID inside one category."}},
    {{"csv_row":3,"record_id":{1},"code":"duplicate_person_id_in_db","message":"person_id \"P1\" is already used by Record ID {0} in the same category. Two people can't share a Person ID inside one category."}},
    {{"csv_row":5,"record_id":{3},"code":"duplicate_person_id_in_csv","message":"person_id \"P9\" is set on two CSV rows in the same category (also row 4, Record ID {2}). Two people can't share a Person ID inside one category."}}
  ])",
                                                    a, b, d, e)));
  // Dee's new id is free in the database; Fay kept her Person ID and is never checked.
  ASSERT_EQ(swap["valid_rows"].size(), 2u);
  EXPECT_EQ(swap["valid_rows"][0]["record_id"], d);
  EXPECT_EQ(swap["valid_rows"][1]["record_id"], elsewhere);
}

TEST_F(SubjectsCsv, InvalidUtf8IsAParseErrorWithItsPosition) {
  std::int64_t o = org();
  std::int64_t a = subject_id(o, "P1", "Ann");
  std::int64_t b = subject_id(o, "P2", "Bob");
  // The quoted line break makes this one record spread over two lines, so that record numbers and
  // line numbers differ in the expected message.
  std::string first = row(std::to_string(a), "P1,\"An\nn\",,,,,,");
  // The literal is split after \xFF because the b that follows is a hex digit and would otherwise
  // be taken into the escape.
  std::string text = std::string(kHeader) + first + "\n" +
                     row(std::to_string(b), "P2,Bo\xFF"
                                            "b,,,,,,") +
                     row(std::to_string(b), "P2,Bob,,,,,,yes");
  // The offset of the bad record's first byte: the header, the first record and the one byte of
  // the empty line.
  std::size_t byte = std::string(kHeader).size() + first.size() + 1;
  json p = preview_text(text);
  ASSERT_EQ(p["errors"].size(), 1u);
  EXPECT_EQ(
      p["errors"][0],
      (json{{"csv_row", 3},
            {"record_id", nullptr},
            {"code", "parse_error"},
            {"message", fmt::format("Couldn't parse this row: CSV parse error: record 2 (line "
                                    "5, field: 2, byte: {}): invalid utf-8: invalid UTF-8 in "
                                    "field 2 near byte index 2",
                                    byte)}}));
  // Reading goes on after it: the next record is row 4.
  ASSERT_EQ(p["valid_rows"].size(), 2u);
  EXPECT_EQ(p["valid_rows"][1]["csv_row"], 4);
  // The unreadable record counts in the total next to the two valid ones.
  EXPECT_EQ(p["summary"]["total_rows"], 3);

  // In the header a bad byte ends the whole import, since without it the columns are unknown. The
  // byte comes after "per", hence index 3 of field 1.
  write_file(path("in.csv"), "record_id,per\xC3son_id\n");
  EXPECT_EQ(err("subjects_import_csv_preview", {{"path", path("in.csv")}}),
            "read header: CSV parse error: record 0 (line 1, field: 1, byte: 0): invalid utf-8: "
            "invalid UTF-8 in field 1 near byte index 3");
}

TEST_F(SubjectsCsv, ApplyRunsThePreviewChecksOnTheFileItReads) {
  std::int64_t o = org();
  std::int64_t a = subject_id(o, "P1", "Ann");
  std::string A = std::to_string(a);
  write_file(path("in.csv"), std::string(kHeader) + row(A, "P1,Anna,,,,,,"));
  // A preview without errors comes first, so the refusals below must come from the apply reading
  // the changed file for itself.
  EXPECT_EQ(ok("subjects_import_csv_preview", {{"path", path("in.csv")}})["summary"]["errors"], 0);
  // The number is what the error message must report. A repeated record counts once, for its later
  // row; the last case has two bad rows, one with a record id that is no number and one with an
  // unknown staff flag.
  struct Case {
    const char* name;
    std::string text;
    int errors;
  } edited[] = {
      {"blank Person ID", std::string(kHeader) + row(A, ",Anna,,,,,,"), 1},
      {"one record twice",
       std::string(kHeader) + row(A, "P1,Anna,,,,,,") + row(A, "P7,Ann B,,,,,,"), 1},
      {"vanished subject", std::string(kHeader) + row("9999", "P1,Anna,,,,,,"), 1},
      {"row error of the reader",
       std::string(kHeader) + row("x", "P1,Anna,,,,,,") + row(A, "P1,Anna,,,,,,maybe"), 2},
  };
  for (const Case& c : edited) {
    write_file(path("in.csv"), c.text);
    EXPECT_EQ(err("subjects_import_csv_apply", {{"path", path("in.csv")}}),
              fmt::format("CSV has {} validation error(s); fix and re-preview before applying.",
                          c.errors))
        << c.name;
    // One error stops the whole file. In two of the cases a valid row for Ann comes with the bad
    // one, and her name must still be the old one.
    EXPECT_EQ(ok("subjects_get", {{"id", a}})["display_name"], "Ann") << c.name;
  }
  write_file(path("in.csv"), std::string(kHeader) + row(A, "P1,Anna,12,,,,,yes"));
  EXPECT_EQ(ok("subjects_import_csv_apply", {{"path", path("in.csv")}})["updated_count"], 1);
  json s = ok("subjects_get", {{"id", a}});
  EXPECT_EQ(s["display_name"], "Anna");
  EXPECT_EQ(s["grade_or_year"], "12");
  EXPECT_EQ(s["is_staff"], true);
}

// A roster sheet in the app's own columns, its rows without Record IDs,
// becomes people of the scope the import runs in, once the user says yes.
TEST_F(SubjectsCsv, RowsWithoutARecordIdBecomePeopleOfTheScopeWhenConfirmed) {
  std::int64_t o = org();
  std::int64_t c = category(o, "Boys");
  std::int64_t t = team(c, "U12");
  std::int64_t ann = subject_id(o, "P1", "Ann", {{"category_id", c}, {"subcategory_id", t}});
  subject_id(o, "P8", "Hal"); // no category: another bucket, so P8 is free in the team
  const json scope{{"organizationId", o}, {"categoryId", c}, {"subcategoryId", t}};
  // The seven rows are numbered 2 to 8: one update, two good new people, and four rows that each
  // break a different rule.
  write_file(path("in.csv"), std::string(kHeader) + row(std::to_string(ann), "P1,Anna,,,,,,") +
                                 row("", "P7,Bo Diaz,10,Hawks,7,Wing,R-7,no") +
                                 row("", "P8,Cy Lee,,,,,,yes") +
                                 row("", "P7,Twin,,,,,,") +  // the file's own P7 again
                                 row("", "P1,Again,,,,,,") + // stored in the team
                                 row("", ",No Id,,,,,,") +   // blank Person ID
                                 row("", "P9,,,,,,,"));      // blank name
  const json p = ok("subjects_import_csv_preview", {{"path", path("in.csv")}, {"scope", scope}});
  // The seven rows split into one change, two new people and four errors, and nothing is counted
  // twice.
  EXPECT_EQ(p["summary"], json::parse(R"({"total_rows":7,"changes":1,"unchanged":0,"errors":4,
                                          "new_people":2})"));
  ASSERT_EQ(p["new_rows"].size(), 2u);
  EXPECT_EQ(p["new_rows"][0]["csv_row"], 3);
  EXPECT_EQ(p["new_rows"][0]["proposed"], json::parse(R"({"person_id":"P7","display_name":"Bo Diaz",
    "grade_or_year":"10","team_or_group":"Hawks","jersey_number":"7","position":"Wing",
    "reference":"R-7","is_staff":false})"));
  EXPECT_EQ(p["new_rows"][1]["csv_row"], 4);
  std::vector<std::string> codes;
  for (const json& e : p["errors"])
    codes.push_back(fmt::format("{} {}", e["csv_row"].get<int>(), e["code"].get<std::string>()));
  // The errors are not sorted by row. The blank fields of rows 7 and 8 come first, and the Person
  // ID clashes of rows 5 and 6 follow, because uniqueness is checked after the rows have been read
  // one by one.
  EXPECT_EQ(codes, (std::vector<std::string>{"7 missing_required", "8 missing_required",
                                             "5 duplicate_person_id_in_csv",
                                             "6 duplicate_person_id_in_db"}));
  // The other row is a new person too, so the message names its row but has no record id to add.
  EXPECT_EQ(p["errors"][2]["message"],
            "person_id \"P7\" is set on two CSV rows in the same category (also row 3). Two "
            "people can't share a Person ID inside one category.");

  // Without the scope nothing but the update can apply.
  const json plain = ok("subjects_import_csv_preview", {{"path", path("in.csv")}});
  EXPECT_EQ(plain["summary"]["new_people"], 0);
  EXPECT_EQ(plain["errors"][0]["code"], "missing_record_id");

  // The same file without its four bad rows, because apply refuses a file with any error.
  write_file(path("in.csv"), std::string(kHeader) + row(std::to_string(ann), "P1,Anna,,,,,,") +
                                 row("", "P7,Bo Diaz,10,Hawks,7,Wing,R-7,no") +
                                 row("", "P8,Cy Lee,,,,,,yes"));
  const auto people = [&] { return count("SELECT COUNT(*) FROM subjects"); };
  // Not confirmed: nothing is written, the update included.
  EXPECT_EQ(err("subjects_import_csv_apply", {{"path", path("in.csv")}, {"scope", scope}}),
            "The file adds 2 new people — confirm adding them, then apply.");
  // The two are Ann and Hal, so neither new person was added.
  EXPECT_EQ(people(), 2);
  EXPECT_EQ(ok("subjects_get", {{"id", ann}})["display_name"], "Ann");

  // The same call with createNew set does both parts: it updates Ann and adds the two people.
  EXPECT_EQ(ok("subjects_import_csv_apply",
               {{"path", path("in.csv")}, {"scope", scope}, {"createNew", true}}),
            json::parse(R"({"updated_count":1,"created_count":2})"));
  EXPECT_EQ(people(), 4);
  EXPECT_EQ(ok("subjects_get", {{"id", ann}})["display_name"], "Anna");
  auto w = h.app.db->writer();
  // Each side of the OR matches one person, so 2 means that both were stored in full and in the
  // right team. The empty jersey cell of P8 must be NULL. The writer taken above is held to the
  // end of the test, so a command that writes should not be added after it.
  EXPECT_EQ(db::query_scalar<std::int64_t>(
                w.conn(),
                "SELECT COUNT(*) FROM subjects WHERE organization_id = ?1 AND category_id = ?2 AND "
                "subcategory_id = ?3 AND ((external_id = 'P7' AND display_name = 'Bo Diaz' AND "
                "jersey_number = '7' AND position = 'Wing' AND reference = 'R-7' AND is_staff = 0) "
                "OR (external_id = 'P8' AND display_name = 'Cy Lee' AND jersey_number IS NULL AND "
                "is_staff = 1))",
                {o, c, t}),
            2);
}

TEST_F(SubjectsCsv, NewPeopleNeedAScopeThatExists) {
  std::int64_t o = org();
  std::int64_t other = org("Other club");
  std::int64_t foreign = category(other, "Girls");
  write_file(path("in.csv"), std::string(kHeader) + row("", "P7,Bo,,,,,,"));
  // Ids count up from the one just made, and the test has two organizations, so o + 100 does not
  // exist.
  EXPECT_EQ(err("subjects_import_csv_preview",
                {{"path", path("in.csv")}, {"scope", {{"organizationId", o + 100}}}}),
            fmt::format("Organization {} not found", o + 100));
  // The category exists, but in the other club. Checking its id alone would let new people be
  // stored with an organization and a category that do not match.
  EXPECT_EQ(
      err("subjects_import_csv_preview",
          {{"path", path("in.csv")}, {"scope", {{"organizationId", o}, {"categoryId", foreign}}}}),
      fmt::format("Category {} belongs to another organization", foreign));
}

// Failures that concern the file and not a row come back as one error in place of a preview. The
// prefix tells which step failed: opening, reading or writing.
TEST_F(SubjectsCsv, WholeFileFailures) {
  EXPECT_EQ(err("subjects_import_csv_preview", {{"path", " \t"}}), "import path is empty");
  EXPECT_EQ(err("subjects_import_csv_apply", {{"path", ""}}), "import path is empty");
  EXPECT_EQ(err("subjects_import_csv_preview", {{"path", path("missing.csv")}}),
            "open CSV: " + path("missing.csv") + ": No such file or directory");
  EXPECT_EQ(err("subjects_import_csv_preview", {{"path", dir.path().string()}}),
            "open CSV: " + dir.path().string() + " is a folder");
  // No organization was created in this test, so id 1 matches nobody; the expected errors are
  // about the path, not about the organization.
  EXPECT_EQ(err("subjects_export_csv", {{"path", "  "}, {"filter", {{"organizationId", 1}}}}),
            "export path is empty");
  // Export does not create missing folders on the way to its target.
  EXPECT_EQ(err("subjects_export_csv",
                {{"path", path("no/such/folder.csv")}, {"filter", {{"organizationId", 1}}}}),
            "write CSV: No such file or directory");
  // The target name is taken by a folder that has something in it, and the export must refuse it
  // by name.
  std::filesystem::create_directories(dir / "taken" / "inside");
  EXPECT_EQ(
      err("subjects_export_csv", {{"path", path("taken")}, {"filter", {{"organizationId", 1}}}}),
      "write CSV: " + path("taken") + " is a folder");
  EXPECT_EQ(err("subjects_export_csv", {{"path", path()}, {"filter", json::object()}}),
            "invalid args `filter` for command `subjects_export_csv`: missing field "
            "`organizationId`");
}

// A file without line breaks, or one that goes on and on, stops at a limit with
// a clear error instead of filling memory.
TEST_F(SubjectsCsv, ReaderStopsAtItsLimits) {
  // The limits are 24 bytes of input and 10 bytes a record, small enough to count by hand. Ten
  // letters and a line break still pass, so the line break is not part of the record's length. In
  // the last case twenty empty lines count toward the input but are not records: "a" and "b" end
  // at bytes 22 and 24, and "c" lies past the limit.
  struct Case {
    const char* name;
    std::string input;
    std::size_t records; // read before the error
    const char* error;   // nullptr: no error
  } cases[] = {
      {"within both", "a,b\nc,d\n", 2, nullptr},
      {"a record of exactly the limit", std::string(10, 'x') + "\n", 1, nullptr},
      {"a record past the limit", "ok\n" + std::string(11, 'x') + "\n", 1,
       "the record at line 2 is longer than 10 bytes"},
      {"a quoted record past the limit", "\"" + std::string(20, ',') + "\"\n", 0,
       "the record at line 1 is longer than 10 bytes"},
      {"input past the limit", std::string(20, '\n') + "a\nb\nc\n", 2,
       "the file is larger than 24 bytes"},
  };
  for (const Case& c : cases) {
    // A pipe has no size to ask for in advance, so the reader has to find the limit while it
    // reads.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Writing from a thread of its own means that a full pipe cannot block the test before the
    // reader starts. Closing the write end is what gives the reader its end of input.
    std::thread writer([&] {
      (void)!::write(fds[1], c.input.data(), c.input.size());
      ::close(fds[1]);
    });
    people::csv::Reader reader(fds[0], {.max_input = 24, .max_record = 10});
    people::csv::Record record;
    std::size_t read = 0;
    std::string error;
    try {
      while (reader.next(record))
        ++read;
    } catch (const people::csv::LimitError& e) {
      // The records read before the limit stay counted, so the test can check both how far the
      // reader came and why it stopped.
      error = e.what();
    }
    // The thread is joined before the read end is closed; a write to a pipe without a reader would
    // raise SIGPIPE and end the test program.
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(read, c.records) << c.name;
    EXPECT_EQ(error, c.error ? c.error : "") << c.name;
  }
}

TEST_F(SubjectsCsv, ImportRefusesRecordsPastOneMiB) {
  // Shifting 1 by 21 gives 2097152 bytes, twice the limit named in the message.
  const std::string line(std::size_t{1} << 21, 'x'); // 2 MiB without a line break
  write_file(path("in.csv"), line);
  EXPECT_EQ(err("subjects_import_csv_preview", {{"path", path("in.csv")}}),
            "read header: the record at line 1 is longer than 1 MiB");
  write_file(path("in.csv"), std::string(kHeader) + "1,P1,Ann,,,,,,\n" + line);
  EXPECT_EQ(err("subjects_import_csv_apply", {{"path", path("in.csv")}}),
            "read CSV: the record at line 3 is longer than 1 MiB");
}

// The export target is the user's file: a link is written through, the mode kept.
TEST_F(SubjectsCsv, ExportKeepsTheTargetsModeAndLinks) {
  std::int64_t o = org();
  subject_id(o, "P1", "Ann");
  // The old content, the mode 0600 and the link are all in place before the export, so each can be
  // checked for what the export did to it.
  write_file(path("private.csv"), "old\n");
  ASSERT_EQ(::chmod(path("private.csv").c_str(), 0600), 0);
  std::filesystem::create_symlink(path("private.csv"), path("link.csv"));
  const std::string text = export_org(o, "link.csv");
  // A rename onto the link itself would replace it with a regular file and leave the real target
  // with the old text.
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.csv")));
  EXPECT_EQ(read_file(path("private.csv")), text);
  struct stat st {};
  ASSERT_EQ(::stat(path("private.csv").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits along with setuid, setgid and
  // sticky, so the comparison is with the mode alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SubjectsCsv, PreviewAndExportReadWhileTheWriterIsHeld) {
  std::int64_t o = org();
  subject_id(o, "P1", "Ann");
  // The export goes to people.csv and its text is copied to in.csv, so the preview has a file that
  // matches the database.
  write_file(path("in.csv"), export_org(o));
  // Kept in an optional so that it can be released in the middle of the test. While it is held, a
  // command that needs the writer has to wait.
  std::optional<db::DbPool::Writer> writer(h.app.db->writer()); // as an apply in progress
  auto preview = h.start("subjects_import_csv_preview", json{{"path", path("in.csv")}}.dump());
  auto exported =
      h.start("subjects_export_csv",
              json{{"path", path("out.csv")}, {"filter", {{"organizationId", o}}}}.dump());
  // Ten seconds is the longest wait, not a delay. The outcome is just noted here and checked after
  // the writer is released, so that a command that did wait for it can finish and the test fails
  // instead of hanging in get().
  const bool preview_done = preview.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const bool export_done = exported.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  writer.reset();
  EXPECT_TRUE(preview_done);
  EXPECT_TRUE(export_done);
  Answer p = preview.get();
  EXPECT_TRUE(p.ok) << p.text;
  EXPECT_EQ(json::parse(p.text)["summary"]["unchanged"], 1);
  Answer e = exported.get();
  EXPECT_TRUE(e.ok) << e.text;
  // The file exported while the writer was held is the same, byte for byte, as the one exported
  // before.
  EXPECT_EQ(read_file(path("out.csv")), read_file(path("in.csv")));
}

} // namespace
} // namespace lumora::people_test
