/*
 * Exports rosters as TSV and as workbooks, then checks the files byte for byte, with the program's
 * own import readers and with Python scripts. The Exports fixture builds the arguments and runs
 * the scripts in the test's folder, where the database files live too. Refused calls must leave
 * existing files and the folder listing unchanged. The last test has no fixture: it starts the
 * command-line program in a separate mount namespace, because it needs a disk that is really full.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "codes_fixture.hpp"
#include "commands/roster/import_reader.hpp"
#include "commands/roster/workbook_reader.hpp"
#include "core/granted_folders.hpp"
#include "platform/child_process.hpp"
#include "temp_home.hpp"

namespace lumora::roster_codes_test {
namespace {

using roster_import::read_first_sheet;
using roster_import::WorkbookFormat;

// Binary mode keeps line ends as written. A file that cannot be opened reads as an empty string,
// so compare with non-empty text to prove that it exists.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Directory iteration has no defined order, so the names are sorted before they are compared.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

using TextTable = std::vector<std::vector<std::string>>;

class Exports : public RosterCodesTest {
protected:
  json export_args(const std::string& name, const json& header, const json& rows) {
    return {{"path", (dir / name).string()}, {"header", header}, {"rows", rows}};
  }
  // Runs a Python script over the folder; its standard output, or a failure.
  std::string python(const std::string& script) {
    // The temporary stream closes at the end of this statement, so the script is fully on disk
    // before Python starts.
    std::ofstream(dir / "check.py") << script;
    auto r =
        platform::run_child("/usr/bin/python3", {(dir / "check.py").string(), dir.path().string()});
    // EXPECT rather than ASSERT lets a failed script run on to the removal below, so check.py does
    // not stay in the folder.
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::filesystem::remove(dir / "check.py");
    return r.out;
  }
};

TEST_F(Exports, TsvLinesReadBackByOurReaderAndByPythonsCsv) {
  const json rows = TextTable{{"h12", "Jane\tDoe", "12"}, {}, {"a7", "Line\r\nbreak", "\"q\""}};
  // The answer counts data rows, including the empty one; the header is not counted, as the 0
  // below shows.
  EXPECT_EQ(ok("rosters_export_tsv", export_args("r.tsv", json::array(), rows)), 3);
  // Each TAB, CR and LF inside a cell becomes one space, so CR LF gives two. Quotes are written as
  // they are, and a row without cells becomes a blank line.
  EXPECT_EQ(slurp(dir / "r.tsv"), "h12\tJane Doe\t12\n\na7\tLine  break\t\"q\"\n");

  EXPECT_EQ(
      ok("rosters_export_tsv", export_args("h.txt", {"shortcode", "Full Name"}, json::array())), 0);
  EXPECT_EQ(slurp(dir / "h.txt"), "shortcode\tFull Name\n");

  ok("rosters_export_tsv", export_args("codes.tsv", {"shortcode", "Column B"},
                                       TextTable{{"hc", "Head Coach"}, {"tks", "takes a shot"}}));
  json back = to_json(roster_import::read_roster_import(dir / "codes.tsv"));
  // Row 1 is tks, since the header line is not returned as a row; cols starts after the shortcode.
  EXPECT_EQ(back["rows"][1]["cols"], json({"takes a shot"}));
  EXPECT_EQ(python(R"(
import csv, sys
with open(sys.argv[1] + "/codes.tsv", newline="", encoding="utf-8") as f:
    for row in csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE):
        print("|".join(row))
)"),
            "shortcode|Column B\nhc|Head Coach\ntks|takes a shot\n");
}

// A spreadsheet opening the file must not run a name as a formula, and the
// roster import gives back every name exactly as it was exported.
TEST_F(Exports, TsvFormulaCellsAreGuardedAndReadBackUnchanged) {
  // One apostrophe goes before a cell that starts with =, +, - or @, and also before one where
  // such a sign follows leading apostrophes. The second part keeps the round trip exact: '=quoted
  // is written as ''=quoted, and the import takes one apostrophe off again. Written unguarded, it
  // would come back as =quoted. 'plain needs no guard, because no such sign follows.
  struct Case {
    const char* name;    // as exported
    const char* written; // the cell in the file
    const char* read;    // as the import reads it back
  } cases[] = {
      {"=SUM(1)", "'=SUM(1)", "=SUM(1)"},
      {"+1", "'+1", "+1"},
      {"-2", "'-2", "-2"},
      {"@cmd", "'@cmd", "@cmd"},
      {"'=quoted", "''=quoted", "'=quoted"},
      {"''+x", "'''+x", "''+x"},
      {"'plain", "'plain", "'plain"},
      {"a=b", "a=b", "a=b"},
      // The TAB becomes a space on the way out, and the import trims cells.
      {"\tTab first", " Tab first", "Tab first"},
  };
  json rows = json::array();
  std::string expected = "shortcode\tname\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    rows.push_back({fmt::format("c{}", i), cases[i].name});
    expected += fmt::format("c{}\t{}\n", i, cases[i].written);
  }
  ok("rosters_export_tsv", export_args("guarded.tsv", {"shortcode", "name"}, rows));
  EXPECT_EQ(slurp(dir / "guarded.tsv"), expected);

  grant_file(dir / "guarded.tsv"); // picked in the open dialog
  json back = ok("roster_import_read", {{"path", (dir / "guarded.tsv").string()}});
  // ASSERT, because the loop below indexes the rows by case number.
  ASSERT_EQ(back["rows"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(back["rows"][i]["name"], cases[i].read) << cases[i].name;
}

TEST_F(Exports, XlsxCellsAreTextWithABoldHeaderAndFittedColumns) {
  const std::string wide(300, 'w');
  // The rows differ in length: the header has two cells, the first row three and the second two.
  const json rows = TextTable{{"07", "Jane\tDoe", "Ünïcödé"}, {"a7", wide}};
  EXPECT_EQ(ok("rosters_export_xlsx", export_args("r.xlsx", {"shortcode", "Full Name"}, rows)), 2);
  auto sheet = read_first_sheet(dir / "r.xlsx", WorkbookFormat::OfficeOpenXml);
  // The reader fills short rows with empty strings up to the widest one. Unlike in TSV, the TAB
  // survives, and 07 keeps its zero because it is stored as text.
  EXPECT_EQ(sheet.rows,
            (std::vector<std::vector<std::string>>{
                {"shortcode", "Full Name", ""}, {"07", "Jane\tDoe", "Ünïcödé"}, {"a7", wide, ""}}));
  // Each cell prints as s for a string, with b added when bold. Column A fits the 9 letters of
  // shortcode, B stops at 255 although its text has 300, and C counts 7 characters, not the 11
  // bytes they take in UTF-8.
  EXPECT_EQ(python(R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1] + "/r.xlsx").active
for row in ws.iter_rows():
    print(" ".join(c.data_type + ("b" if c.font.b else "") for c in row if c.value is not None))
for col in "ABC":
    print(col, ws.column_dimensions[col].width)  # the writer adds the cell padding
)"),
            "sb sb\ns s s\ns s\nA 9.7109375\nB 255.7109375\nC 7.7109375\n");

  // No header: the first data row is the first row.
  ok("rosters_export_xlsx",
     export_args("plain.xlsx", json::array(), TextTable{{"hc", "Head Coach"}}));
  EXPECT_EQ(read_first_sheet(dir / "plain.xlsx", WorkbookFormat::OfficeOpenXml).rows,
            (std::vector<std::vector<std::string>>{{"hc", "Head Coach"}}));
}

TEST_F(Exports, RefusedCallsWriteNothing) {
  std::ofstream(dir / "old.xlsx") << "old";
  // A workbook cell holds at most 32767 characters, so this text is too long for one.
  const std::string big(40000, 'x');
  // A directory in the place of the target makes the final write fail, even for valid arguments.
  std::filesystem::create_directory(dir / "folder.tsv");
  // Rows and columns in the messages count from 0, and the header has its own message instead of a
  // row number.
  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"rosters_export_tsv",
       {{"path", ""}, {"header", json::array()}, {"rows", json::array()}},
       "TSV path is empty"},
      {"rosters_export_xlsx",
       {{"path", ""}, {"header", json::array()}, {"rows", json::array()}},
       "XLSX path is empty"},
      {"rosters_export_xlsx", export_args("old.xlsx", {"a"}, TextTable{{"ok", "fine", big}}),
       "xlsx row 0 col 2: "},
      {"rosters_export_xlsx", export_args("old.xlsx", {big}, json::array()), "xlsx header col 0: "},
      {"rosters_export_tsv",
       export_args("x.tsv", json::array(), json::array({json::array({"a", 5})})),
       "invalid args `rows` for command `rosters_export_tsv`: invalid type: integer `5`, expected "
       "a "
       "string"},
      {"rosters_export_xlsx", export_args("x.xlsx", json::array(), json::array({"a", "b"})),
       "invalid args `rows` for command `rosters_export_xlsx`: invalid type: string \"a\", "
       "expected a sequence"},
      {"rosters_export_tsv", export_args("folder.tsv", json::array(), TextTable{{"a"}}),
       "write " + (dir / "folder.tsv").string() + ": Is a directory"},
      {"rosters_export_xlsx", export_args("folder.tsv", json::array(), TextTable{{"a"}}),
       "save xlsx " + (dir / "folder.tsv").string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    std::string e = err(c.command, c.args);
    EXPECT_TRUE(e.starts_with(c.error)) << c.command << ": " << e;
  }
  EXPECT_EQ(slurp(dir / "old.xlsx"), "old");
  // The listing would show a leftover temporary file, or an x.tsv or x.xlsx from the calls with
  // invalid rows. The lumora-local files belong to the fixture's database.
  EXPECT_EQ(folder_entries(dir.path()),
            (std::vector<std::string>{"folder.tsv", "lumora-local.db", "lumora-local.db-shm",
                                      "lumora-local.db-wal", "old.xlsx"}));
}

// A full disk part-way through: a small tmpfs mounted in a private mount
// namespace, where lumora-cmd runs the export. The old file must survive whole
// and no temporary file may stay behind.
TEST(ExportsOnAFullDisk, TheOldFileStaysAndNoTemporaryFileRemains) {
  lumora::testing::TempDir dir;
  // Making a mount namespace needs rights that many build machines withhold, so the test tries it
  // first and skips if it is refused.
  auto probe = platform::run_child("/usr/bin/unshare", {"-m", "true"});
  if (probe.exit_status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  std::string text;
  std::uint32_t seed = 7;
  for (int i = 0; i < 90000; ++i) { // letters that do not compress away, in cells of 30000
    // The fixed seed gives the same letters in each run, and unsigned overflow wraps by
    // definition. The higher bits are used because the low bits of such a generator repeat
    // quickly.
    seed = seed * 1103515245u + 12345u;
    text += static_cast<char>('a' + (seed >> 16) % 26);
  }
  for (const char* command : {"rosters_export_tsv", "rosters_export_xlsx"}) {
    const auto mnt = dir / "mnt";
    std::filesystem::create_directories(mnt);
    std::filesystem::create_directories(dir / "home");
    const std::string ext = std::string(command).ends_with("tsv") ? "tsv" : "xlsx";
    const std::string target = (mnt / ("roster." + ext)).string();
    // The 30000-letter cells stay below the workbook limit, so the export fails for lack of space
    // and not for a long cell.
    std::ofstream(dir / "args.json") << json{
        {"path", target},
        {"header", json::array()},
        {"rows",
         TextTable{{"h1", text.substr(0, 30000), text.substr(30000, 30000),
                    text.substr(60000)}}}}.dump();
    // The 128k disk holds 112k of filler, leaving under 16k beside the old file. The TSV needs
    // 90000 bytes, and random letters carry about 4.7 bits each, so even a compressed workbook
    // needs over 50k. The outcome goes to rc, because set -e would otherwise end the script at the
    // failed export. Results are copied to $3, outside the mount, which disappears with the
    // namespace.
    const std::string script =
        "set -e; mount -t tmpfs -o size=128k tmpfs \"$1\"; printf 'old roster' > \"$2\"; "
        "head -c 112k /dev/zero > \"$1/filler\" || true; "
        "LUMORA_HOME=\"$3/home\" \"$4\" \"$5\" \"$(cat \"$3/args.json\")\" 2> \"$3/err\" "
        "&& echo ok > \"$3/rc\" || echo failed > \"$3/rc\"; "
        "cat \"$2\" > \"$3/after\"; ls -A \"$1\" > \"$3/entries\"";
    // The word sh after the script fills $0, so the mount point is $1, the target $2, the test
    // folder $3, the program $4 and the command $5.
    auto r = platform::run_child("/usr/bin/unshare",
                                 {"-m", "/bin/sh", "-c", script, "sh", mnt.string(), target,
                                  dir.path().string(), LUMORA_CMD_PATH, std::string(command)});
    // This is the status of the script, not of the export, whose failure is read from rc.
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "rc"), "failed\n") << command;
    const std::string expected_error =
        (ext == "tsv" ? "write " : "save xlsx ") + target + ": No space left on device";
    // The workbook writer prints its own diagnostics to stderr before the answer.
    EXPECT_NE(slurp(dir / "err").find(expected_error), std::string::npos)
        << command << ": " << slurp(dir / "err");
    EXPECT_EQ(slurp(dir / "after"), "old roster") << command;
    // ls -A lists dot files too, so a hidden temporary file would also show here.
    EXPECT_EQ(slurp(dir / "entries"), "filler\nroster." + ext + "\n") << command;
  }
}

} // namespace
} // namespace lumora::roster_codes_test
