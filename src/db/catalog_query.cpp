#include "db/catalog_query.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {

using std::int64_t;
using std::optional;
using std::string;
using std::string_view;

namespace {

using json_tree::Node;
using Kind = Node::Kind;

constexpr std::array<std::pair<string_view, CatalogSort>, 4> kSorts{{
    {"capture-desc", CatalogSort::kCaptureDesc},
    {"capture-asc", CatalogSort::kCaptureAsc},
    {"filename-asc", CatalogSort::kFilenameAsc},
    {"filename-desc", CatalogSort::kFilenameDesc},
}};

constexpr string_view kSortChoices =
    "one of `capture-desc`, `capture-asc`, `filename-asc`, `filename-desc`";

class FilterReader {
public:
  explicit FilterReader(string_view text) : text_(text) {}

  CatalogFilter read() {
    Node root;
    try {
      root = json_tree::parse(text_);
    } catch (const json_tree::SyntaxError& e) {
      throw CatalogFilterError(e.what());
    }
    if (root.kind != Kind::kObject) invalid_type(root, "struct CatalogFilter");
    std::set<string_view> seen;
    CatalogFilter f;
    bool has_limit = false, has_offset = false;
    for (std::size_t i = 0; i < root.items.size(); ++i) {
      const string& key = root.keys[i];
      const Node& v = root.items[i];
      optional<string>* text_field = text_member(f, key);
      const bool known = text_field != nullptr || key == "sort" || key == "date_from" ||
                         key == "date_to" || key == "folder_volume_id" || key == "volume_id" ||
                         key == "limit" || key == "offset";
      if (!known) continue; // other keys are ignored
      if (!seen.insert(key).second)
        fail(fmt::format("duplicate field `{}`", key), root.key_ends[i]);
      if (text_field != nullptr) {
        *text_field = optional_text(v);
      } else if (key == "sort") {
        f.sort = sort_of(v);
      } else if (key == "date_from") {
        f.date_from = optional_integer(v);
      } else if (key == "date_to") {
        f.date_to = optional_integer(v);
      } else if (key == "folder_volume_id") {
        f.folder_volume_id = optional_integer(v);
      } else if (key == "volume_id") {
        f.volume_id = optional_integer(v);
      } else if (key == "limit") {
        f.limit = integer(v);
        has_limit = true;
      } else {
        f.offset = integer(v);
        has_offset = true;
      }
    }
    if (!has_limit) fail("missing field `limit`", root.end);
    if (!has_offset) fail("missing field `offset`", root.end);
    return f;
  }

private:
  static optional<string>* text_member(CatalogFilter& f, string_view key) {
    if (key == "text") return &f.text;
    if (key == "place") return &f.place;
    if (key == "title") return &f.title;
    if (key == "event") return &f.event;
    if (key == "person") return &f.person;
    if (key == "keyword") return &f.keyword;
    if (key == "caption") return &f.caption;
    if (key == "creator") return &f.creator;
    if (key == "filename") return &f.filename;
    if (key == "folder") return &f.folder;
    return nullptr;
  }

  [[noreturn]] void fail(string_view what, std::size_t end) const {
    throw CatalogFilterError(json_tree::at_place(text_, what, end));
  }
  [[noreturn]] void invalid_type(const Node& n, string_view expected) const {
    fail(fmt::format("invalid type: {}, expected {}", json_tree::describe(n), expected), n.end);
  }

  optional<string> optional_text(const Node& v) const {
    if (v.kind == Kind::kNull) return std::nullopt;
    if (v.kind != Kind::kString) invalid_type(v, "a string");
    return v.text;
  }

  int64_t integer(const Node& v) const {
    if (v.kind == Kind::kInt) return v.integer;
    if (v.kind == Kind::kUint) {
      if (v.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<int64_t>::max()))
        fail(fmt::format("invalid value: {}, expected i64", json_tree::describe(v)), v.end);
      return static_cast<int64_t>(v.unsigned_integer);
    }
    invalid_type(v, "i64");
  }

  optional<int64_t> optional_integer(const Node& v) const {
    if (v.kind == Kind::kNull) return std::nullopt;
    return integer(v);
  }

  // Absent means the default order; null is refused like any other non-choice.
  CatalogSort sort_of(const Node& v) const {
    if (v.kind != Kind::kString) invalid_type(v, kSortChoices);
    for (const auto& [name, sort] : kSorts)
      if (v.text == name) return sort;
    fail(fmt::format("unknown variant `{}`, expected {}", v.text, kSortChoices), v.end);
  }

  string_view text_;
};

// The orders of the four sorts. SQLite puts NULL below every value, so a
// descending capture order already ends with the assets without a capture
// time, and NULLS LAST does it for the ascending one; both then walk the
// capture_at index instead of sorting the whole catalog.
string_view order_of(CatalogSort sort) {
  switch (sort) {
  case CatalogSort::kCaptureDesc: return "a.capture_at DESC, a.id DESC";
  case CatalogSort::kCaptureAsc: return "a.capture_at ASC NULLS LAST, a.id ASC";
  case CatalogSort::kFilenameAsc: return "filename COLLATE NOCASE ASC, a.id ASC";
  case CatalogSort::kFilenameDesc: return "filename COLLATE NOCASE DESC, a.id DESC";
  }
  return "a.id DESC";
}

// Words on fewer rows than this are looked up in the trigram index first; a word on more is
// common enough that walking the page's order meets a page of matches sooner.
constexpr int64_t kSparseRows = 10000;

// How many times the page's rows a drive page's trial walk reads.
constexpr int64_t kDriveTrialWalk = 4;

// A common word's candidates, read once from the trigram index, spare the walk the LIKE tests
// of every asset without the word it passes, each many times the cost of reading one
// candidate; worth it while the candidates are fewer than this many times the assets the walk
// is expected to pass.
constexpr int64_t kCandidatesPerWalkedAsset = 8;

// The trigram query that every text holding `word` the way LIKE reads it passes: runs of three
// characters of the word's longest literal piece (between the wildcards % and _), every third
// one and the last. The overlapping runs between narrow little, and a shorter piece (the IMG
// of IMG_0042) is mostly on every row; each costs a list to read. Empty when the word has no
// such run, a NUL or bytes that are not UTF-8, which the index cannot narrow. The index folds
// case more widely than LIKE and ignores where a run stands, so it only ever answers too many
// rows; the LIKE test on those rows decides.
string trigram_query(string_view word) {
  std::set<string> grams;
  std::size_t longest = 2;         // a piece of fewer than three characters has no run
  std::vector<std::size_t> starts; // where the current literal piece's code points begin
  auto flush = [&](std::size_t end) {
    auto gram = [&](std::size_t k) {
      const std::size_t stop = k + 3 < starts.size() ? starts[k + 3] : end;
      grams.emplace(word.substr(starts[k], stop - starts[k]));
    };
    if (starts.size() > longest) {
      longest = starts.size();
      grams.clear();
      for (std::size_t k = 0; k + 3 <= starts.size(); k += 3)
        gram(k);
      gram(starts.size() - 3);
    }
    starts.clear();
  };
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t at = i;
    const char32_t c = next_code_point(word, i);
    // The index reads its query up to a NUL, and cannot take bytes that are not UTF-8.
    if (c == 0 || (c == U'\uFFFD' && word.substr(at, i - at) != "\xEF\xBF\xBD")) return {};
    if (c == '%' || c == '_') {
      flush(at);
    } else {
      starts.push_back(at);
    }
  }
  flush(word.size());
  string query;
  for (const string& gram : grams) {
    if (!query.empty()) query += " AND ";
    query += '"';
    for (const char ch : gram) {
      if (ch == '"') query += '"';
      query += ch;
    }
    query += '"';
  }
  return query;
}

// Where a word's candidate assets come from: the texts, the file names, or either.
enum class Source { kTexts, kFiles, kEither };

struct Probe {
  string query; // trigram query
  Source source = Source::kTexts;
};

// Appends the filter's conditions with their parameters, numbered on from 1. The LIKE tests
// decide every word; narrow() then adds the candidates of the word the trigram index can
// answer best, so the statement reads those rows instead of every asset.
class ConditionBuilder {
public:
  ConditionBuilder(string& sql, Params& params) : sql_(sql), params_(params) {}

  // The drive is tested asset by asset as the page walks its order, instead of read whole.
  void walk_drive() { walk_drive_ = true; }

  void add(const CatalogFilter& f) {
    if (f.text)
      for (const string& word : catalog_search_words(*f.text))
        text_word(word);
    field(f.person, {"people", "personality"});
    field(f.keyword, {"keywords"});
    field(f.caption, {"caption", "headline"});
    field(f.place, {"city", "state", "location"});
    field(f.title, {"title"});
    field(f.creator, {"creator"});
    field(f.event, {"event"});
    if (f.filename)
      for (const string& word : catalog_search_words(*f.filename)) {
        probe(word, Source::kFiles);
        const int n = next(pattern(word));
        sql_ += fmt::format(" AND EXISTS (SELECT 1 FROM cat_file_instances fi2 WHERE fi2.asset_id "
                            "= a.id AND fi2.filename LIKE ?{} COLLATE NOCASE)",
                            n);
      }
    if (f.date_from) sql_ += fmt::format(" AND a.capture_at >= ?{}", next(*f.date_from));
    if (f.date_to) sql_ += fmt::format(" AND a.capture_at <= ?{}", next(*f.date_to));
    // Drive and folder as one lookup of the drive's (or folder's) assets by
    // index rather than a probe per asset, unless the page walks its order.
    if (f.volume_id && walk_drive_)
      sql_ += fmt::format(" AND EXISTS (SELECT 1 FROM cat_file_instances fv WHERE fv.asset_id = "
                          "a.id AND fv.volume_id = ?{})",
                          next(*f.volume_id));
    else if (f.volume_id)
      sql_ += fmt::format(" AND a.id IN (SELECT fv.asset_id FROM cat_file_instances fv WHERE "
                          "fv.volume_id = ?{})",
                          next(*f.volume_id));
    if (f.folder && f.folder_volume_id) {
      const int v = next(*f.folder_volume_id);
      if (f.folder->empty()) {
        sql_ += fmt::format(" AND a.id IN (SELECT ff.asset_id FROM cat_file_instances ff WHERE "
                            "ff.volume_id = ?{} AND instr(ff.rel_path, '/') = 0)",
                            v);
      } else {
        // The byte range [folder/, folder0) holds exactly the paths below the
        // folder, case kept; LIKE would fold ASCII case and merge Shoots with shoots.
        const int p = next(*f.folder);
        sql_ += fmt::format(" AND a.id IN (SELECT ff.asset_id FROM cat_file_instances ff WHERE "
                            "ff.volume_id = ?{0} AND ff.rel_path >= ?{1} || '/' AND "
                            "ff.rel_path < ?{1} || '0')",
                            v, p);
      }
    }
  }

  // Adds the candidates of the word on the fewest rows. A page of page_rows (its limit and
  // offset) reads them whole when that word is rare; when it is common, the page walks its
  // order, and tests each asset it passes against them first while they are few next to the
  // assets the walk is expected to pass (a word on 2 % of the catalog: fifty a match).
  // A count (page_rows 0), which reads every match either way, takes them when they are at
  // most a third of the catalog, as testing more than that one by one costs more than reading
  // every asset. Words the index cannot answer (one or two characters) leave the statement
  // reading every asset only when they are all there is.
  void narrow(Connection& conn, int64_t page_rows) {
    if (probes_.empty()) return;
    const Probe* best = nullptr;
    int64_t best_rows = 0;
    for (const Probe& p : probes_) {
      const int64_t rows = candidate_rows(conn, p);
      if (best == nullptr || rows < best_rows) {
        best = &p;
        best_rows = rows;
      }
    }
    const auto last = [&] {
      return query_scalar<optional<int64_t>>(conn, "SELECT MAX(id) FROM cat_assets").value_or(0);
    };
    // "+" keeps the set a test of the walked assets rather than the rows to read and sort.
    string in = " AND a.id IN (";
    if (page_rows == 0) {
      if (best_rows > std::max(kSparseRows, last() / 3)) return;
    } else if (best_rows >= kSparseRows) {
      const double walked = static_cast<double>(page_rows) * static_cast<double>(last()) /
                            static_cast<double>(best_rows);
      if (static_cast<double>(best_rows) >= kCandidatesPerWalkedAsset * walked) return;
      in = " AND +a.id IN (";
    }
    const int n = next(best->query);
    const string texts =
        fmt::format("SELECT rowid FROM cat_assets_fts WHERE cat_assets_fts MATCH ?{}", n);
    const string files =
        fmt::format("SELECT fn.asset_id FROM cat_file_instances fn WHERE fn.id IN (SELECT rowid "
                    "FROM cat_file_names_fts WHERE cat_file_names_fts MATCH ?{})",
                    n);
    switch (best->source) {
    case Source::kTexts: sql_ += in + texts + ")"; break;
    case Source::kFiles: sql_ += in + files + ")"; break;
    case Source::kEither: sql_ += in + texts + " UNION ALL " + files + ")"; break;
    }
  }

  template <class T> int next(const T& value) {
    params_.add(value);
    return static_cast<int>(params_.size());
  }

private:
  static string pattern(const string& word) { return "%" + word + "%"; }

  void probe(const string& word, Source source) {
    string query = trigram_query(word);
    if (!query.empty()) probes_.push_back({std::move(query), source});
  }

  // How many rows the index names for the probe: exact up to kSparseRows per index, and past
  // that an estimate from how far into the table the first kSparseRows reach, as the index
  // answers in rowid order. Either way it reads no more than kSparseRows entries.
  static int64_t candidate_rows(Connection& conn, const Probe& p) {
    auto rows = [&](string_view index, string_view table) {
      const auto [n, reach, size] = query_list(
          conn,
          fmt::format("SELECT COUNT(*), MAX(rowid), (SELECT MAX(id) FROM {1}) FROM (SELECT rowid "
                      "FROM {0} WHERE {0} MATCH ?1 LIMIT ?2)",
                      index, table),
          {p.query, kSparseRows}, [](const Row& r) {
            return std::tuple{r.get<int64_t>(0), r.get<optional<int64_t>>(1).value_or(1),
                              r.get<optional<int64_t>>(2).value_or(0)};
          })[0];
      return n < kSparseRows ? n : std::max(n, n * size / std::max<int64_t>(reach, 1));
    };
    int64_t n = 0;
    if (p.source != Source::kFiles) n += rows("cat_assets_fts", "cat_assets");
    if (p.source != Source::kTexts) n += rows("cat_file_names_fts", "cat_file_instances");
    return n;
  }

  void text_word(const string& word) {
    probe(word, Source::kEither);
    const int n = next(pattern(word));
    static constexpr string_view kColumns[] = {
        "people",   "keywords", "caption", "headline", "title",           "city",       "state",
        "location", "creator",  "event",   "category", "supp_categories", "personality"};
    // The asset's own texts first: a match there spares the look at its files.
    string tests;
    for (string_view column : kColumns)
      tests += fmt::format("a.{} LIKE ?{} COLLATE NOCASE OR ", column, n);
    tests += fmt::format("EXISTS (SELECT 1 FROM cat_file_instances fi WHERE fi.asset_id = a.id "
                         "AND fi.filename LIKE ?{} COLLATE NOCASE)",
                         n);
    sql_ += " AND (" + tests + ")";
  }

  void field(const optional<string>& value, std::initializer_list<string_view> columns) {
    if (!value) return;
    for (const string& word : catalog_search_words(*value)) {
      probe(word, Source::kTexts);
      const int n = next(pattern(word));
      string tests;
      for (string_view column : columns) {
        if (!tests.empty()) tests += " OR ";
        tests += fmt::format("a.{} LIKE ?{} COLLATE NOCASE", column, n);
      }
      sql_ += " AND (" + tests + ")";
    }
  }

  string& sql_;
  Params& params_;
  std::vector<Probe> probes_;
  bool walk_drive_ = false;
};

constexpr string_view kPageHead =
    "SELECT a.id, a.capture_at, a.rating, a.width, a.height, a.people, a.keywords, "
    "(SELECT filename FROM cat_file_instances i2 WHERE i2.asset_id = a.id ORDER BY CASE i2.role "
    "WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1) AS filename, "
    "(SELECT file_path FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'thumb') AS "
    "thumb_path, "
    "(SELECT file_path FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'preview') AS "
    "preview_path, "
    "(SELECT COUNT(*) FROM cat_pending_edits e WHERE e.asset_id = a.id) AS pending_edits "
    "FROM cat_assets a WHERE a.id IN (";

constexpr string_view kPreferredFilename =
    "(SELECT filename FROM cat_file_instances i2 WHERE i2.asset_id = a.id ORDER BY CASE i2.role "
    "WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1)";

// The order of the inner statement, which has no filename column to name.
string inner_order_of(CatalogSort sort) {
  switch (sort) {
  case CatalogSort::kFilenameAsc:
    return fmt::format("{} COLLATE NOCASE ASC, a.id ASC", kPreferredFilename);
  case CatalogSort::kFilenameDesc:
    return fmt::format("{} COLLATE NOCASE DESC, a.id DESC", kPreferredFilename);
  default: return string(order_of(sort));
  }
}

// The filter is one drive and nothing else.
bool drive_alone(const CatalogFilter& f) {
  return f.volume_id && !f.text && !f.place && !f.title && !f.event && !f.person && !f.keyword &&
         !f.caption && !f.creator && !f.filename && !f.date_from && !f.date_to && !f.folder &&
         !f.folder_volume_id;
}

// A page of one drive's photos in capture order reads all of the drive's assets and sorts
// them: a cost that grows with the drive. Walking the order and testing each asset's drive
// costs the assets of other drives the walk passes first instead, next to nothing for the
// drive that holds the newest photos (or the oldest, going the other way) and most of the
// catalog for the one at the other end. A short walk tells them apart: when the drive holds
// page_rows of the first few times page_rows assets, the page walks. A filter with anything
// but the drive reads the drive whole, as its other tests thin the walk further.
bool drive_page_walks(Connection& conn, const CatalogFilter& f, int64_t page_rows) {
  if (!drive_alone(f)) return false;
  if (f.sort != CatalogSort::kCaptureDesc && f.sort != CatalogSort::kCaptureAsc) return false;
  const int64_t held = query_scalar<int64_t>(
      conn,
      fmt::format("SELECT COUNT(*) FROM (SELECT a.id FROM cat_assets a ORDER BY {} LIMIT ?1) w "
                  "WHERE EXISTS (SELECT 1 FROM cat_file_instances fv WHERE fv.asset_id = w.id "
                  "AND fv.volume_id = ?2)",
                  order_of(f.sort)),
      {page_rows * kDriveTrialWalk, *f.volume_id});
  return held >= page_rows;
}

} // namespace

CatalogFilter parse_catalog_filter(string_view text) { return FilterReader(text).read(); }

std::vector<string> catalog_search_words(string_view text) {
  std::vector<string> words;
  for (const WordSpan& span : unicode_words(text)) {
    const string_view piece = text.substr(span.begin, span.end - span.begin);
    bool has_letter_or_digit = false;
    for (std::size_t i = 0; i < piece.size() && !has_letter_or_digit;) {
      const char32_t c = next_code_point(piece, i);
      has_letter_or_digit = is_alphabetic(c) || is_numeric(c);
    }
    if (has_letter_or_digit) words.emplace_back(piece);
  }
  return words;
}

json to_json(const CatalogListRow& r) {
  json j = json::object();
  j["asset_id"] = r.asset_id;
  j["filename"] = json_text(r.filename);
  j["capture_at"] = json_value(r.capture_at);
  j["rating"] = r.rating;
  j["width"] = json_value(r.width);
  j["height"] = json_value(r.height);
  j["thumb_path"] = json_value(r.thumb_path);
  j["preview_path"] = json_value(r.preview_path);
  j["online"] = r.online;
  j["volumes"] = json_value(r.volumes);
  j["people"] = json_value(r.people);
  j["keywords"] = json_value(r.keywords);
  j["pending_edits"] = r.pending_edits;
  return j;
}

int64_t catalog_query_count(Connection& conn, const CatalogFilter& filter) {
  // The drive's assets straight from its index: every file row names an asset that exists
  // (its rows go with the asset), so the assets need not be read to be counted.
  if (drive_alone(filter))
    return query_scalar<int64_t>(
        conn, "SELECT COUNT(DISTINCT asset_id) FROM cat_file_instances WHERE volume_id = ?1",
        {*filter.volume_id});
  string sql = "SELECT COUNT(*) FROM cat_assets a WHERE 1=1";
  Params params;
  ConditionBuilder conditions(sql, params);
  conditions.add(filter);
  conditions.narrow(conn, 0);
  return query_scalar<int64_t>(conn, sql, params);
}

std::vector<CatalogListRow> catalog_query_page(Connection& conn, const CatalogFilter& filter,
                                               const std::vector<CatalogVolume>& volumes) {
  std::set<int64_t> online;
  std::map<int64_t, string> labels;
  for (const CatalogVolume& v : volumes) {
    if (v.is_online) online.insert(v.id);
    labels.emplace(v.id, v.label);
  }
  // The page's ids first, then the row columns for those ids only: SQLite
  // would otherwise work out every column of every matching asset before sorting.
  string sql = string(kPageHead) + "SELECT a.id FROM cat_assets a WHERE 1=1";
  Params params;
  ConditionBuilder conditions(sql, params);
  const int64_t page_rows =
      std::max<int64_t>(filter.limit, 1) + std::max<int64_t>(filter.offset, 0);
  if (drive_page_walks(conn, filter, page_rows)) conditions.walk_drive();
  conditions.add(filter);
  conditions.narrow(conn, page_rows);
  const int limit_n = conditions.next(std::max<int64_t>(filter.limit, 1));
  conditions.next(std::max<int64_t>(filter.offset, 0));
  sql += fmt::format(" ORDER BY {} LIMIT ?{} OFFSET ?{}) ORDER BY {}", inner_order_of(filter.sort),
                     limit_n, limit_n + 1, order_of(filter.sort));

  std::vector<CatalogListRow> rows = query_list(conn, sql, params, [](const Row& r) {
    CatalogListRow row;
    row.asset_id = r.get<int64_t>(0);
    row.capture_at = r.get<optional<int64_t>>(1);
    row.rating = r.get<int64_t>(2);
    row.width = r.get<optional<int64_t>>(3);
    row.height = r.get<optional<int64_t>>(4);
    row.people = r.get<optional<string>>(5);
    row.keywords = r.get<optional<string>>(6);
    row.filename = r.get<optional<string>>(7).value_or(string());
    row.thumb_path = r.get<optional<string>>(8);
    row.preview_path = r.get<optional<string>>(9);
    row.pending_edits = r.get<int64_t>(10);
    return row;
  });
  if (rows.empty()) return rows;

  Statement drives = conn.prepare("SELECT volume_id FROM cat_file_instances WHERE asset_id = ?1");
  for (CatalogListRow& row : rows) {
    drives.bind({row.asset_id});
    while (drives.step()) {
      const int64_t id = drives.row().get<int64_t>(0);
      if (online.contains(id)) row.online = true;
      if (auto it = labels.find(id); it != labels.end()) row.volumes.push_back(it->second);
    }
    drives.reset();
    std::sort(row.volumes.begin(), row.volumes.end());
    row.volumes.erase(std::unique(row.volumes.begin(), row.volumes.end()), row.volumes.end());
  }
  return rows;
}

} // namespace lumora::db
