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
  int64_t text_rows = 0; // how many rows each index names for it (see index_rows)
  int64_t file_rows = 0;
};

// One word's LIKE test, and the probe that narrows it, if the index can.
struct WordTest {
  string sql;
  std::optional<std::size_t> probe;
};

// Rows of the capture order a drive's page reads first, past its offset, before it reads all
// the drive's assets and sorts them: enough for a page of a drive that holds the newest
// photos, or a tenth of every day's, and little beside that sort when it does not.
constexpr int64_t kWalkRows = 2000;

// Collects the filter's conditions with their parameters, numbered on from 1, and writes them
// out in finish(). The LIKE tests decide every word; finish() adds the candidates the trigram
// index names, so the statement reads those rows instead of every asset.
class ConditionBuilder {
public:
  explicit ConditionBuilder(Params& params) : params_(params) {}

  void add(const CatalogFilter& f) {
    by_capture_ = f.sort == CatalogSort::kCaptureDesc || f.sort == CatalogSort::kCaptureAsc;
    by_range_ = f.date_from || f.date_to || (f.folder && f.folder_volume_id);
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
        const auto probe = probe_of(word, Source::kFiles);
        const int n = next(pattern(word));
        words_.push_back({fmt::format(" AND EXISTS (SELECT 1 FROM cat_file_instances fi2 WHERE "
                                      "fi2.asset_id = a.id AND fi2.filename LIKE ?{} COLLATE "
                                      "NOCASE)",
                                      n),
                          probe});
      }
    if (f.date_from) rest_ += fmt::format(" AND a.capture_at >= ?{}", next(*f.date_from));
    if (f.date_to) rest_ += fmt::format(" AND a.capture_at <= ?{}", next(*f.date_to));
    // Drive and folder as one lookup of the drive's (or folder's) assets by
    // index rather than a probe per asset.
    if (f.volume_id) volume_ = next(*f.volume_id);
    if (f.folder && f.folder_volume_id) {
      const int v = next(*f.folder_volume_id);
      if (f.folder->empty()) {
        rest_ += fmt::format(" AND a.id IN (SELECT ff.asset_id FROM cat_file_instances ff WHERE "
                             "ff.volume_id = ?{} AND instr(ff.rel_path, '/') = 0)",
                             v);
      } else {
        // The byte range [folder/, folder0) holds exactly the paths below the
        // folder, case kept; LIKE would fold ASCII case and merge Shoots with shoots.
        const int p = next(*f.folder);
        rest_ += fmt::format(" AND a.id IN (SELECT ff.asset_id FROM cat_file_instances ff WHERE "
                             "ff.volume_id = ?{0} AND ff.rel_path >= ?{1} || '/' AND "
                             "ff.rel_path < ?{1} || '0')",
                             v, p);
      }
    }
  }

  // Writes the conditions out. The candidates are those of the word on the fewest rows, or of
  // every word's texts at once when that names fewer: two words each on a tenth of the catalog
  // are together on a hundredth, and the trigram lists intersect far faster than LIKE tests
  // rows. A page takes them only when they are few; a count, which reads every match either
  // way, when they are at most a third of the catalog, as testing more than that one by one
  // costs more than reading every asset. Words the index cannot answer (one or two characters)
  // leave the statement reading every asset only when they are all there is. The word tests
  // go rarest first, so a row that fails stops at the first test instead of passing a word
  // that is on every row.
  string finish(Connection& conn, bool for_count) {
    const int64_t last =
        query_scalar<optional<int64_t>>(conn, "SELECT MAX(id) FROM cat_assets").value_or(0);
    for (Probe& p : probes_) {
      if (p.source != Source::kFiles) p.text_rows = index_rows(conn, kTexts, p.query);
      if (p.source != Source::kTexts) p.file_rows = index_rows(conn, kFiles, p.query);
    }
    auto rows_of = [&](const WordTest& w) {
      // A short word's share is unknown; it goes before the words on most rows.
      return w.probe ? probes_[*w.probe].text_rows + probes_[*w.probe].file_rows : last / 2;
    };
    std::stable_sort(words_.begin(), words_.end(),
                     [&](const WordTest& x, const WordTest& y) { return rows_of(x) < rows_of(y); });
    string sql = tests(false);
    narrow(sql, conn, for_count, last);
    return sql;
  }

  // Whether a page should first look for its rows among the first rows of the capture order,
  // as the plan finish() chose reads every asset of a drive; then walk_conditions() are the
  // tests.
  bool walk_first() const { return walk_first_; }
  string walk_conditions() const { return tests(true); }

  template <class T> int next(const T& value) {
    params_.add(value);
    return static_cast<int>(params_.size());
  }

private:
  static constexpr std::pair<string_view, string_view> kTexts{"cat_assets_fts", "cat_assets"};
  static constexpr std::pair<string_view, string_view> kFiles{"cat_file_names_fts",
                                                              "cat_file_instances"};

  static string pattern(const string& word) { return "%" + word + "%"; }

  std::optional<std::size_t> probe_of(const string& word, Source source) {
    string query = trigram_query(word);
    if (query.empty()) return std::nullopt;
    probes_.push_back({std::move(query), source});
    return probes_.size() - 1;
  }

  // The word tests, then the date, drive and folder ones. Walking the capture order, the drive
  // is a probe per row; otherwise its assets are one read of the drive's part of the index.
  string tests(bool walking) const {
    string sql;
    for (const WordTest& w : words_)
      sql += w.sql;
    sql += rest_;
    if (volume_ && walking)
      sql += fmt::format(" AND EXISTS (SELECT 1 FROM cat_file_instances fv WHERE fv.volume_id = "
                         "?{} AND fv.asset_id = a.id)",
                         *volume_);
    else if (volume_)
      sql += fmt::format(" AND a.id IN (SELECT fv.asset_id FROM cat_file_instances fv WHERE "
                         "fv.volume_id = ?{})",
                         *volume_);
    return sql;
  }

  void narrow(string& sql, Connection& conn, bool for_count, int64_t last) {
    // A page in capture order that would otherwise read every asset of a drive and sort them
    // tries the head of the order first, where a drive of the newest photos fills it at once.
    walk_first_ = !for_count && by_capture_ && !by_range_ && volume_;
    if (probes_.empty()) return;
    // Each word alone, and every word's texts at once. An asset that holds every word has
    // each word's trigrams in its texts, or that word in a file name: the texts of all the
    // words that must be in the texts, with the file name candidates of the words that may be
    // in either, name it.
    string all_texts;
    std::vector<const Probe*> either;
    int64_t all_rows = 0;
    std::size_t in_texts = 0;
    for (const Probe& p : probes_) {
      if (p.source == Source::kFiles) continue;
      ++in_texts;
      if (!all_texts.empty()) all_texts += " AND ";
      all_texts += p.query;
      if (p.source == Source::kEither) {
        either.push_back(&p);
        all_rows += p.file_rows;
      }
    }
    const Probe* best = nullptr;
    int64_t best_rows = 0;
    for (const Probe& p : probes_) {
      const int64_t rows = p.text_rows + p.file_rows;
      if (best == nullptr || rows < best_rows) {
        best = &p;
        best_rows = rows;
      }
    }
    bool use_all = false;
    if (in_texts > 1 && all_rows < best_rows) {
      all_rows += index_rows(conn, kTexts, all_texts);
      use_all = all_rows < best_rows;
    }
    const int64_t rows = use_all ? all_rows : best_rows;
    if (for_count) {
      if (rows > std::max(kSparseRows, last / 3)) return;
    } else if (rows >= kSparseRows) {
      return;
    }
    walk_first_ = false; // a few candidates are the cheaper read
    auto texts = [&](const string& query) {
      return fmt::format("SELECT rowid FROM cat_assets_fts WHERE cat_assets_fts MATCH ?{}",
                         next(query));
    };
    auto files = [&](const string& query) {
      return fmt::format("SELECT fn.asset_id FROM cat_file_instances fn WHERE fn.id IN (SELECT "
                         "rowid FROM cat_file_names_fts WHERE cat_file_names_fts MATCH ?{})",
                         next(query));
    };
    string from;
    if (use_all) {
      from = texts(all_texts);
      for (const Probe* p : either)
        from += " UNION ALL " + files(p->query);
    } else {
      switch (best->source) {
      case Source::kTexts: from = texts(best->query); break;
      case Source::kFiles: from = files(best->query); break;
      case Source::kEither: from = texts(best->query) + " UNION ALL " + files(best->query); break;
      }
    }
    sql += " AND a.id IN (" + from + ")";
  }

  // How many rows the index names for a query: exact up to kSparseRows, and past that an
  // estimate from how far into the table the first kSparseRows reach, as the index answers in
  // rowid order. Either way it reads no more than kSparseRows entries.
  static int64_t index_rows(Connection& conn, std::pair<string_view, string_view> index,
                            const string& query) {
    const auto [n, reach, size] = query_list(
        conn,
        fmt::format("SELECT COUNT(*), MAX(rowid), (SELECT MAX(id) FROM {1}) FROM (SELECT rowid "
                    "FROM {0} WHERE {0} MATCH ?1 LIMIT ?2)",
                    index.first, index.second),
        {query, kSparseRows}, [](const Row& r) {
          return std::tuple{r.get<int64_t>(0), r.get<optional<int64_t>>(1).value_or(1),
                            r.get<optional<int64_t>>(2).value_or(0)};
        })[0];
    return n < kSparseRows ? n : std::max(n, n * size / std::max<int64_t>(reach, 1));
  }

  void text_word(const string& word) {
    const auto probe = probe_of(word, Source::kEither);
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
    words_.push_back({" AND (" + tests + ")", probe});
  }

  void field(const optional<string>& value, std::initializer_list<string_view> columns) {
    if (!value) return;
    for (const string& word : catalog_search_words(*value)) {
      const auto probe = probe_of(word, Source::kTexts);
      const int n = next(pattern(word));
      string tests;
      for (string_view column : columns) {
        if (!tests.empty()) tests += " OR ";
        tests += fmt::format("a.{} LIKE ?{} COLLATE NOCASE", column, n);
      }
      words_.push_back({" AND (" + tests + ")", probe});
    }
  }

  Params& params_;
  std::vector<Probe> probes_;
  std::vector<WordTest> words_;
  string rest_;               // the date and folder conditions
  std::optional<int> volume_; // the drive's parameter
  bool by_capture_ = false;
  bool by_range_ = false; // a date or folder range, which its own index reads
  bool walk_first_ = false;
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

// The capture orders over an alias w, for the walk of their first rows.
string walk_order_of(CatalogSort sort) {
  return sort == CatalogSort::kCaptureAsc ? "w.capture_at ASC NULLS LAST, w.id ASC"
                                          : "w.capture_at DESC, w.id DESC";
}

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

namespace {

// The filter is one drive and nothing else.
bool drive_alone(const CatalogFilter& f) {
  return f.volume_id && !f.text && !f.place && !f.title && !f.event && !f.person && !f.keyword &&
         !f.caption && !f.creator && !f.filename && !f.date_from && !f.date_to && !f.folder &&
         !f.folder_volume_id;
}

} // namespace

int64_t catalog_query_count(Connection& conn, const CatalogFilter& filter) {
  // The drive's assets straight from its index: every file row names an asset that exists
  // (its rows go with the asset), so the assets need not be read to be counted.
  if (drive_alone(filter))
    return query_scalar<int64_t>(
        conn, "SELECT COUNT(DISTINCT asset_id) FROM cat_file_instances WHERE volume_id = ?1",
        {*filter.volume_id});
  Params params;
  ConditionBuilder conditions(params);
  conditions.add(filter);
  const string sql = "SELECT COUNT(*) FROM cat_assets a WHERE 1=1" + conditions.finish(conn, true);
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
  Params params;
  ConditionBuilder conditions(params);
  conditions.add(filter);
  Params walk_params = params;
  string sql = string(kPageHead) + "SELECT a.id FROM cat_assets a WHERE 1=1" +
               conditions.finish(conn, false);
  const int64_t limit = std::max<int64_t>(filter.limit, 1);
  const int64_t offset = std::max<int64_t>(filter.offset, 0);
  auto tail = [&](Params& p) {
    p.add(limit);
    p.add(offset);
    return fmt::format(" ORDER BY {} LIMIT ?{} OFFSET ?{}) ORDER BY {}",
                       inner_order_of(filter.sort), p.size() - 1, p.size(), order_of(filter.sort));
  };
  sql += tail(params);

  auto read = [&](const string& statement, const Params& p) {
    return query_list(conn, statement, p, [](const Row& r) {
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
  };
  std::vector<CatalogListRow> rows;
  if (conditions.walk_first()) {
    // The first rows of the order hold the page when they hold all of it: the rows before it
    // and its own are then the first matches of the whole order.
    walk_params.add(offset + limit + kWalkRows);
    string walk = fmt::format("{}SELECT a.id FROM (SELECT w.id FROM cat_assets w ORDER BY {} "
                              "LIMIT ?{}) h CROSS JOIN cat_assets a ON a.id = h.id WHERE 1=1{}",
                              kPageHead, walk_order_of(filter.sort), walk_params.size(),
                              conditions.walk_conditions());
    walk += tail(walk_params);
    rows = read(walk, walk_params);
    if (static_cast<int64_t>(rows.size()) < limit) rows = read(sql, params);
  } else {
    rows = read(sql, params);
  }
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
