/*
 * Checks the way from delimited text to roster rows, first in stages and then as a whole. The
 * split functions choose a separator and cut the text into a table of cells; import_from_table
 * decides from the first row which layout the table has and fills the fields accordingly; the
 * roster_import_read command runs both on a file. The early tests feed the stages with literals,
 * while ImportFiles writes real files into a folder it has granted beforehand. Expected values are
 * mostly kept in case tables, and each failure message carries the case it belongs to.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codes_fixture.hpp"
#include "commands/roster/import_reader.hpp"
#include "core/error.hpp"
#include "core/granted_folders.hpp"
#include "odd_paths.hpp"

namespace lumora::roster_codes_test {
namespace {

using roster_import::header_key;
using roster_import::import_from_table;
using roster_import::split_delimited_text;
using roster_import::Table;

// Cells keep their spaces, and a separator at the end of a line adds an empty last cell: "a, b ,"
// gives three. Inside quotes a separator is plain text and a doubled quote stands for one. In the
// second case TAB and comma would each cut both lines into two cells, and TAB wins the tie. Lines
// holding nothing but spaces or tabs are dropped, so they never become rows.
TEST(ImportSplit, CellsOfEachLayoutOfText) {
  struct Case {
    const char* text;
    Table cells;
  } cases[] = {
      {"a,b,c", {{"a", "b", "c"}}},
      {"a\tb,c\nd,e\tf", {{"a", "b,c"}, {"d,e", "f"}}}, // the first line decides
      {"a, b ,", {{"a", " b ", ""}}},
      {"x,\"y, z\",\"say \"\"hi\"\"\"", {{"x", "y, z", "say \"hi\""}}},
      {"ab\"c,d\"e,f", {{"abc,de", "f"}}}, // a quoted stretch may start mid-cell
      {"\"open,end", {{"open,end"}}},      // and ends with its line
      {"\n  \r\na,b\r\n\t\n\nc,d\n \n", {{"a", "b"}, {"c", "d"}}},
      {"a\r\n\"b\r\nc\"", {{"a"}, {"b"}, {"c"}}}, // no quoted stretch spans lines
  };
  for (const Case& c : cases)
    EXPECT_EQ(split_delimited_text(c.text), c.cells) << c.text;
  // Text with no cell left after the blank lines are dropped is an error and not an empty table.
  for (const char* blank : {"", "\n\n", " \t \r\n  "}) {
    try {
      split_delimited_text(blank);
      // Reached only when nothing was thrown. PrintToString writes the tabs and line breaks as
      // escapes, as the blank input would otherwise be invisible in the message.
      ADD_FAILURE() << "no error for " << ::testing::PrintToString(blank);
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "file is empty");
    }
  }
}

// Keys make headers comparable: case is folded, also outside ASCII as the Greek case shows, and
// spaces, punctuation and symbols such as the arrow are dropped. "Number → 12" thus becomes
// number12. A lone "#" leaves an empty key, so a jersey column headed that way cannot be
// recognised by its key.
TEST(ImportSplit, HeaderKeysKeepLettersAndDigitsOfAnyScript) {
  struct Case {
    const char* cell;
    const char* key;
  } cases[] = {
      {"First Name", "firstname"},     {"first_name", "firstname"}, {"FIRST-NAME", "firstname"},
      {"Number → 12", "number12"},     {" Pos. → QB ", "posqb"},    {"#", ""},
      {"Ünïcödé Näme", "ünïcödénäme"}, {"ΝΟΥΜΕΡΟ", "νουμερο"},      {"背番号 ٣", "背番号٣"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(header_key(c.cell), c.key) << c.cell;
}

// Goes through to_json so that the tests see nulls and key names in their JSON form. The kind
// given here is only expected back as source_kind; the table is already split.
json rows_json(const Table& table) { return to_json(import_from_table(table, "tsv")); }

// When two columns carry the same header the first one counts: the team is Home and not Away.
// Values are trimmed, and cols stays empty, as it belongs to the layouts that carry value columns
// along.
TEST(ImportLayout, HeaderLayoutTakesEachFieldFromItsColumn) {
  json r = rows_json({{"Shortcode", "Name", "#", "Team", "Team", "Prefix", "Position"},
                      {"h12", "  Jane Doe ", "#12", "Home", "Away", " Dr ", "QB"},
                      {"", "", "(7)"},
                      {"a1", "x", "#"}});
  EXPECT_EQ(r["source_kind"], "tsv");
  // The reported headers are lowercased but keep their punctuation, unlike the keys used for
  // matching; "#" would otherwise come back empty.
  EXPECT_EQ(r["headers"], json({"shortcode", "name", "#", "team", "team", "prefix", "position"}));
  EXPECT_EQ(r["rows"][0], json::parse(R"({"shortcode":"h12","name":"Jane Doe","first_name":null,
    "last_name":null,"jersey":"12","position":"QB","team":"Home","conf":null,"league":null,
    "prefix":"Dr","suffix":null,"cols":[]})"));
  // Short rows and blank cells give nulls; a row without a shortcode stays.
  EXPECT_TRUE(r["rows"][1]["shortcode"].is_null());
  // This row has three cells under seven headers. The third is cleaned from "(7)" to "7", and the
  // columns it does not reach read as blank.
  EXPECT_EQ(r["rows"][1]["jersey"], "7");
  EXPECT_TRUE(r["rows"][1]["team"].is_null());
  EXPECT_TRUE(r["rows"][2]["jersey"].is_null());
}

// One leading "#" is taken off, then one enclosing pair of brackets, with spaces trimmed along the
// way: "#(9)" becomes "(9)" and then "9". Only one sign goes, so "##3" leaves "#3", and a single
// "(" is no pair and stays. When nothing is left the jersey is null and not an empty string.
TEST(ImportLayout, JerseyCellsAreCleaned) {
  struct Case {
    const char* cell;
    json jersey;
  } cases[] = {{"#12", "12"}, {"# 12", "12"},  {"(12)", "12"}, {" ( 7 ) ", "7"}, {"#", nullptr},
               {"(", "("},    {"()", nullptr}, {"##3", "#3"},  {"#(9)", "9"}};
  for (const Case& c : cases)
    EXPECT_EQ(rows_json({{"code", "jersey number"}, {"x", c.cell}})["rows"][0]["jersey"], c.jersey)
        << c.cell;
}

// Each header is tried alone in column C, so a value can reach the field only if that header was
// recognised.
TEST(ImportLayout, EveryAliasNamesItsField) {
  struct Case {
    const char* header;
    const char* field;
  } cases[] = {
      {"ID", "shortcode"},
      {"Key", "shortcode"},
      {"Abbr", "shortcode"},
      {"Player", "name"},
      {"Full Name", "name"},
      {"First", "first_name"},
      {"Given Name", "first_name"},
      {"Last", "last_name"},
      {"Surname", "last_name"},
      {"Family Name", "last_name"},
      {"No", "jersey"},
      {"Num", "jersey"},
      {"Jersey", "jersey"},
      {"Number", "jersey"},
      {"Jersey Number", "jersey"},
      {"Number → 12", "jersey"},
      {"Pos", "position"},
      {"Position", "position"},
      {"Pos. → QB", "position"},
      {"Pos. → quarterback", "position"},
      {"Club", "team"},
      {"School", "team"},
      {"Team Name", "team"},
      {"Division", "conf"},
      {"Conference", "conf"},
      {"Conf", "conf"},
      {"League", "league"},
      {"Suffix", "suffix"},
      {"Prefix", "prefix"},
      {"display_name", "name"},
      {"team_or_group", "team"},
      {"jersey_number", "jersey"},
  };
  for (const Case& c : cases) {
    // The shortcode column stands in B, so the file is never in the code-set layout.
    Table t = {{"Other", std::string(c.field) == "shortcode" ? "Misc" : "Code", c.header},
               {"o", "s", "value"}};
    json row = rows_json(t)["rows"][0];
    EXPECT_EQ(row[c.field], "value") << c.header;
  }
  // posquarterback gives way to any plainer position header, wherever it stands.
  json row = rows_json({{"Code", "Pos. → quarterback", "Pos"}, {"a", "long", "QB"}})["rows"][0];
  // Here the plain header stands to the right of the other and still wins, so this is not the rule
  // for equal headers, where the first column counts.
  EXPECT_EQ(row["position"], "QB");
}

// Three layouts are told apart by the first row: a code set, with the shortcode in column A and a
// marker further on; a header row with the shortcode elsewhere; and no header at all. The first
// and the last fill cols with the cells of columns B to F.
TEST(ImportLayout, CodeSetAndPositionalLayouts) {
  // Column A the shortcode and a marker from B on: the value columns come along.
  json codes = rows_json({{"Shortcode", "Column B", "Column C", "Name", "Prefix", "Suffix", "G"},
                          {"hc", "Head Coach", " coach ", "", "Dr", "Jr", "beyond F"},
                          {"ac", "Assistant"}});
  // The cells are trimmed and the blank Name cell keeps its place, so positions in cols still
  // match the columns. "beyond F" stands in column G and is left out.
  EXPECT_EQ(codes["rows"][0]["cols"], json({"Head Coach", "coach", "", "Dr", "Jr"}));
  // The Name cell of this row is blank, and the name comes from column B.
  EXPECT_EQ(codes["rows"][0]["name"], "Head Coach");
  // Dr and Jr stand under Prefix and Suffix headers, yet in this layout they are passed on only as
  // entries of cols.
  EXPECT_TRUE(codes["rows"][0]["prefix"].is_null());
  EXPECT_TRUE(codes["rows"][0]["suffix"].is_null());
  // A short row gives a short list; cols is not padded to five.
  EXPECT_EQ(codes["rows"][1]["cols"], json({"Assistant"}));
  json named = rows_json({{"code", "name", "Number → 12"}, {"h1", "Jane", "#4"}});
  EXPECT_EQ(named["rows"][0]["name"], "Jane");
  // The jersey field holds the cleaned number while cols keeps the cell as it was written, with
  // its "#".
  EXPECT_EQ(named["rows"][0]["jersey"], "4");
  EXPECT_EQ(named["rows"][0]["cols"], json({"Jane", "#4"}));

  // A Code header in column B is the header layout.
  json header = rows_json({{"Name", "Code", "Column C"}, {"Jane", "j1", "x"}});
  // "Column C" in the first row does not bring cols along here, because the shortcode is not in
  // column A.
  EXPECT_EQ(header["rows"][0]["cols"], json::array());
  EXPECT_EQ(header["rows"][0]["shortcode"], "j1");

  // No header at all: every row is data, the first one included.
  json positional = rows_json({{"hc", "Head Coach"}, {"h12", " Jane ", "c", "d", "e", "f", "g"}});
  EXPECT_EQ(positional["headers"], json::array());
  EXPECT_EQ(positional["rows"][0]["shortcode"], "hc");
  EXPECT_EQ(positional["rows"][0]["name"], "Head Coach");
  EXPECT_EQ(positional["rows"][0]["cols"], json({"Head Coach"}));
  // Five values at most, from columns B to F: "g" in the seventh column is dropped.
  EXPECT_EQ(positional["rows"][1]["cols"], json({"Jane", "c", "d", "e", "f"}));
  EXPECT_EQ(positional["rows"][1]["name"], "Jane");
  // Without headers the cells after column B have no meaning of their own, so no other field is
  // guessed from them.
  EXPECT_TRUE(positional["rows"][1]["jersey"].is_null());
}

// A first row is a header when it names the shortcode, or when two of its
// cells name known columns: a roster sheet without shortcodes, or the people
// file of this app, never has its header read as a player.
TEST(ImportLayout, AHeaderIsKnownByTheColumnsItNames) {
  // The cases stand on both sides of the limit. "Name" beside "h12" is one known cell, so that row
  // is data and "Name" becomes a shortcode. "Person ID" and "Grade" fill no field but still help
  // to identify a header. First and last names are not joined, so the name stays null in that
  // case, and record_id is not taken for a shortcode.
  struct Case {
    const char* what;
    Table table;
    json headers; // empty: positional
    json first;   // the first row's shortcode, name, jersey and team
  } cases[] = {
      {"shortcode column",
       {{"Code", "Player"}, {"h1", "Ann"}},
       {"code", "player"},
       {"h1", "Ann", nullptr, nullptr}},
      {"usual roster headers",
       {{"Player", "#", "Team"}, {"Ann Lee", "7", "Hawks"}},
       {"player", "#", "team"},
       {nullptr, "Ann Lee", "7", "Hawks"}},
      {"first and last names",
       {{"First Name", "Last Name"}, {"Ann", "Lee"}},
       {"first name", "last name"},
       {nullptr, nullptr, nullptr, nullptr}},
      {"the people file's own columns",
       {{"record_id", "person_id", "display_name", "grade_or_year", "team_or_group",
         "jersey_number", "position", "reference", "is_staff"},
        {"", "P7", "Bo Diaz", "10", "Hawks", "7", "Wing", "", "false"}},
       {"record_id", "person_id", "display_name", "grade_or_year", "team_or_group", "jersey_number",
        "position", "reference", "is_staff"},
       {nullptr, "Bo Diaz", "7", "Hawks"}},
      {"columns no field takes count too",
       {{"Person ID", "Grade", "Name"}, {"P1", "9", "Ann"}},
       {"person id", "grade", "name"},
       {nullptr, "Ann", nullptr, nullptr}},
      {"one known cell is not enough",
       {{"Name", "h12"}, {"Ann", "x"}},
       json::array(),
       {"Name", "h12", nullptr, nullptr}},
      {"codes with labels",
       {{"hc", "Head Coach"}, {"ac", "Assistant"}},
       json::array(),
       {"hc", "Head Coach", nullptr, nullptr}},
  };
  for (const Case& c : cases) {
    const json r = rows_json(c.table);
    EXPECT_EQ(r["headers"], c.headers) << c.what;
    // at() throws when there is no row, which ends the test with a clear error instead of reading
    // past the end.
    const json& row = r["rows"].at(0);
    EXPECT_EQ(json({row["shortcode"], row["name"], row["jersey"], row["team"]}), c.first) << c.what;
    // A header uses up one row of the table and a positional table none: two rows in give one row
    // of data with a header and two without.
    const std::size_t data_rows = c.headers.empty() ? c.table.size() : c.table.size() - 1;
    EXPECT_EQ(r["rows"].size(), data_rows) << c.what;
  }
}

// TAB or comma by what splits the first lines evenly, whatever the extension.
TEST(ImportSplit, TheSeparatorFollowsTheContent) {
  // The separator under which the lines agree on their number of cells wins. For "a stray TAB" a
  // comma cuts the three lines into 3, 3 and 3 cells, but TAB into 1, 2 and 1, so comma is chosen
  // and the TAB stays in its cell. In "lines that agree win" it is the other way round: 2, 2 and 2
  // by TAB against 2, 1 and 1. A TAB inside quotes does not count, and text that neither one
  // splits is reported as comma.
  struct Case {
    const char* what;
    const char* text;
    char delimiter;
    Table cells;
  } cases[] = {
      {"commas", "Name,Team\nAnn,Hawks", ',', {{"Name", "Team"}, {"Ann", "Hawks"}}},
      {"tabs", "Name\tTeam\nAnn\tHawks", '\t', {{"Name", "Team"}, {"Ann", "Hawks"}}},
      {"commas inside tab cells",
       "Name\tTeam\nLee, Ann\tHawks",
       '\t',
       {{"Name", "Team"}, {"Lee, Ann", "Hawks"}}},
      {"a TAB inside a quoted comma cell",
       "\"Name\tfull\",Team\nAnn,Hawks",
       ',',
       {{"Name\tfull", "Team"}, {"Ann", "Hawks"}}},
      {"a TAB in the first line of a comma file",
       "Name\tx,Team,No\nAnn,Hawks,7\nBo,Owls,9",
       ',',
       {{"Name\tx", "Team", "No"}, {"Ann", "Hawks", "7"}, {"Bo", "Owls", "9"}}},
      {"a stray TAB in a comma file",
       "Name,Team,No\nAnn\t,Hawks,7\nBo,Owls,9",
       ',',
       {{"Name", "Team", "No"}, {"Ann\t", "Hawks", "7"}, {"Bo", "Owls", "9"}}},
      {"lines that agree win", "a\tb,c\nd\te\nf\tg", '\t', {{"a", "b,c"}, {"d", "e"}, {"f", "g"}}},
      {"one column", "Ann\nBo", ',', {{"Ann"}, {"Bo"}}},
  };
  for (const Case& c : cases) {
    const roster_import::DelimitedText got = roster_import::split_delimited(c.text);
    EXPECT_EQ(got.delimiter, c.delimiter) << c.what;
    EXPECT_EQ(got.cells, c.cells) << c.what;
  }
}

class ImportFiles : public RosterCodesTest {
protected:
  ImportFiles() {
    grant_folder(dir.path()); // the folder the user opened to pick from
  }
  std::string write(const std::string& name, const std::string& bytes) {
    // Binary mode puts the bytes on disk exactly as given, including line ends, the byte order
    // mark and invalid UTF-8. The stream is a temporary that closes at the end of this statement,
    // so the file is complete before its path is returned.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
  json read(const std::string& path) { return ok("roster_import_read", {{"path", path}}); }
};

TEST_F(ImportFiles, AUtf8CsvWithAByteOrderMarkQuotesAndCommas) {
  // The extension is in capitals and must still be accepted.
  std::string path = write("Roster.CSV", "\xEF\xBB\xBFShortcode,Name,#,Team\r\n"
                                         "h12,\"Doe, Jane\",#12,\"The \"\"Home\"\" Side\"\r\n");
  json r = read(path);
  // A byte order mark left in place would become part of the first header, and the shortcode
  // column would not be found.
  EXPECT_EQ(r["headers"], json({"shortcode", "name", "#", "team"}));
  EXPECT_EQ(r["rows"][0]["shortcode"], "h12");
  EXPECT_EQ(r["rows"][0]["name"], "Doe, Jane");
  EXPECT_EQ(r["rows"][0]["team"], "The \"Home\" Side");
  // Positional, the mark stripped from the first shortcode.
  json p = read(write("codes.txt", "\xEF\xBB\xBFhc\tHead Coach\ntks\ttakes a shot\n"));
  // A .txt file is reported as tsv as well.
  EXPECT_EQ(p["source_kind"], "tsv");
  EXPECT_EQ(p["rows"][0]["shortcode"], "hc");
  EXPECT_EQ(p["rows"][1]["cols"], json({"takes a shot"}));
  // The delimiter follows the content, not the extension, and the answer names it.
  const json comma_tsv = read(write("x.tsv", "code,name\na,b\n"));
  EXPECT_EQ(comma_tsv["rows"][0]["name"], "b");
  EXPECT_EQ(comma_tsv["delimiter"], "comma");
  EXPECT_EQ(p["delimiter"], "tab");
}

TEST_F(ImportFiles, FailuresNameThePathAndTheCause) {
  const std::string missing = (dir / "gone.csv").string();
  // The two bytes after the comma can never occur in UTF-8, so the file opens and reads well but
  // fails when its text is checked.
  const std::string bad = write("bad.csv", "code,name\nh1,\xFF\xFE\n");
  // The table covers the checks in their order: the empty path, the extension, opening, encoding
  // and content. The /r/ paths need not exist, as the extension is judged before the file is
  // opened. Three spaces are not an empty path; they fail on the extension and appear unchanged in
  // the message.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "import path is empty"},
      {"   ", "unsupported file type:     (expected .tsv, .csv, .xlsx, .xls)"},
      {"/r/roster.xlsb",
       "unsupported file type: /r/roster.xlsb (expected .tsv, .csv, .xlsx, .xls)"},
      {"/r/roster.ods", "unsupported file type: /r/roster.ods (expected .tsv, .csv, .xlsx, .xls)"},
      {missing, "read " + missing + ": No such file or directory"},
      {bad, "read " + bad + ": stream did not contain valid UTF-8"},
      {write("blank.csv", "\n \n"), "file is empty"},
      {(dir / "folder.csv").string(), "read " + (dir / "folder.csv").string() + ": "},
  };
  // The table above holds only the path of this folder; it has to exist before the loop reads it,
  // or the case would be one more missing file. Its name passes the extension check, so the
  // failure comes from reading.
  std::filesystem::create_directory(dir / "folder.csv");
  for (const Case& c : cases)
    EXPECT_TRUE(err("roster_import_read", {{"path", c.path}}).starts_with(c.error)) << c.path;
  // What sits where a file should be is refused at once, never waited on.
  for (const testing::OddPath& o : testing::make_odd_paths(dir.path(), ".csv")) {
    if (o.path.extension() != ".csv") continue; // a device by its own name is no roster file
    std::string e = err("roster_import_read", {{"path", o.path.string()}});
    EXPECT_TRUE(e.starts_with("read " + o.path.string() + ": ")) << o.name << ": " << e;
    // The cause is searched for anywhere in the text, as the wording around it may differ between
    // kinds of path.
    EXPECT_NE(e.find(o.error), std::string::npos) << o.name << ": " << e;
  }
}

} // namespace
} // namespace lumora::roster_codes_test
