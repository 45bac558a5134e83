/*
 * Turns the first sheet of a workbook into rows of text, for Office Open XML packages and for
 * legacy binary files. The first kind is followed through its relationships from package to
 * workbook, shared strings and sheet, each parsed by a small SAX handler; the second is read cell
 * by cell through FreeXL. Both hand their cells by position to a SheetBuilder, which makes the
 * final table, and both write numbers with number_text so that they look alike. Library errors
 * become CommandErrors that name the file or the sheet.
 */
#include "commands/roster/workbook_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <freexl.h>
#include <orcus/sax_parser.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>
#include <unzip.h>
#include <zlib.h>

#include "commands/roster/import_reader.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "platform/temp_files.hpp"

namespace lumora::roster_import {

using std::optional;
using std::string;
using std::string_view;

namespace {

// Rosters are hundreds of rows; a range far past that would only exhaust memory.
constexpr std::uint64_t kMaxRangeCells = 20'000'000;

// Marked as not returning, so callers may use the checked value on the next line without another
// branch.
[[noreturn]] void open_failed(const std::filesystem::path& path, string_view why) {
  throw CommandError(fmt::format("open xlsx {}: {}", path_text(path), why));
}

[[noreturn]] void sheet_failed(string_view name, string_view why) {
  throw CommandError(fmt::format("read sheet '{}': {}", name, why));
}

// Cells by position; the table is cut to the range that holds a non-empty cell.
class SheetBuilder {
public:
  void set(std::int64_t row, std::int64_t col, string text) {
    // Empty texts are dropped before the bounds are touched, so formatted but blank cells do not
    // widen the table.
    if (text.empty()) return;
    min_col_ = std::min(min_col_, col);
    max_col_ = std::max(max_col_, col);
    // A position that is set twice keeps the later text.
    cells_[row][col] = std::move(text);
  }

  // Can only be called on a builder that is given up, since it moves the texts out. Rows with no
  // text are left out, even between filled ones, while blank columns inside the range stay. With
  // texts only in B3 and D6 the result is two rows of three columns.
  Sheet build(string name) && {
    Sheet sheet{std::move(name), {}};
    if (cells_.empty()) throw CommandError(fmt::format("sheet '{}' is empty", sheet.name));
    // Depends on the check for emptiness above: until a cell is set, the bounds hold their
    // starting values and give no real width.
    const auto width = static_cast<std::uint64_t>(max_col_ - min_col_ + 1);
    // Each row is allocated at full width, so one far cell makes all rows wide. 2,000 rows of
    // 16,384 columns come to 32,768,000 cells and are refused before anything is allocated.
    if (width * cells_.size() > kMaxRangeCells)
      sheet_failed(sheet.name,
                   fmt::format("the sheet is too large to import ({} rows of {} columns)",
                               cells_.size(), width));
    // The map yields rows in ascending order, whatever order the file had them in.
    for (auto& [row, cols] : cells_) {
      std::vector<string> out(static_cast<std::size_t>(width));
      for (auto& [col, text] : cols)
        out[static_cast<std::size_t>(col - min_col_)] = std::move(text);
      sheet.rows.push_back(std::move(out));
    }
    return sheet;
  }

private:
  std::map<std::int64_t, std::map<std::int64_t, string>> cells_;
  std::int64_t min_col_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t max_col_ = -1;
};

// ---- Office Open XML ---------------------------------------------------------

struct Attribute {
  string ns;
  string name;
  string value;
};

// Collects an element's attributes, which the parser reports before the element.
class HandlerBase {
public:
  void doctype(const orcus::sax::doctype_declaration&) {}
  void start_declaration(string_view) {}
  void end_declaration(string_view) {}
  // This overload receives the attributes of the XML declaration, which are not wanted; those of
  // elements come through the one below.
  void attribute(string_view, string_view) {}
  void attribute(const orcus::sax::parser_attribute& a) {
    // Copied, because the parser may pass views into a buffer that it uses again.
    attrs_.push_back({string(a.ns), string(a.name), string(a.value)});
  }

protected:
  // With prefixed set, only an attribute that has a namespace counts. This is how the id of a
  // sheet is read from r:id and not from a plain id. Without it, the first attribute of that name
  // matches, prefixed or not.
  optional<string> attr(string_view name, bool prefixed = false) const {
    for (const Attribute& a : attrs_)
      if (a.name == name && (!prefixed || !a.ns.empty())) return a.value;
    return std::nullopt;
  }
  // Each start_element has to call this at its end, or the attributes would also be found on the
  // next element.
  void clear_attrs() { attrs_.clear(); }

private:
  std::vector<Attribute> attrs_;
};

// The parser works on the caller's string, which must stay in place until parse returns. Malformed
// XML throws, and read_xlsx turns that into a message.
template <class Handler> void parse_xml(const string& xml, Handler& handler) {
  orcus::sax_parser<Handler> parser(xml.data(), xml.size(), handler);
  parser.parse();
}

struct Relationship {
  // The full type URI; type_is compares only its last segment.
  string type;
  string target; // a part name inside the package
};

// The part a relationship of source_part points at: relative to the source's
// folder unless it starts at the package root.
string resolve_target(string_view source_part, string_view target) {
  // With source "xl/workbook.xml", the target "worksheets/sheet1.xml" gives
  // "xl/worksheets/sheet1.xml", while "/xl/styles.xml" gives "xl/styles.xml". The result has no
  // leading slash, as entry names in the archive have none.
  std::vector<string> parts;
  auto push_path = [&](string_view p) {
    while (!p.empty()) {
      std::size_t at = p.find('/');
      string_view seg = p.substr(0, at);
      if (seg == "..") {
        // A ".." at the top is dropped, so the result cannot point above the package root.
        if (!parts.empty()) parts.pop_back();
      } else if (!seg.empty() && seg != ".") {
        parts.emplace_back(seg);
      }
      // Needed before the next line: npos + 1 wraps to 0, nothing would be removed, and the loop
      // would not end.
      if (at == string_view::npos) break;
      p.remove_prefix(at + 1);
    }
  };
  if (!target.starts_with('/')) {
    std::size_t slash = source_part.rfind('/');
    // Drops the source's file name and keeps its folder. A source without a slash, such as the
    // empty one that stands for the package itself, adds nothing.
    if (slash != string_view::npos) push_path(source_part.substr(0, slash));
  }
  push_path(target);
  string out;
  for (const string& p : parts)
    out += (out.empty() ? "" : "/") + p;
  return out;
}

class RelsHandler : public HandlerBase {
public:
  explicit RelsHandler(string source) : source_(std::move(source)) {}
  void start_element(const orcus::sax::parser_element& e) {
    // External targets are not parts of the package. An absent TargetMode compares unequal to the
    // text and so counts as internal.
    if (e.name == "Relationship" && attr("TargetMode") != "External") {
      auto id = attr("Id");
      auto target = attr("Target");
      // Entries without an Id or a Target are passed over, and a repeated Id keeps the last one.
      if (id && target) rels[*id] = {attr("Type").value_or(""), resolve_target(source_, *target)};
    }
    clear_attrs();
  }
  void end_element(const orcus::sax::parser_element&) {}
  void characters(string_view, bool) {}

  std::map<string, Relationship> rels;

private:
  string source_;
};

struct SheetEntry {
  string name;
  // The key into the workbook's relationships, which lead to the sheet's part; it is empty when
  // the attribute is missing, and the lookup then fails with a message.
  string rel_id;
};

class WorkbookHandler : public HandlerBase {
public:
  void start_element(const orcus::sax::parser_element& e) {
    if (e.name == "sheet")
      sheets.push_back({attr("name").value_or(""), attr("id", true).value_or("")});
    clear_attrs();
  }
  void end_element(const orcus::sax::parser_element&) {}
  void characters(string_view, bool) {}

  // In document order, so the front entry is the sheet that gets imported. The visibility of a
  // sheet is not looked at.
  std::vector<SheetEntry> sheets;
};

// Text runs of a string item; phonetic runs (rPh) are a reading aid, not text.
class TextRuns {
public:
  void start(string_view name) {
    if (name == "rPh") ++phonetic_;
    // A rich text item has several t elements, and their texts are joined: "Ann" and " Lee" become
    // "Ann Lee".
    if (name == "t" && phonetic_ == 0) in_text_ = true;
  }
  void end(string_view name) {
    if (name == "rPh" && phonetic_ > 0) --phonetic_;
    if (name == "t") in_text_ = false;
  }
  void characters(string_view text) {
    if (in_text_) text_.append(text);
  }
  // Leaves the buffer empty for the next item.
  string take() { return std::exchange(text_, string()); }

private:
  int phonetic_ = 0;
  bool in_text_ = false;
  string text_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes at most three bytes, enough for the four hex digits an escape can hold; the caller keeps
// surrogates out. For example, 0xE9 becomes C3 A9.
void append_utf8(string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Characters XML cannot carry are written as _xHHHH_ in workbook strings.
string unescape_ooxml(string_view text) {
  // Most strings hold no escape, and this spares them the scan below.
  if (text.find("_x") == string_view::npos) return string(text);
  string out;
  for (std::size_t i = 0; i < text.size();) {
    // An escape is exactly seven characters, such as "_x000D_" for a carriage return. A literal
    // one is stored as "_x005F_x000D_": the first seven characters give "_", the scan goes on
    // after them, and "x000D_" is copied unchanged.
    if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && text[i + 6] == '_') {
      std::uint32_t cp = 0;
      bool hex = true;
      for (std::size_t k = 2; k < 6 && hex; ++k) {
        int v = hex_value(text[i + k]);
        hex = v >= 0;
        // The max keeps the -1 of a bad digit out of the unsigned sum; the loop then ends through
        // hex.
        cp = cp * 16 + static_cast<std::uint32_t>(std::max(v, 0));
      }
      // Half of a surrogate pair has no UTF-8 form, so such an escape stays in the text as
      // written.
      if (hex && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        append_utf8(out, cp);
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

class SharedStringsHandler : public HandlerBase {
public:
  void start_element(const orcus::sax::parser_element& e) {
    if (e.name == "si") in_item_ = true;
    if (in_item_) runs_.start(e.name);
    clear_attrs();
  }
  void end_element(const orcus::sax::parser_element& e) {
    // The flag keeps text between items out of the strings.
    if (!in_item_) return;
    runs_.end(e.name);
    if (e.name == "si") {
      // Pushed even when the item is empty, because cells refer to strings by index and a skipped
      // one would shift all that follow.
      strings.push_back(unescape_ooxml(runs_.take()));
      in_item_ = false;
    }
  }
  void characters(string_view text, bool) {
    if (in_item_) runs_.characters(text);
  }

  std::vector<string> strings;

private:
  bool in_item_ = false;
  TextRuns runs_;
};

// "B12" as (row 11, column 1); none for anything else.
optional<std::pair<std::int64_t, std::int64_t>> cell_position(string_view ref) {
  // Letters are digits in base 26 without a zero: "AA" is 1 * 26 + 1 = 27, so column 26 when
  // counted from 0. The limits in both loops keep the sums from overflowing on long input.
  std::size_t i = 0;
  std::int64_t col = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && col <= 16384)
    col = col * 26 + (ref[i++] - 'A' + 1);
  std::int64_t row = 0;
  const std::size_t digits = i;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && row <= 1048576)
    row = row * 10 + (ref[i++] - '0');
  // Refuses a missing column, a missing or zero row number, and leftover characters, among them
  // lower-case letters and "$".
  if (col == 0 || i == digits || row == 0 || i != ref.size()) return std::nullopt;
  return std::pair{row - 1, col - 1};
}

class SheetHandler : public HandlerBase {
public:
  // Keeps references only, so the shared strings and the builder have to outlive the handler. The
  // strings must be complete before the sheet is parsed, since cells look them up at once.
  SheetHandler(const std::vector<string>& shared, SheetBuilder& out) : shared_(shared), out_(out) {}

  void start_element(const orcus::sax::parser_element& e) {
    ++depth_;
    const string_view n = e.name;
    if (n == "row") {
      auto r = attr("r");
      std::int64_t number = 0;
      // A row without a usable number follows the one before it; numbers in the file count from 1.
      if (r && std::from_chars(r->data(), r->data() + r->size(), number).ec == std::errc() &&
          number > 0)
        row_ = number - 1;
      else
        ++row_;
      // The first cell without a reference then lands in column 0.
      col_ = -1;
    } else if (n == "c") {
      in_cell_ = true;
      type_ = attr("t").value_or("n");
      // Without clearing, a cell that has no value would repeat the text of the one before.
      value_.clear();
      inline_.clear();
      auto pos = attr("r") ? cell_position(*attr("r")) : std::nullopt;
      if (pos) {
        // The cell's own reference wins over the number of its row. A cell without one goes right
        // of its predecessor, so after C5 it is D5.
        row_ = pos->first;
        col_ = pos->second;
      } else {
        ++col_;
      }
    } else if (in_cell_ && n == "v") {
      in_value_ = true;
    } else if (in_cell_ && n == "is") {
      in_inline_ = true;
    }
    // Comes after the flags are set and before the attributes are cleared, so the runs see each
    // element inside the inline string.
    if (in_inline_) runs_.start(n);
    clear_attrs();
  }

  void end_element(const orcus::sax::parser_element& e) {
    --depth_;
    const string_view n = e.name;
    if (in_inline_) {
      runs_.end(n);
      if (n == "is") {
        // Taken when the whole inline string ends, so that all of its runs are joined.
        inline_ = runs_.take();
        in_inline_ = false;
      }
    }
    if (n == "v") in_value_ = false;
    if (n == "c" && in_cell_) {
      in_cell_ = false;
      // Only here are the type and the value both known, whatever order they came in. A cell with
      // no text is ignored by the builder.
      out_.set(row_, col_, cell_text());
    }
  }

  void characters(string_view text, bool) {
    // Appended, not assigned, because one value may arrive in several pieces.
    if (in_value_) value_.append(text);
    if (in_inline_) runs_.characters(text);
  }

  // The parser takes a document that stops inside an element; a cut-off sheet
  // would lose its last rows without a word.
  bool complete() const { return depth_ == 0; }

private:
  string cell_text() const {
    if (type_ == "s") {
      std::size_t index = 0;
      auto r = std::from_chars(value_.data(), value_.data() + value_.size(), index);
      // An index that cannot be read or lies past the table makes the cell count as empty and does
      // not stop the import.
      if (r.ec != std::errc() || index >= shared_.size()) return "";
      return shared_[index];
    }
    if (type_ == "inlineStr") return unescape_ooxml(inline_);
    if (type_ == "str") return unescape_ooxml(value_);
    if (type_ == "b") return value_ == "1" || value_ == "true" ? "true" : "false";
    // Error codes such as "#N/A" and ISO dates stay as the file has them.
    if (type_ == "e" || type_ == "d") return value_;
    // A number (a date is a number with a date format: its serial day).
    string_view v = trim_ascii_white_space(value_);
    if (v.empty()) return "";
    double d = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    // Text that is not wholly a number is kept as it stands, so "12abc" does not become 12. A full
    // number is rewritten: "1E3" comes out as "1000".
    if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return string(v);
    return number_text(d);
  }

  const std::vector<string>& shared_;
  SheetBuilder& out_;
  // Starts before the first row, so that an unnumbered first row becomes row 0.
  std::int64_t row_ = -1;
  std::int64_t col_ = -1;
  bool in_cell_ = false;
  bool in_value_ = false;
  bool in_inline_ = false;
  string type_;
  string value_;
  string inline_;
  TextRuns runs_;
  // Raised by each start tag and lowered by each end tag, so it is 0 only when all elements have
  // been closed.
  int depth_ = 0;
};

// The most one part may unpack to. orcus inflates a part whole into memory, and
// a few megabytes of repeated bytes unpack to gigabytes.
constexpr std::uint64_t kMaxPartBytes = 64ull << 20;
constexpr std::string_view kPartTooLarge =
    "the spreadsheet is too large to read (a part unpacks to more than 64 MB)";

// The package's bytes as a file for minizip.
struct MemoryZip {
  // Borrowed from the caller, and so must outlive the archive handle that reads through it.
  string_view bytes;
  // Never past the end of bytes; seek and read both keep to that, which lets them subtract it
  // without wrapping.
  std::uint64_t at = 0;

  static voidpf open(voidpf opaque, const void*, int) {
    static_cast<MemoryZip*>(opaque)->at = 0;
    // The object itself serves as the stream, so the callbacks below can cast the stream back to
    // MemoryZip.
    return opaque;
  }
  static uLong read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* m = static_cast<MemoryZip*>(stream);
    // Near the end this returns fewer bytes than asked for, and 0 at the end.
    const std::uint64_t n = std::min<std::uint64_t>(size, m->bytes.size() - m->at);
    std::memcpy(buf, m->bytes.data() + m->at, n);
    m->at += n;
    return static_cast<uLong>(n);
  }
  static uLong write(voidpf, voidpf, const void*, uLong) { return 0; }
  static ZPOS64_T tell(voidpf, voidpf stream) { return static_cast<MemoryZip*>(stream)->at; }
  static long seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* m = static_cast<MemoryZip*>(stream);
    std::uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = m->at;
    if (origin == ZLIB_FILEFUNC_SEEK_END) base = m->bytes.size();
    // Compared with what is left after base, so the sum below cannot overflow or pass the end.
    // With 100 bytes and a position of 40, a relative seek may go 60 further.
    if (offset > m->bytes.size() - base) return -1;
    m->at = base + offset;
    return 0;
  }
  static int close(voidpf, voidpf) { return 0; }
  static int error(voidpf, voidpf) { return 0; }
};

struct Inflater {
  z_stream z{};
  Inflater() {
    // Negative window bits mean raw deflate data without a zlib header, which is how zip entries
    // are stored.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("the workbook is damaged");
  }
  ~Inflater() { inflateEnd(&z); }
};

// The size the open entry unpacks to, counted up to a little past kMaxPartBytes.
std::uint64_t count_unpacked(unzFile zip, int method, std::vector<char>& buffer) {
  if (method != 0 && method != Z_DEFLATED) throw std::runtime_error("the workbook is damaged");
  // Built in place, because zlib's state points back at its z_stream and would break if the struct
  // were moved.
  std::optional<Inflater> inflater;
  if (method == Z_DEFLATED) inflater.emplace();
  // Filled again and again; only the number of bytes is kept, so memory use stays the same however
  // far the entry unpacks.
  std::vector<unsigned char> out(1 << 16);
  std::uint64_t total = 0;
  int n = 0;
  while (total <= kMaxPartBytes &&
         (n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
    if (!inflater) {
      total += static_cast<std::uint64_t>(n);
      continue;
    }
    z_stream& z = inflater->z;
    z.next_in = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_in = static_cast<uInt>(n);
    // The limit is checked per output buffer as well, since a single input chunk can unpack to
    // about a thousand times its size. The count thus passes the limit by one buffer of 65,536
    // bytes at most.
    while (z.avail_in > 0 && total <= kMaxPartBytes) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible for now, so it does not count as
      // damage.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        throw std::runtime_error("the workbook is damaged");
      total += out.size() - z.avail_out;
      if (rc == Z_STREAM_END) break;
    }
  }
  if (n < 0) throw std::runtime_error("the workbook is damaged");
  return total;
}

// Inflates every entry named name without keeping its bytes, and refuses the
// workbook when one says or turns out to unpack to more than kMaxPartBytes.
// Every entry of that name is counted, since a package may repeat a name.
void check_unpacked_size(string_view bytes, const string& name, const std::filesystem::path& path) {
  MemoryZip memory{bytes};
  zlib_filefunc64_def io{};
  io.zopen64_file = &MemoryZip::open;
  io.zread_file = &MemoryZip::read;
  io.zwrite_file = &MemoryZip::write;
  io.ztell64_file = &MemoryZip::tell;
  io.zseek64_file = &MemoryZip::seek;
  io.zclose_file = &MemoryZip::close;
  io.zerror_file = &MemoryZip::error;
  io.opaque = &memory;
  // The file name is only a label, as MemoryZip::open ignores it. The handle is declared after
  // memory and so is closed while memory still exists.
  std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen2_64("workbook", &io), &unzClose);
  if (!zip) throw std::runtime_error("the workbook is damaged");
  // Used first for entry names and then for entry data. A zip name length has 16 bits, so a name
  // always fits whole.
  std::vector<char> buffer(1 << 16);
  for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip.get(), &info, buffer.data(), static_cast<uLong>(buffer.size()),
                                nullptr, 0, nullptr, 0) != UNZ_OK)
      throw std::runtime_error("the workbook is damaged");
    if (string_view(buffer.data(), std::min<std::size_t>(info.size_filename, buffer.size())) !=
        name)
      continue;
    // Refuses an entry that is too large by its own account without inflating it.
    if (info.uncompressed_size > kMaxPartBytes) open_failed(path, kPartTooLarge);
    // Read raw and inflated here: minizip would stop at the declared size, which may lie.
    int method = 0;
    // The last argument asks for the raw, still compressed bytes, and method tells count_unpacked
    // how to treat them.
    if (unzOpenCurrentFile2(zip.get(), &method, nullptr, 1) != UNZ_OK)
      throw std::runtime_error("the workbook is damaged");
    const bool ok = count_unpacked(zip.get(), method, buffer) <= kMaxPartBytes;
    unzCloseCurrentFile(zip.get());
    if (!ok) open_failed(path, kPartTooLarge);
  }
}

// An opened package that hands out parts by name. It keeps a view of the bytes, so the caller's
// buffer has to live as long as the package does.
class Package {
public:
  Package(string_view bytes, const std::filesystem::path& path)
      : bytes_(bytes), path_(path),
        stream_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        archive_(&stream_) {
    archive_.load();
  }

  // Part names are compared without regard to ASCII case, as packages require.
  optional<string> read(const string& part) const {
    std::vector<unsigned char> buffer;
    string name = part;
    // An exact match comes first, so that of two names differing only in case the one asked for is
    // read.
    if (!has_entry(name)) {
      auto found = find_entry(part);
      if (!found) return std::nullopt;
      name = *found;
    }
    // Must come before the read below, which unpacks the entry whole, and must use the name as the
    // archive spells it.
    check_unpacked_size(bytes_, name, path_);
    if (!archive_.read_file_entry(name, buffer)) return std::nullopt;
    return string(buffer.begin(), buffer.end());
  }

private:
  bool has_entry(const string& name) const {
    for (std::size_t i = 0; i < archive_.get_file_entry_count(); ++i)
      if (archive_.get_file_entry_name(i) == name) return true;
    return false;
  }
  optional<string> find_entry(const string& name) const {
    auto lower = [](string_view s) {
      string out(s);
      for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return out;
    };
    const string wanted = lower(name);
    for (std::size_t i = 0; i < archive_.get_file_entry_count(); ++i)
      if (lower(archive_.get_file_entry_name(i)) == wanted)
        return string(archive_.get_file_entry_name(i));
    return std::nullopt;
  }

  string_view bytes_;
  std::filesystem::path path_;
  // Declared before archive_, which gets its address; members are built in this order.
  orcus::zip_archive_stream_blob stream_;
  // Mutable so that read can stay const although reading an entry changes the archive object.
  mutable orcus::zip_archive archive_;
};

// For "xl/workbook.xml" this gives "xl/_rels/workbook.xml.rels", and for the empty source
// "_rels/.rels", the relationships of the package itself.
string rels_part(string_view part) {
  std::size_t slash = part.rfind('/');
  string folder = slash == string_view::npos ? "" : string(part.substr(0, slash + 1));
  string file(slash == string_view::npos ? part : part.substr(slash + 1));
  return folder + "_rels/" + file + ".rels";
}

std::map<string, Relationship> read_rels(const Package& pkg, const string& source) {
  RelsHandler handler(source);
  // A source without a relationships part is allowed and gives an empty map.
  if (auto xml = pkg.read(rels_part(source))) parse_xml(*xml, handler);
  return std::move(handler.rels);
}

bool type_is(const Relationship& r, string_view kind) {
  // Strict and transitional workbooks use different URI prefixes, so only the ending is compared.
  // The slash makes the whole last segment match.
  return r.type.ends_with("/" + string(kind));
}

// Works in two stages, so that failures before the sheet is known name the file and later ones
// name the sheet.
Sheet read_xlsx(string_view bytes, const std::filesystem::path& path) {
  std::unique_ptr<Package> pkg;
  string workbook_part;
  WorkbookHandler workbook;
  std::map<string, Relationship> workbook_rels;
  try {
    pkg = std::make_unique<Package>(bytes, path);
    for (const auto& [id, rel] : read_rels(*pkg, ""))
      if (type_is(rel, "officeDocument")) workbook_part = rel.target;
    // The usual place of the workbook, tried when the package names none.
    if (workbook_part.empty()) workbook_part = "xl/workbook.xml";
    auto xml = pkg->read(workbook_part);
    if (!xml) open_failed(path, "the file holds no workbook");
    parse_xml(*xml, workbook);
    workbook_rels = read_rels(*pkg, workbook_part);
  } catch (const CommandError&) {
    // These already carry their final message, and the general handler below should not wrap them
    // again.
    throw;
  } catch (const orcus::zip_error& e) {
    // The zip reader's own texts are often empty.
    open_failed(path, *e.what() != '\0' ? fmt::format("not a zip archive: {}", e.what())
                                        : string("not an Office Open XML workbook"));
  } catch (const std::exception& e) {
    open_failed(path, *e.what() != '\0' ? e.what() : "the workbook is damaged");
  }
  if (workbook.sheets.empty()) throw CommandError("workbook has no sheets");

  const SheetEntry& first = workbook.sheets.front();
  SheetBuilder builder;
  try {
    SharedStringsHandler strings;
    // A workbook without shared strings is accepted; cells that refer to one then come out empty.
    for (const auto& [id, rel] : workbook_rels)
      if (type_is(rel, "sharedStrings"))
        if (auto xml = pkg->read(rel.target)) parse_xml(*xml, strings);
    auto rel = workbook_rels.find(first.rel_id);
    if (rel == workbook_rels.end()) sheet_failed(first.name, "the sheet's part is not named");
    auto xml = pkg->read(rel->second.target);
    if (!xml) sheet_failed(first.name, fmt::format("missing part {}", rel->second.target));
    SheetHandler handler(strings.strings, builder);
    parse_xml(*xml, handler);
    if (!handler.complete()) sheet_failed(first.name, "the sheet ends early: the file is cut off");
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    sheet_failed(first.name, *e.what() != '\0' ? e.what() : "the sheet is damaged");
  }
  return std::move(builder).build(first.name);
}

// ---- Legacy binary workbooks -------------------------------------------------

string freexl_error_text(int code) {
  switch (code) {
  case FREEXL_FILE_NOT_FOUND: return "the file cannot be opened";
  case FREEXL_INSUFFICIENT_MEMORY: return "not enough memory to read the workbook";
  case FREEXL_INVALID_CFBF_HEADER:
  case FREEXL_CFBF_INVALID_SIGNATURE: return "not an Excel 97-2003 workbook";
  case FREEXL_CFBF_READ_ERROR:
  case FREEXL_CFBF_SEEK_ERROR: return "the file cannot be read";
  case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "the file holds no workbook";
  case FREEXL_UNSUPPORTED_CHARSET:
  case FREEXL_INVALID_CHARACTER: return "the workbook's text encoding is not supported";
  case FREEXL_CRAFTED_FILE: return "the workbook is damaged or crafted";
  // Codes without a text of their own keep their number in the message.
  default: return fmt::format("the workbook is damaged (error {})", code);
  }
}

// Closes the workbook on every way out, including the errors thrown halfway through read_xls.
struct FreexlHandle {
  const void* handle = nullptr;
  ~FreexlHandle() {
    if (handle != nullptr) freexl_close(handle);
  }
};

// FreeXL hands dates back as text; the import wants the serial day number.
optional<double> serial_from_text(string_view text, unsigned char type, bool system_1904) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // sscanf needs a terminated string, which a string_view does not promise.
  const string t(text);
  if (type == FREEXL_CELL_DATE && std::sscanf(t.c_str(), "%d-%d-%d", &y, &mo, &d) == 3)
    return serial_day(y, mo, d, 0, 0, 0, system_1904);
  if (type == FREEXL_CELL_DATETIME &&
      std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6)
    return serial_day(y, mo, d, h, mi, s, system_1904);
  if (type == FREEXL_CELL_TIME && std::sscanf(t.c_str(), "%d:%d:%d", &h, &mi, &s) == 3)
    return (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  return std::nullopt;
}

// FreeXL reads only from a named file: the bytes go to a private temporary file.
Sheet read_xls(string_view bytes, const std::filesystem::path& path) {
  // Declared outside the block and before the FreeXL handle, so the copy outlasts the reading and
  // the handle is closed first.
  std::optional<platform::TempFile> temp;
  try {
    temp.emplace("workbook", ".xls");
    UniqueFd fd(::open(temp->path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd || !write_all(fd.get(), bytes))
      throw std::system_error(errno, std::generic_category(), "write a temporary copy");
  } catch (const std::exception& e) {
    open_failed(path, e.what());
  }
  FreexlHandle xls;
  int rc = freexl_open(temp->path().c_str(), &xls.handle);
  if (rc != FREEXL_OK) open_failed(path, freexl_error_text(rc));
  unsigned int value = 0;
  // Checked before any sheet is read, so that the user gets the real reason and not a later
  // reading error.
  if (freexl_get_info(xls.handle, FREEXL_BIFF_PASSWORD, &value) == FREEXL_OK &&
      value == FREEXL_BIFF_OBFUSCATED)
    open_failed(path, "the workbook is password-protected");
  unsigned int sheet_count = 0;
  rc = freexl_get_info(xls.handle, FREEXL_BIFF_SHEET_COUNT, &sheet_count);
  if (rc != FREEXL_OK) open_failed(path, freexl_error_text(rc));
  if (sheet_count == 0) throw CommandError("workbook has no sheets");
  unsigned int date_mode = FREEXL_BIFF_DATEMODE_1900;
  // The result is not checked: when the mode is unknown, the 1900 system set above stays.
  freexl_get_info(xls.handle, FREEXL_BIFF_DATEMODE, &date_mode);
  const bool system_1904 = date_mode == FREEXL_BIFF_DATEMODE_1904;

  const char* raw_name = nullptr;
  rc = freexl_get_worksheet_name(xls.handle, 0, &raw_name);
  // Worked out before the check below, because the error message needs a name even if it is empty.
  const string name = rc == FREEXL_OK && raw_name != nullptr ? lossy_utf8(raw_name) : "";
  if (rc != FREEXL_OK) sheet_failed(name, freexl_error_text(rc));
  // The dimensions and cell values that follow refer to the active sheet, so it has to be selected
  // first.
  rc = freexl_select_active_worksheet(xls.handle, 0);
  unsigned int rows = 0;
  unsigned short cols = 0;
  if (rc == FREEXL_OK) rc = freexl_worksheet_dimensions(xls.handle, &rows, &cols);
  if (rc != FREEXL_OK) sheet_failed(name, freexl_error_text(rc));

  SheetBuilder builder;
  for (unsigned int r = 0; r < rows; ++r) {
    for (unsigned short c = 0; c < cols; ++c) {
      FreeXL_CellValue cell{};
      rc = freexl_get_cell_value(xls.handle, r, c, &cell);
      // One unreadable cell stops the import, so that no value goes missing unnoticed.
      if (rc != FREEXL_OK) sheet_failed(name, freexl_error_text(rc));
      string text;
      switch (cell.type) {
      case FREEXL_CELL_INT: text = fmt::format("{}", cell.value.int_value); break;
      case FREEXL_CELL_DOUBLE: text = number_text(cell.value.double_value); break;
      case FREEXL_CELL_TEXT:
      case FREEXL_CELL_SST_TEXT:
        if (cell.value.text_value != nullptr) text = lossy_utf8(cell.value.text_value);
        break;
      case FREEXL_CELL_DATE:
      case FREEXL_CELL_DATETIME:
      case FREEXL_CELL_TIME:
        if (cell.value.text_value != nullptr) {
          auto serial = serial_from_text(cell.value.text_value, cell.type, system_1904);
          // A date text in some other shape is imported as it is.
          text = serial ? number_text(*serial) : lossy_utf8(cell.value.text_value);
        }
        break;
      // Null cells and other types leave the text empty, and the builder drops them.
      default: break;
      }
      builder.set(r, c, std::move(text));
    }
  }
  return std::move(builder).build(name);
}

// Counts days from 1970-01-01, negative before it. For that date y becomes 1969, era 4, yoe 369,
// doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years start in March here, which puts the leap day at the end; January and February belong to
  // the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Whole numbers lose their decimal part, so 12.0 reads "12". Below 1e15 a double holds each
  // whole number exactly and the cast cannot overflow.
  if (value == std::trunc(value) && std::fabs(value) < 1e15)
    return fmt::format("{}", static_cast<std::int64_t>(value));
  // Fixed notation avoids exponents but makes extreme values long: the smallest doubles need over
  // 320 characters, which still fit.
  char buffer[400];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return string(buffer, r.ptr);
}

double serial_day(int year, int month, int day, int hour, int minute, int second,
                  bool system_1904) {
  const std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  double serial = 0;
  if (system_1904) {
    serial = static_cast<double>(days - days_from_civil(1904, 1, 1));
  } else {
    // Counting from 30 December 1899 fits dates from 1 March 1900 on, which is day 61. Earlier
    // dates are one less: 28 February 1900 is 60 days on and becomes 59, so 60 is left unused.
    serial = static_cast<double>(days - days_from_civil(1899, 12, 30));
    // The 1900 system counts a 29 February 1900 that never was.
    if (serial < 61) serial -= 1;
  }
  // The time is added as a fraction of a day, so noon adds 0.5.
  return serial + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

Sheet read_first_sheet_bytes(string_view bytes, const std::filesystem::path& path,
                             WorkbookFormat format) {
  // Any format other than Biff is read as an Office Open XML package. The path serves only for
  // messages here, as the content comes from bytes.
  return format == WorkbookFormat::Biff ? read_xls(bytes, path) : read_xlsx(bytes, path);
}

Sheet read_first_sheet(const std::filesystem::path& path, WorkbookFormat format) {
  string bytes;
  try {
    bytes = read_user_file(path, kMaxImportBytes);
  } catch (const UserFileError& e) {
    // A nonzero number is a system error and gets the system's text; otherwise the exception's own
    // message tells what was wrong.
    if (e.error_number() != 0) open_failed(path, std::generic_category().message(e.error_number()));
    open_failed(path, e.what());
  }
  // The readers work on a view of bytes, which stays alive here until the finished sheet is
  // returned.
  return read_first_sheet_bytes(bytes, path, format);
}

} // namespace lumora::roster_import
