// Workbooks that other programs wrote: made at test time by openpyxl and xlwt
// (Debian's python3-openpyxl and python3-xlwt, run with /usr/bin/python3).
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codes_fixture.hpp"
#include "commands/roster/workbook_reader.hpp"
#include "core/error.hpp"
#include "core/granted_folders.hpp"
#include "platform/child_process.hpp"
#include "temp_home.hpp"

namespace lumora::roster_codes_test {
namespace {

using roster_import::number_text;
using roster_import::read_first_sheet;
using roster_import::serial_day;
using roster_import::Sheet;
using roster_import::WorkbookFormat;

// Writes script to the folder and runs it there; fails the test on an error.
bool run_python(const std::filesystem::path& folder, const std::string& script) {
  const auto file = folder / "make.py";
  // The temporary stream is closed at the end of the statement, so the interpreter finds the whole
  // script on disk.
  std::ofstream(file) << script;
  // The folder is the script's only argument, read there as sys.argv[1], and the workbooks are
  // saved into it.
  auto result = platform::run_child("/usr/bin/python3", {file.string(), folder.string()});
  EXPECT_EQ(result.exit_status, 0) << result.err
                                   << " (scripts/install-deps installs python3-openpyxl and "
                                      "python3-xlwt)";
  // The expectation above has already marked the test as failed. Callers return on false, so one
  // clear message is shown instead of a string of errors about missing workbooks.
  return result.exit_status == 0;
}

// Column A is empty throughout, and there are two blank rows, one without cells and one with empty
// strings, to check what is cut away. Column 7 is Err: setting its type to "e" stores the texts as
// real error values. The second workbook has an empty first sheet followed by one with data.
constexpr const char* kOpenpyxlScript = R"(
import datetime, sys, openpyxl
out = sys.argv[1]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Roster"
ws.append([None, "Shortcode", "Name", "#", "Flag", "When", "Err", "Score"])
ws.append([None, "h12", " Jane Doe ", 12, True, datetime.date(2024, 3, 1), "#N/A", 12.5])
ws.append([None, "a7", "Bo", 12.0, False, datetime.datetime(2024, 3, 1, 12, 0), "#DIV/0!", 1e20])
ws.append([])
ws.append([None, "", "", None])
ws.append([None, "z9", "Zed"])
for r in (2, 3):
    ws.cell(row=r, column=7).data_type = "e"
wb.create_sheet("Later").append(["x", "y"])
wb.save(out + "/roster.xlsx")

wb = openpyxl.Workbook()
wb.active.title = "Blank"
wb.create_sheet("Data").append(["Shortcode", "Name"])
wb.save(out + "/first-empty.xlsx")
)";

// Both roster files get the same cells and differ only in the date system, so a difference between
// their day numbers comes from that alone. Column 0 and row 2 are never written, and the columns
// from 4 on have no header.
constexpr const char* kXlwtScript = R"(
import datetime, sys, xlwt
out = sys.argv[1]
for name, system_1904 in (("roster.xls", False), ("roster-1904.xls", True)):
    wb = xlwt.Workbook()
    wb.set_dates_1904(system_1904)
    ws = wb.add_sheet("Roster")
    ws.write(0, 1, "Shortcode"); ws.write(0, 2, "Name"); ws.write(0, 3, "Number")
    ws.write(1, 1, "h12"); ws.write(1, 2, "Jane"); ws.write(1, 3, 12)
    ws.write(1, 4, 12.5); ws.write(1, 5, True)
    ws.write(1, 6, datetime.date(2024, 3, 1), xlwt.easyxf(num_format_str="YYYY-MM-DD"))
    ws.write(1, 7, datetime.datetime(2024, 3, 1, 12, 0, 0),
             xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS"))
    ws.write(1, 8, 1e20); ws.write(1, 9, "Ünïcödé")
    ws.write(3, 1, "a7"); ws.write(3, 2, "Bo")
    wb.add_sheet("Later").write(0, 0, "x")
    wb.save(out + "/" + name)
wb = xlwt.Workbook()
wb.add_sheet("Blank")
wb.add_sheet("Data").write(0, 0, "Shortcode")
wb.save(out + "/first-empty.xls")
)";

class Workbooks : public RosterCodesTest {
protected:
  Workbooks() {
    grant_folder(dir.path()); // the folder the user opened to pick from
  }
  // Goes through the command and not the reader, so the compared texts are the complete errors a
  // user gets.
  std::string read_error(const std::filesystem::path& path) {
    return err("roster_import_read", {{"path", path.string()}});
  }
};

// Numbers become plain decimal text, never with an exponent and without a needless ".0", since a
// jersey stored as the floating-point number 12.0 must read "12". 0.1 shows that the shortest
// digits are used and not the full binary expansion.
TEST(WorkbookCells, NumbersAndSerialDays) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{12, "12"},
               {12.0, "12"},
               {12.5, "12.5"},
               {-3, "-3"},
               {0.1, "0.1"},
               {1e20, "100000000000000000000"},
               {1e15, "1000000000000000"},
               {123456.789, "123456.789"},
               {1e-7, "0.0000001"}};
  for (const Case& c : cases)
    EXPECT_EQ(number_text(c.value), c.text) << c.value;
  // The last argument selects the 1904 date system. In the 1900 system the first of January 1900
  // is day 1 and not day 0.
  EXPECT_EQ(serial_day(1900, 1, 1, 0, 0, 0, false), 1);
  EXPECT_EQ(serial_day(1900, 2, 28, 0, 0, 0, false), 59);
  // Excel counts a 29 February 1900 as day 60, so the numbers jump from 59 to 61 between these two
  // real days.
  EXPECT_EQ(serial_day(1900, 3, 1, 0, 0, 0, false), 61); // after the leap day that never was
  // The time is the fraction of the day, so noon adds .5; that value is exact in a double and can
  // be compared for equality.
  EXPECT_EQ(serial_day(2024, 3, 1, 12, 0, 0, false), 45352.5);
  EXPECT_EQ(serial_day(1904, 1, 1, 0, 0, 0, true), 0);
  // The 1904 system starts at 0 and lies 1462 days behind the other, which makes this 43890.
  EXPECT_EQ(serial_day(2024, 3, 1, 0, 0, 0, true), 45352 - 1462);
}

TEST_F(Workbooks, AnOpenpyxlWorkbookKeepsEveryTypedCell) {
  if (!run_python(dir.path(), kOpenpyxlScript)) return;
  // The sheet is first read directly, to see the raw cells before the import trims them and picks
  // out fields.
  Sheet sheet = read_first_sheet(dir / "roster.xlsx", WorkbookFormat::OfficeOpenXml);
  EXPECT_EQ(sheet.name, "Roster");
  // Column A is empty: the table starts at B; empty rows are gone.
  const std::vector<std::vector<std::string>> expected = {
      {"Shortcode", "Name", "#", "Flag", "When", "Err", "Score"},
      {"h12", " Jane Doe ", "12", "true", "45352", "#N/A", "12.5"},
      {"a7", "Bo", "12", "false", "45352.5", "#DIV/0!", "100000000000000000000"},
      {"z9", "Zed", "", "", "", "", ""},
  };
  // Rows are padded to the full width, so the short last row ends in empty strings. The spaces
  // around Jane Doe are still there; the import below removes them.
  EXPECT_EQ(sheet.rows, expected);

  json r = ok("roster_import_read", {{"path", (dir / "roster.xlsx").string()}});
  EXPECT_EQ(r["source_kind"], "xlsx");
  EXPECT_EQ(r["headers"], json({"shortcode", "name", "#", "flag", "when", "err", "score"}));
  // Asserted before rows[2] is used: the header is not counted and the blank rows are gone.
  ASSERT_EQ(r["rows"].size(), 3u);
  EXPECT_EQ(r["rows"][0]["name"], "Jane Doe");
  EXPECT_EQ(r["rows"][0]["jersey"], "12");
  EXPECT_EQ(r["rows"][2]["shortcode"], "z9");

  // The extension is matched without regard to case.
  std::filesystem::copy_file(dir / "roster.xlsx", dir / "ROSTER.XLSM");
  // The copy has the same bytes under another name, so this also shows that .xlsm is read as an
  // Office Open XML workbook.
  EXPECT_EQ(ok("roster_import_read", {{"path", (dir / "ROSTER.XLSM").string()}})["rows"].size(),
            3u);
  // Only the first sheet is considered. The Data sheet behind it is not used as a substitute, and
  // the error names the sheet that was looked at.
  EXPECT_EQ(read_error(dir / "first-empty.xlsx"), "sheet 'Blank' is empty");
}

TEST_F(Workbooks, AnXlsWorkbookReadsDatesBackAsSerialDays) {
  if (!run_python(dir.path(), kXlwtScript)) return;
  Sheet sheet = read_first_sheet(dir / "roster.xls", WorkbookFormat::Biff);
  EXPECT_EQ(sheet.name, "Roster");
  // Booleans come back as 1 and 0: the reader reports them as integers.
  const std::vector<std::vector<std::string>> expected = {
      {"Shortcode", "Name", "Number", "", "", "", "", "", ""},
      {"h12", "Jane", "12", "12.5", "1", "45352", "45352.5", "100000000000000000000", "Ünïcödé"},
      {"a7", "Bo", "", "", "", "", "", "", ""},
  };
  // Nine columns remain once the empty column A is cut, and columns without a header are kept
  // because row 1 has values there. The unwritten row 2 is gone, so Bo moves up to index 2.
  EXPECT_EQ(sheet.rows, expected);
  Sheet old = read_first_sheet(dir / "roster-1904.xls", WorkbookFormat::Biff);
  // The date was written to column 6 and stands at index 5 now that column A is cut. The number
  // stays in the workbook's own date system: 45352 - 1462 = 43890.
  EXPECT_EQ(old.rows[1][5], "43890");
  EXPECT_EQ(old.rows[1][6], "43890.5");

  json r = ok("roster_import_read", {{"path", (dir / "roster.xls").string()}});
  // The old binary format is reported under the same kind as the newer one.
  EXPECT_EQ(r["source_kind"], "xlsx");
  EXPECT_EQ(r["rows"][0]["jersey"], "12");
  EXPECT_EQ(r["rows"][1]["shortcode"], "a7");
  EXPECT_EQ(read_error(dir / "first-empty.xls"), "sheet 'Blank' is empty");
}

// The packages are put together by hand because a spreadsheet library would not write them in this
// state. The first lists no sheets although the sheet part exists; in the second the sheet's XML
// breaks off after one cell, with the row and the worksheet still open.
constexpr const char* kDamagedScript = R"(
import sys, zipfile
out = sys.argv[1]
rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
book_rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
             'relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
def book(name, sheets, sheet_xml):
    with zipfile.ZipFile(out + "/" + name, "w") as z:
        z.writestr("_rels/.rels", rels)
        z.writestr("xl/workbook.xml", '<workbook xmlns:r="r"><sheets>' + sheets + '</sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", book_rels)
        z.writestr("xl/worksheets/sheet1.xml", sheet_xml)
book("no-sheets.xlsx", "", "<worksheet/>")
book("broken-sheet.xlsx", '<sheet name="Games" sheetId="1" r:id="rId1"/>',
     '<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c>')
)";

TEST_F(Workbooks, DamagedWorkbooksFailToOpen) {
  if (!run_python(dir.path(), kDamagedScript)) return;
  EXPECT_EQ(read_error(dir / "no-sheets.xlsx"), "workbook has no sheets");
  // This package opens, and its sheet list can be read; the failure comes only with the sheet
  // itself, hence "read sheet" and not "open xlsx". What follows is the XML parser's wording and
  // is left open.
  EXPECT_TRUE(read_error(dir / "broken-sheet.xlsx").starts_with("read sheet 'Games': "));
  std::ofstream(dir / "junk.xlsx") << "this is no zip archive";
  // 4096 bytes are enough to hold the 512-byte header of a compound file, so it is the missing
  // signature and not a short read that gives the file away.
  std::ofstream(dir / "junk.xls") << std::string(4096, 'x');
  const std::string missing = (dir / "gone.xlsx").string();
  EXPECT_EQ(read_error(dir / "junk.xlsx"),
            "open xlsx " + (dir / "junk.xlsx").string() + ": not an Office Open XML workbook");
  // The prefix says xlsx for the old format too; only the end of the message tells the two apart.
  EXPECT_EQ(read_error(dir / "junk.xls"),
            "open xlsx " + (dir / "junk.xls").string() + ": not an Excel 97-2003 workbook");
  EXPECT_EQ(read_error(missing), "open xlsx " + missing + ": No such file or directory");
}

// Packages whose parts unpack far past their size on disk. Each is a few
// hundred kilobytes; a part that claims a small size is rewritten to say so.
constexpr const char* kBombScript = R"(
import struct, sys, zipfile
out = sys.argv[1]
limit = 64 << 20
rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
book_rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
             'relationships/worksheet" Target="worksheets/sheet1.xml"/>'
             '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
             'relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
head = '<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>'
tail = '</sheetData></worksheet>'
def sheet(size):
    return head + ' ' * (size - len(head) - len(tail)) + tail
def strings(size):
    return '<sst>' + ' ' * (size - 11) + '</sst>'
def claim(path, name, size):
    data = bytearray(open(path, 'rb').read())
    with zipfile.ZipFile(path) as z:
        struct.pack_into('<I', data, z.getinfo(name).header_offset + 22, size)
    at = struct.unpack_from('<I', data, data.rfind(b'PK\x05\x06') + 16)[0]
    while data[at:at + 4] == b'PK\x01\x02':
        n, m, k = struct.unpack_from('<HHH', data, at + 28)
        if data[at + 46:at + 46 + n].decode() == name:
            struct.pack_into('<I', data, at + 24, size)
        at += 46 + n + m + k
    open(path, 'wb').write(data)
def book(name, sheet_xml, strings_xml='<sst/>', media=None, claims=()):
    path = out + '/' + name
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr('_rels/.rels', rels)
        z.writestr('xl/workbook.xml',
                   '<workbook xmlns:r="r"><sheets><sheet name="Games" sheetId="1" r:id="rId1"/>'
                   '</sheets></workbook>')
        z.writestr('xl/_rels/workbook.xml.rels', book_rels)
        z.writestr('xl/worksheets/sheet1.xml', sheet_xml)
        z.writestr('xl/sharedStrings.xml', strings_xml)
        if media: z.writestr('xl/media/image1.png', media)
    for part in claims: claim(path, part, 1000)
book('at-limit.xlsx', sheet(limit))
book('over-limit.xlsx', sheet(limit + 1))
book('over-limit-small-claim.xlsx', sheet(limit + 1), claims=['xl/worksheets/sheet1.xml'])
book('strings-small-claim.xlsx', sheet(1000), strings(100 << 20), claims=['xl/sharedStrings.xml'])
book('unread-part.xlsx', sheet(1000), media=b'\0' * (100 << 20), claims=['xl/media/image1.png'])
)";

// The limit applies to what a part really unpacks to: 64 << 20 bytes pass, and one byte more is
// refused. In the small-claim files the declared size is rewritten to 1000, both in the part's own
// header and in the zip's central directory, so the reader has to count while it unpacks. The
// shared strings are held to the same limit as the sheet.
TEST_F(Workbooks, APartThatUnpacksPastTheLimitIsRefused) {
  if (!run_python(dir.path(), kBombScript)) return;
  const std::string too_large =
      ": the spreadsheet is too large to read (a part unpacks to more than 64 MB)";
  struct Case {
    const char* file;
    bool refused;
  } cases[] = {
      {"at-limit.xlsx", false},
      {"over-limit.xlsx", true},
      {"over-limit-small-claim.xlsx", true},
      {"strings-small-claim.xlsx", true},
      {"unread-part.xlsx", false}, // a part the reader never unpacks does not count
  };
  for (const Case& c : cases) {
    const auto path = dir / c.file;
    if (c.refused) {
      // The whole message is compared, so a large part must be refused for its size and not
      // through some later parse error.
      EXPECT_EQ(read_error(path), "open xlsx " + path.string() + too_large) << c.file;
    } else {
      Sheet sheet = read_first_sheet(path, WorkbookFormat::OfficeOpenXml);
      // The script fills the sheet with spaces after its single row, so even the file at the limit
      // holds just one cell. Reading it shows that the workbook was really parsed and not merely
      // let through.
      EXPECT_EQ(sheet.rows, (std::vector<std::vector<std::string>>{{"x"}})) << c.file;
    }
  }
}

} // namespace
} // namespace lumora::roster_codes_test
