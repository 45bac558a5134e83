#pragma once
// The first sheet of a workbook as a table of cell texts: Office Open XML
// (.xlsx, .xlsm) or the legacy binary format (.xls). The table covers the
// sheet's used range (its first column is column A of the table), without the
// rows whose cells are all empty. Failures throw CommandError: "open xlsx
// {path}: {error}", "workbook has no sheets", "read sheet '{name}': {error}",
// "sheet '{name}' is empty".
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::roster_import {

enum class WorkbookFormat { OfficeOpenXml, Biff };

struct Sheet {
  std::string name;
  std::vector<std::vector<std::string>> rows;
};

Sheet read_first_sheet(const std::filesystem::path& path, WorkbookFormat format);

// A workbook already in memory; path only names it in errors.
Sheet read_first_sheet_bytes(std::string_view bytes, const std::filesystem::path& path,
                             WorkbookFormat format);

// A number cell's text: integer digits when it is integral and below 1e15 in
// magnitude, else the shortest decimal that reads back the same, no exponent.
std::string number_text(double value);

// The serial day number of a date and time in a workbook's date system
// (days since 1899-12-30, with the 1900 system's missing leap day before
// March 1900, or since 1904-01-01).
double serial_day(int year, int month, int day, int hour, int minute, int second, bool system_1904);

} // namespace lumora::roster_import
