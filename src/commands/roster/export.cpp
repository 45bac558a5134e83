#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "commands/command_table.hpp"
#include "commands/roster/roster.hpp"
#include "commands/text_rows.hpp"
#include "core/csv_write.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "platform/temp_files.hpp"

namespace lumora {

namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr std::string_view kTarget = "lumora_local_lib::commands::roster_export";

// A TAB, CR or LF inside a cell would break the line layout. A cell that a
// spreadsheet opening the file would run as a formula is guarded as in the CSV
// files; the roster import takes the guard off again.
void append_cell(std::string& out, std::string_view cell) {
  std::string flat(cell);
  for (char& c : flat)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  out += csv_guard_cell(flat);
}

void append_line(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += '\t';
    append_cell(out, cells[i]);
  }
  out += '\n';
}

// Characters, not bytes: a column of accented names is as wide as its letters.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    n += (c & 0xC0) != 0x80;
  return n;
}

struct WorkbookDeleter {
  void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};

std::string tsv_text(const std::vector<std::string>& header, const Rows& rows) {
  std::string out;
  if (!header.empty()) append_line(out, header);
  for (const auto& row : rows)
    append_line(out, row);
  return out;
}

std::size_t export_tsv(const std::string& path, const std::vector<std::string>& header,
                       const Rows& rows) {
  if (path.empty()) throw CommandError("TSV path is empty");
  const std::string text = tsv_text(header, rows);
  try {
    // A temporary file renamed over the target: a failed write keeps the old file.
    if (std::error_code synced = write_user_file(path, text_bytes(text)))
      log::warn(kTarget, "sync the folder of {}: {}", path, synced.message());
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("write {}: {}", path, file_failure_cause(e)));
  }
  return rows.size();
}

std::size_t export_xlsx(const std::string& path, const std::vector<std::string>& header,
                        const Rows& rows) {
  if (path.empty()) throw CommandError("XLSX path is empty");
  auto save_error = [&](std::string_view why) {
    return CommandError(fmt::format("save xlsx {}: {}", path, why));
  };

  // The writer saves in place by name, so it saves onto the stream's temporary
  // file beside the target; only a whole workbook is renamed over the old one.
  std::unique_ptr<UserFileStream> stream;
  try {
    stream = std::make_unique<UserFileStream>(path);
  } catch (const std::exception& e) {
    throw save_error(file_failure_cause(e));
  }
  std::string tmpdir;
  try {
    tmpdir = platform::private_temp_dir().string();
  } catch (const std::exception& e) {
    throw save_error(e.what());
  }
  const std::string temp = stream->temp_path().string();
  lxw_workbook_options options{};
  options.tmpdir = tmpdir.data();
  std::unique_ptr<lxw_workbook, WorkbookDeleter> wb(workbook_new_opt(temp.c_str(), &options));
  if (!wb) throw save_error(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  lxw_worksheet* sheet = workbook_add_worksheet(wb.get(), nullptr);
  lxw_format* bold = workbook_add_format(wb.get());
  if (sheet == nullptr || bold == nullptr)
    throw save_error(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  format_set_bold(bold);

  std::vector<std::size_t> widths;
  auto widen = [&](std::size_t col, std::string_view text) {
    if (widths.size() <= col) widths.resize(col + 1, 0);
    widths[col] = std::max(widths[col], char_count(text));
  };
  // Every cell a text cell, so jerseys such as 07 stay as typed.
  for (std::size_t j = 0; j < header.size(); ++j) {
    lxw_error err = j >= LXW_COL_MAX ? LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE
                                     : worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(j),
                                                              header[j].c_str(), bold);
    if (err != LXW_NO_ERROR)
      throw CommandError(fmt::format("xlsx header col {}: {}", j, lxw_strerror(err)));
    widen(j, header[j]);
  }
  const std::size_t first = header.empty() ? 0 : 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      const std::size_t r = first + i;
      lxw_error err =
          (r >= LXW_ROW_MAX || j >= LXW_COL_MAX)
              ? LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE
              : worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(j),
                                       rows[i][j].c_str(), nullptr);
      if (err != LXW_NO_ERROR)
        throw CommandError(fmt::format("xlsx row {} col {}: {}", i, j, lxw_strerror(err)));
      widen(j, rows[i][j]);
    }
  }
  // The writer does not fit columns itself; an empty column keeps the default width.
  for (std::size_t j = 0; j < widths.size(); ++j) {
    if (widths[j] == 0) continue;
    const double width = static_cast<double>(std::min<std::size_t>(widths[j], 255));
    worksheet_set_column(sheet, static_cast<lxw_col_t>(j), static_cast<lxw_col_t>(j), width,
                         nullptr);
  }
  errno = 0;
  lxw_error closed = workbook_close(wb.release()); // frees the workbook whatever happens
  const int close_errno = errno;
  if (closed != LXW_NO_ERROR) {
    // A failed write of the zip is best told by the system's own reason (a full disk).
    const bool file_error = closed == LXW_ERROR_ZIP_FILE_OPERATION ||
                            closed == LXW_ERROR_CREATING_XLSX_FILE ||
                            closed == LXW_ERROR_ZIP_CLOSE || closed == LXW_ERROR_ZIP_FILE_ADD ||
                            closed == LXW_ERROR_CREATING_TMPFILE;
    if (file_error && close_errno != 0)
      throw save_error(std::generic_category().message(close_errno));
    throw save_error(lxw_strerror(closed));
  }
  try {
    if (std::error_code synced = stream->commit())
      log::warn(kTarget, "sync the folder of {}: {}", path, synced.message());
  } catch (const FileWriteError& e) {
    throw save_error(file_failure_cause(e));
  }
  return rows.size();
}

json rosters_export_tsv(AppState&, const Args& args) {
  auto path = args.required<std::string>("path");
  auto header = args.required<std::vector<std::string>>("header");
  require_page_target(path, PageTarget::File);
  Rows rows = rows_from_json(args);
  return static_cast<std::int64_t>(export_tsv(path, header, rows));
}

json rosters_export_xlsx(AppState&, const Args& args) {
  auto path = args.required<std::string>("path");
  auto header = args.required<std::vector<std::string>>("header");
  require_page_target(path, PageTarget::File);
  Rows rows = rows_from_json(args);
  return static_cast<std::int64_t>(export_xlsx(path, header, rows));
}

} // namespace

void register_roster_exports(CommandTable& table) {
  table.add("rosters_export_tsv", rosters_export_tsv);
  table.add("rosters_export_xlsx", rosters_export_xlsx);
}

} // namespace lumora
