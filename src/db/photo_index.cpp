#include "db/photo_index.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>

#include <fmt/format.h>

#include "core/helper_threads.hpp"
#include "core/text.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {
namespace {

constexpr std::string_view kIndexColumns =
    "file_path, mtime, file_size, capture_at, persons_lc, keywords_lc, title_lc, headline_lc, "
    "description_lc, persons, keywords, title, headline, description, preserved_name_lc, "
    "indexed_at";

constexpr std::string_view kIndexValues =
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, CURRENT_TIMESTAMP)";

constexpr std::string_view kUpsertSet =
    "ON CONFLICT(file_path) DO UPDATE SET mtime = excluded.mtime, file_size = excluded.file_size, "
    "capture_at = excluded.capture_at, persons_lc = excluded.persons_lc, keywords_lc = "
    "excluded.keywords_lc, title_lc = excluded.title_lc, headline_lc = excluded.headline_lc, "
    "description_lc = excluded.description_lc, persons = excluded.persons, keywords = "
    "excluded.keywords, title = excluded.title, headline = excluded.headline, description = "
    "excluded.description, preserved_name_lc = excluded.preserved_name_lc, indexed_at = "
    "CURRENT_TIMESTAMP";

void add_index_params(Params& p, const IndexValues& v) {
  p.add(v.file_path).add(v.mtime).add(v.file_size).add(v.capture_at);
  for (const auto& t : v.texts_lc)
    p.add(t);
  for (const auto& t : v.texts)
    p.add(t);
  p.add(v.preserved_name_lc);
}

Params index_params(const IndexValues& v) {
  Params p;
  add_index_params(p, v);
  return p;
}

// Rows per statement of the many-row writers. Each statement of a write
// transaction opens a savepoint, and the trigram index flushes its pending
// terms to a new segment at every savepoint: a statement per row costs several
// times the row itself, in the flush and in merging the tiny segments after.
constexpr std::size_t kRowsPerStatement = 500;

// "INSERT <verb> INTO photo_index (...) VALUES (...), ... <tail>" for n rows.
std::string index_insert_sql(std::string_view verb, std::size_t n, std::string_view tail) {
  std::string sql = fmt::format("INSERT {}INTO photo_index ({}) VALUES ", verb, kIndexColumns);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) sql += ", ";
    sql += "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)";
  }
  if (!tail.empty()) {
    sql += ' ';
    sql += tail;
  }
  return sql;
}

// Runs the rows in statements of kRowsPerStatement (each text prepared once per
// call); answers the rows the statements changed.
std::int64_t insert_in_batches(Connection& conn, const std::vector<IndexValues>& rows,
                               std::string_view verb, std::string_view tail) {
  std::int64_t changed = 0;
  std::optional<Statement> full;
  for (std::size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
    const std::size_t n = std::min(kRowsPerStatement, rows.size() - first);
    Params params;
    for (std::size_t i = first; i < first + n; ++i)
      add_index_params(params, rows[i]);
    if (n == kRowsPerStatement) {
      if (!full) full.emplace(conn.prepare(index_insert_sql(verb, n, tail)));
      execute(*full, params);
    } else {
      execute(conn, index_insert_sql(verb, n, tail), params);
    }
    changed += conn.changes();
  }
  return changed;
}

// Rows a plan may read whole before walking the capture-time order is cheaper:
// a text match costs about as much as a row the walk tests with LIKE, a row in
// a folder far more than a step along the order (which tests the path inside
// the index), so folders switch to the walk sooner.
constexpr std::int64_t kNarrowTextRows = 40000;
constexpr std::int64_t kNarrowFolderRows = 5000;

// The runs of a LIKE term between its wildcards that the trigram index can
// look up: three characters or more.
std::vector<std::string> trigram_runs(const std::string& term) {
  std::vector<std::string> runs;
  std::string run;
  auto flush = [&] {
    const auto chars = std::count_if(run.begin(), run.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    if (chars >= 3) runs.push_back(run);
    run.clear();
  };
  for (char c : term) {
    if (c == '%' || c == '_')
      flush();
    else
      run += c;
  }
  flush();
  return runs;
}

// Every row whose texts match the terms is found by this expression (it may
// find more, which the LIKE test then drops); empty when no run is long enough.
std::string trigram_match(const IndexSearch& q) {
  std::string expr;
  auto add = [&](std::string_view column, const std::optional<std::string>& term) {
    if (!term) return;
    for (const auto& run : trigram_runs(*term)) {
      std::string phrase = "\"";
      for (char c : run)
        phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
      phrase += '"';
      if (!expr.empty()) expr += " AND ";
      expr += column.empty() ? phrase : fmt::format("{}_lc : {}", column, phrase);
    }
  };
  add("", q.anywhere);
  for (std::size_t i = 0; i < q.columns.size(); ++i)
    add(kIndexTextColumns[i], q.columns[i]);
  return expr;
}

// Candidates read before their density is judged, and how many times the rows
// a walk is expected to need it may read before giving up on it.
constexpr std::int64_t kDensitySample = 5000;
constexpr std::int64_t kWalkMargin = 4;
// A candidate costs a read of the trigram index besides the row's fetch and
// test, which is all a step of the walk costs.
constexpr double kCandidateCost = 2.0;

// Runs item(k, *conns[k]) for every connection, each on its own thread (the
// calling thread among them), and rethrows the first failure once all are done.
void on_each_connection(std::span<Connection* const> conns,
                        const std::function<void(std::size_t, Connection&)>& item) {
  std::vector<std::exception_ptr> failed(conns.size());
  HelperThreads::shared().run_items(conns.size() - 1, conns.size(), [&](std::size_t k) {
    try {
      item(k, *conns[k]);
    } catch (...) {
      failed[k] = std::current_exception();
    }
  });
  for (const auto& f : failed)
    if (f) std::rethrow_exception(f);
}

// The rowids of the rows whose texts may match, read in rowid order: on one
// connection, and once spread on several at once, each reading the trigram
// index over its share of the rowids past those already read.
class TextCandidates {
public:
  TextCandidates(std::span<Connection* const> conns, const std::string& match)
      : conns_(conns), match_(match) {
    shares_.emplace_back(conns[0]->prepare(
        "SELECT rowid FROM photo_index_fts WHERE photo_index_fts MATCH ?1 LIMIT ?2"));
    shares_[0].stmt.bind({match, kNarrowTextRows});
  }

  // From here on the candidates are read on every connection. The first
  // reading, whose density judges the plan, stays on one: its shares would
  // each judge too short a stretch of the rowids.
  void spread() {
    if (conns_.size() == 1 || shares_.size() > 1 || shares_[0].done) return;
    shares_[0].done = true;
    const std::int64_t from = shares_[0].ids.empty() ? 0 : shares_[0].ids.back();
    const std::int64_t largest =
        query_scalar<std::int64_t>(*conns_[0], "SELECT COALESCE(MAX(rowid), 0) FROM photo_index");
    const std::int64_t width = std::max<std::int64_t>(0, largest - from);
    const auto n = static_cast<std::int64_t>(conns_.size());
    for (std::int64_t k = 0; k < n; ++k) {
      // Rowids (lower, upper]; the last share runs past the largest one.
      const std::int64_t lower = from + width * k / n;
      const std::int64_t upper = k + 1 == n ? INT64_MAX : from + width * (k + 1) / n;
      Share share(conns_[static_cast<std::size_t>(k)]->prepare(
          "SELECT rowid FROM photo_index_fts WHERE photo_index_fts MATCH ?1 AND rowid > ?2 AND "
          "rowid <= ?3"));
      share.stmt.bind({match_, lower, upper});
      shares_.push_back(std::move(share));
    }
  }

  // Reads on until n candidates are in hand (spread, each share while the
  // count is short of n); false when there are no more.
  bool read_to(std::int64_t n) {
    list_.reset();
    if (shares_.size() == 1) return shares_[0].read(n, [] { return true; });
    std::atomic<std::int64_t> count{this->count()};
    on_each_connection(conns_, [&](std::size_t k, Connection&) {
      shares_[k + 1].read(n, [&] { return count.fetch_add(1, std::memory_order_relaxed) + 1 < n; });
    });
    return !std::all_of(shares_.begin(), shares_.end(), [](const Share& s) { return s.done; });
  }

  std::int64_t count() const {
    std::int64_t n = 0;
    for (const auto& s : shares_)
      n += static_cast<std::int64_t>(s.ids.size());
    return n;
  }

  // The share of rows that match, judged by the rowids the candidates first
  // read on one connection span.
  double density() const {
    const auto& ids = shares_[0].ids;
    const std::int64_t span = ids.empty() ? 1 : ids.back() - ids.front() + 1;
    return static_cast<double>(ids.size()) / static_cast<double>(std::max<std::int64_t>(1, span));
  }

  // The rowids read, in ascending order.
  const std::vector<std::int64_t>& sorted() {
    if (!list_) {
      list_.emplace();
      for (const auto& s : shares_)
        list_->insert(list_->end(), s.ids.begin(), s.ids.end());
    }
    return *list_;
  }
  // As a JSON array, for json_each.
  std::string ids() {
    std::string json = "[";
    for (const std::int64_t id : sorted()) {
      if (json.size() > 1) json += ',';
      json += std::to_string(id);
    }
    return json + "]";
  }

private:
  struct Share {
    explicit Share(Statement s) : stmt(std::move(s)) {}
    Statement stmt;
    std::vector<std::int64_t> ids;
    bool done = false;

    // Steps while fewer than n are in hand here and more() allows another.
    template <class More> bool read(std::int64_t n, More&& more) {
      while (!done && static_cast<std::int64_t>(ids.size()) < n) {
        if (!stmt.step()) {
          done = true;
          break;
        }
        ids.push_back(stmt.row().get<std::int64_t>(0));
        if (!more()) break;
      }
      return !done;
    }
  };

  std::span<Connection* const> conns_;
  std::string match_;
  std::vector<Share> shares_;
  std::optional<std::vector<std::int64_t>> list_;
};

// A term that LIKE '%term%' tests as a plain search: ASCII without LIKE's
// wildcards. For such a term SQLite's LIKE finds its bytes in the text, ASCII
// letters of either case, up to the text's first NUL (Row::text_view stops
// there), whatever bytes surround them.
class AsciiTerm {
public:
  static std::optional<AsciiTerm> of(const std::string& term) {
    // Far below SQLite's limit on a LIKE pattern, whose error stays with LIKE.
    constexpr std::size_t kLongest = 1000;
    if (term.size() > kLongest) return std::nullopt;
    AsciiTerm t;
    for (char c : term) {
      const auto b = static_cast<unsigned char>(c);
      if (b == 0 || b >= 0x80 || c == '%' || c == '_') return std::nullopt;
      t.folded_ += fold(c);
    }
    return t;
  }

  bool found_in(std::string_view text) const {
    const std::size_t n = folded_.size();
    if (n == 0) return true;
    if (text.size() < n) return false;
    const char lower = folded_[0];
    const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 32) : lower;
    const char* at = text.data();
    const char* const last = text.data() + (text.size() - n);
    while (at <= last) {
      const auto span = static_cast<std::size_t>(last - at) + 1;
      auto* lo = static_cast<const char*>(std::memchr(at, lower, span));
      const auto* up = upper == lower
                           ? nullptr
                           : static_cast<const char*>(std::memchr(
                                 at, upper, lo ? static_cast<std::size_t>(lo - at) : span));
      const char* start = up ? up : lo;
      if (!start) return false;
      std::size_t k = 1;
      while (k < n && fold(start[k]) == folded_[k])
        ++k;
      if (k == n) return true;
      at = start + 1;
    }
    return false;
  }

private:
  static char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
  std::string folded_;
};

// The text terms of a search when every one is an AsciiTerm.
struct WalkTerms {
  std::optional<AsciiTerm> anywhere;
  std::array<std::optional<AsciiTerm>, 5> columns;

  static std::optional<WalkTerms> of(const IndexSearch& q) {
    WalkTerms w;
    if (q.anywhere && !(w.anywhere = AsciiTerm::of(*q.anywhere))) return std::nullopt;
    for (std::size_t i = 0; i < q.columns.size(); ++i)
      if (q.columns[i] && !(w.columns[i] = AsciiTerm::of(*q.columns[i]))) return std::nullopt;
    return w;
  }

  // The five lower-cased texts are the row's columns from first on.
  bool match(const Row& r, int first, bool blobs_match) const {
    auto found = [&](const AsciiTerm& t, std::size_t i) {
      const int column = first + static_cast<int>(i);
      // The storage class is read before text_view converts the value.
      if (!blobs_match && r.is_blob(column)) return false;
      const auto text = r.text_view(column);
      return text && t.found_in(*text);
    };
    if (anywhere) {
      bool any = false;
      for (std::size_t i = 0; i < columns.size() && !any; ++i)
        any = found(*anywhere, i);
      if (!any) return false;
    }
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i] && !found(*columns[i], i)) return false;
    return true;
  }
};

// Whether LIKE tests a blob's bytes as text: a build option of SQLite (set in
// Debian's) makes every blob a mismatch instead.
bool like_matches_blobs(Connection& conn) {
  static const bool matches =
      query_scalar<std::int64_t>(conn, "SELECT CAST('a' AS BLOB) LIKE 'a'") == 1;
  return matches;
}

// The newest rows the terms match within the dates, met along the capture-time
// order, reading at most walk_rows of it. A dense term walks tens of thousands
// of rows, and testing their texts here costs a fraction of five LIKEs a row.
std::vector<IndexRow> walk_in_order(Connection& conn, const IndexSearch& q, const WalkTerms& terms,
                                    std::int64_t walk_rows) {
  std::string dates = "1=1";
  Params p;
  if (q.date_from) {
    p.add(*q.date_from);
    dates += fmt::format(" AND COALESCE(capture_at, mtime) >= ?{}", p.size());
  }
  if (q.date_to) {
    p.add(*q.date_to);
    dates += fmt::format(" AND COALESCE(capture_at, mtime) <= ?{}", p.size());
  }
  p.add(walk_rows);
  Statement walk = conn.prepare(fmt::format(
      "SELECT {}, persons_lc, keywords_lc, title_lc, headline_lc, description_lc FROM "
      "photo_index INDEXED BY idx_photo_index_taken WHERE {} ORDER BY COALESCE(capture_at, "
      "mtime) DESC, file_path DESC LIMIT ?{}",
      kIndexRowColumns, dates, p.size()));
  walk.bind(p);
  const bool blobs_match = like_matches_blobs(conn);
  constexpr int kFirstText = 9; // after the columns of kIndexRowColumns
  std::vector<IndexRow> rows;
  while (static_cast<std::int64_t>(rows.size()) < q.limit && walk.step()) {
    const Row r = walk.row();
    if (terms.match(r, kFirstText, blobs_match)) rows.push_back(IndexRow::from_row(r));
  }
  return rows;
}

// The same walk with the terms tested by LIKE (terms with wildcards or letters
// beyond ASCII); none when the rows did not come in the walk's order.
std::optional<std::vector<IndexRow>> walk_with_like(Connection& conn, Params params,
                                                    const std::string& dates,
                                                    const std::string& where,
                                                    std::int64_t walk_rows, std::int64_t limit) {
  params.add(walk_rows);
  params.add(limit);
  const std::size_t n = params.size();
  // The order of the full walk, ties by path as the index keeps them. The
  // outer query has no ORDER BY so that it stops once the page is full (a sort
  // would read the whole walk first); the rows come in the walk's order, which
  // is checked, not assumed.
  auto rows = query_list(
      conn,
      fmt::format("SELECT {0} FROM (SELECT * FROM photo_index INDEXED BY idx_photo_index_taken "
                  "WHERE {1} ORDER BY COALESCE(capture_at, mtime) DESC, file_path DESC LIMIT "
                  "?{2}) WHERE {3} LIMIT ?{4}",
                  kIndexRowColumns, dates, n - 1, where, n),
      params, IndexRow::from_row);
  const bool in_order =
      std::is_sorted(rows.begin(), rows.end(), [](const IndexRow& a, const IndexRow& b) {
        const std::int64_t ta = a.capture_at.value_or(a.mtime);
        const std::int64_t tb = b.capture_at.value_or(b.mtime);
        return ta != tb ? ta > tb : a.file_path > b.file_path;
      });
  if (!in_order) return std::nullopt;
  return rows;
}

// A step along the capture-time order that reads the index alone costs about a
// twentieth of reading a candidate's row and testing it (0.2 against 4-5 us at a
// million rows): a term on thousands of rows fills its page sooner along the
// order, testing only the candidates met, than by reading every candidate and
// sorting them.
constexpr double kStepsPerCandidate = 20.0;

// The newest rows among the candidates that the where clause keeps, met along
// the capture-time order within the dates; none when the walk would take more
// than walk_rows steps.
std::optional<std::vector<IndexRow>> walk_candidates(Connection& conn, const Params& params,
                                                     const std::string& dates,
                                                     const std::string& where,
                                                     const std::vector<std::int64_t>& ids,
                                                     std::int64_t walk_rows, std::int64_t limit) {
  Params walk_params = params;
  walk_params.add(walk_rows + 1);
  // Only the rowid is read: each step stays inside the index.
  Statement walk = conn.prepare(fmt::format(
      "SELECT rowid FROM photo_index INDEXED BY idx_photo_index_taken WHERE {} ORDER BY "
      "COALESCE(capture_at, mtime) DESC, file_path DESC LIMIT ?{}",
      dates, walk_params.size()));
  walk.bind(walk_params);
  // The candidates met are tested a page at a time: a statement per row would
  // be prepared again at each bind, as the LIKE patterns are bound with it.
  const std::string test = fmt::format(
      "SELECT {} FROM photo_index WHERE rowid IN (SELECT value FROM json_each(?{})) AND {}",
      kIndexRowColumns, params.size() + 1, where);
  std::vector<IndexRow> rows;
  std::string batch;
  std::size_t batched = 0;
  auto test_batch = [&] {
    if (batched == 0) return;
    Params p = params;
    p.add("[" + batch + "]");
    auto kept = query_list(conn, test, p, IndexRow::from_row);
    // All older than the rows before them; in the walk's order among themselves.
    std::sort(kept.begin(), kept.end(), [](const IndexRow& a, const IndexRow& b) {
      const std::int64_t ta = a.capture_at.value_or(a.mtime);
      const std::int64_t tb = b.capture_at.value_or(b.mtime);
      return ta != tb ? ta > tb : a.file_path > b.file_path;
    });
    std::move(kept.begin(), kept.end(), std::back_inserter(rows));
    batch.clear();
    batched = 0;
  };
  std::int64_t steps = 0;
  std::size_t met = 0;
  while (static_cast<std::int64_t>(rows.size()) < limit && met < ids.size() && walk.step()) {
    if (++steps > walk_rows) return std::nullopt;
    const std::int64_t id = walk.row().get<std::int64_t>(0);
    if (!std::binary_search(ids.begin(), ids.end(), id)) continue;
    ++met;
    batch += batched++ > 0 ? "," : "";
    batch += std::to_string(id);
    if (static_cast<std::int64_t>(rows.size() + batched) == limit || met == ids.size())
      test_batch();
  }
  test_batch();
  return rows;
}

// The walk of walk_candidates split by capture time into one slice a
// connection, all walked at once: the slices' bounds are drawn from the capture
// times of a sample of the candidates, so that each holds about an equal share
// of the candidates the page is expected to need. The newest slices' rows come
// first; if the slices fall short of the page the walk goes on below them on
// one connection. None when a walk would take more than walk_rows steps.
std::optional<std::vector<IndexRow>> spread_walk(std::span<Connection* const> conns,
                                                 const Params& params, const std::string& dates,
                                                 const std::string& where,
                                                 const std::vector<std::int64_t>& ids,
                                                 const IndexSearch& q, std::int64_t walk_rows) {
  // Candidates whose times are looked up (each a row read, 5-7 us), and how
  // many more candidates than the page the slices are drawn to hold, so that
  // they seldom fall short.
  constexpr std::size_t kSample = 384;
  constexpr double kSliceMargin = 1.1;
  const std::string time = "COALESCE(capture_at, mtime)";
  // Looked up spread over the connections, each a share of the sample.
  const std::size_t step = std::max<std::size_t>(1, ids.size() / kSample);
  const std::size_t sampled = (ids.size() + step - 1 - step / 2) / step;
  std::vector<std::vector<std::int64_t>> found(conns.size());
  on_each_connection(conns, [&](std::size_t k, Connection& c) {
    Statement at = c.prepare(fmt::format("SELECT {} FROM photo_index WHERE rowid = ?1", time));
    for (std::size_t j = sampled * k / conns.size(); j < sampled * (k + 1) / conns.size(); ++j) {
      at.bind({ids[step / 2 + j * step]});
      if (at.step()) {
        const auto t = at.row().get<std::optional<std::int64_t>>(0);
        if (t && (!q.date_from || *t >= *q.date_from) && (!q.date_to || *t <= *q.date_to))
          found[k].push_back(*t);
      }
      at.reset();
    }
  });
  std::vector<std::int64_t> times;
  for (const auto& f : found)
    times.insert(times.end(), f.begin(), f.end());
  std::sort(times.begin(), times.end(), std::greater<>());
  // Each sampled time stands for per_sample candidates: the newest `needed`
  // of those within the dates are expected to fill the page.
  const auto per_sample = static_cast<double>(step);
  const auto needed =
      static_cast<std::size_t>(std::ceil(static_cast<double>(q.limit) * kSliceMargin / per_sample));
  const std::size_t n = conns.size();
  // lowest[k] is the oldest time of slice k, which runs up to the one before's.
  std::vector<std::optional<std::int64_t>> lowest(n);
  if (needed < times.size())
    for (std::size_t k = 0; k < n; ++k)
      lowest[k] = times[std::min(times.size() - 1, needed * (k + 1) / n)];

  std::vector<std::optional<std::vector<IndexRow>>> slices(n);
  on_each_connection(conns, [&](std::size_t k, Connection& c) {
    Params p = params;
    std::string bounds = dates;
    if (k > 0 && lowest[k - 1]) {
      p.add(*lowest[k - 1]);
      bounds += fmt::format(" AND {} < ?{}", time, p.size());
    }
    if (lowest[k]) {
      p.add(*lowest[k]);
      bounds += fmt::format(" AND {} >= ?{}", time, p.size());
    }
    // Without bounds every slice but the first is empty.
    if (k > 0 && !lowest[k - 1]) {
      slices[k].emplace();
      return;
    }
    slices[k] = walk_candidates(c, p, bounds, where, ids, walk_rows, q.limit);
  });
  std::vector<IndexRow> rows;
  for (auto& slice : slices) {
    if (!slice) return std::nullopt;
    std::move(slice->begin(), slice->end(), std::back_inserter(rows));
    if (static_cast<std::int64_t>(rows.size()) >= q.limit) {
      rows.resize(static_cast<std::size_t>(q.limit));
      return rows;
    }
  }
  if (!lowest[n - 1]) return rows; // the slices walked the whole order
  Params p = params;
  p.add(*lowest[n - 1]);
  const std::string below = fmt::format("{} AND {} < ?{}", dates, time, p.size());
  auto rest = walk_candidates(*conns.front(), p, below, where, ids, walk_rows,
                              q.limit - static_cast<std::int64_t>(rows.size()));
  if (!rest) return std::nullopt;
  std::move(rest->begin(), rest->end(), std::back_inserter(rows));
  return rows;
}

} // namespace

std::vector<IndexRow> photo_index_search(Connection& conn, const IndexSearch& q) {
  Connection* const one[] = {&conn};
  return photo_index_search(one, q);
}

std::vector<IndexRow> photo_index_search(std::span<Connection* const> conns, const IndexSearch& q) {
  Connection& conn = *conns.front();
  std::string where = "1=1";
  std::string dates = "1=1";
  Params params;
  auto next = [&] { return params.size() + 1; };
  if (q.anywhere) {
    where += fmt::format(" AND (persons_lc LIKE ?{0} OR keywords_lc LIKE ?{0} OR title_lc LIKE "
                         "?{0} OR headline_lc LIKE ?{0} OR description_lc LIKE ?{0})",
                         next());
    params.add("%" + *q.anywhere + "%");
  }
  for (std::size_t i = 0; i < q.columns.size(); ++i) {
    if (!q.columns[i]) continue;
    where += fmt::format(" AND {}_lc LIKE ?{}", kIndexTextColumns[i], next());
    params.add("%" + *q.columns[i] + "%");
  }
  if (q.folder_range) {
    where += fmt::format(" AND file_path >= ?{} AND file_path < ?{}", next(), next() + 1);
    params.add(q.folder_range->first);
    params.add(q.folder_range->second);
  }
  if (q.date_from) {
    dates += fmt::format(" AND COALESCE(capture_at, mtime) >= ?{}", next());
    params.add(*q.date_from);
  }
  if (q.date_to) {
    dates += fmt::format(" AND COALESCE(capture_at, mtime) <= ?{}", next());
    params.add(*q.date_to);
  }
  where += " AND " + dates;

  // The plan is chosen here, not by the planner, which has no way to know how
  // many rows a term or a folder holds: a narrow text or folder is read whole
  // and sorted, anything wider is met while walking the capture-time order.
  std::string from = "photo_index INDEXED BY idx_photo_index_taken";
  std::string order = "COALESCE(capture_at, mtime)";
  const std::string match = trigram_match(q);
  bool narrowed = false;
  if (!match.empty()) {
    TextCandidates found(conns, match);
    bool all = !found.read_to(kDensitySample);
    if (!all && !q.folder_range) {
      // A dense term fills the page within a short walk, long before its
      // candidates are all read: walk first while the walk it is expected to
      // need costs less than the candidates it is expected to have, and read
      // them on only if that walk falls short (a term dense only where it was
      // sampled costs a short walk, not a long one).
      const double density = found.density();
      const double walk = static_cast<double>(std::max<std::int64_t>(1, q.limit)) / density;
      const double rows = static_cast<double>(
          query_scalar<std::int64_t>(conn, "SELECT COALESCE(MAX(rowid), 0) FROM photo_index"));
      const double candidates = density * rows;
      if (walk < kCandidateCost * candidates ||
          candidates >= static_cast<double>(kNarrowTextRows)) {
        const auto walk_rows = static_cast<std::int64_t>(walk) * kWalkMargin;
        std::optional<std::vector<IndexRow>> rows_found;
        if (const auto terms = WalkTerms::of(q))
          rows_found = walk_in_order(conn, q, *terms, walk_rows);
        else
          rows_found = walk_with_like(conn, params, dates, where, walk_rows, q.limit);
        if (rows_found && static_cast<std::int64_t>(rows_found->size()) >= q.limit)
          return std::move(*rows_found);
      }
    }
    if (!all) {
      found.spread();
      all = !found.read_to(kNarrowTextRows);
    }
    if (all && !q.folder_range && found.count() > q.limit) {
      // Thousands of candidates spread over the archive: the page is met
      // sooner along the order than by reading them all; if the walk runs long
      // (the candidates are old, or outside the dates), they are read whole.
      const double rows = static_cast<double>(
          query_scalar<std::int64_t>(conn, "SELECT COALESCE(MAX(rowid), 0) FROM photo_index"));
      const double walk = static_cast<double>(q.limit) * rows / static_cast<double>(found.count());
      if (walk < kStepsPerCandidate * static_cast<double>(found.count())) {
        const auto walk_rows = static_cast<std::int64_t>(walk) * kWalkMargin;
        auto rows_found =
            conns.size() > 1
                ? spread_walk(conns, params, dates, where, found.sorted(), q, walk_rows)
                : walk_candidates(conn, params, dates, where, found.sorted(), walk_rows, q.limit);
        if (rows_found) return std::move(*rows_found);
      }
    }
    // Matched once; the statement below takes the rowids.
    if (all) {
      if (found.count() == 0) return {};
      where += fmt::format(" AND rowid IN (SELECT value FROM json_each(?{}))", next());
      params.add(found.ids());
      from = "photo_index NOT INDEXED";
      narrowed = true;
    }
  }
  if (!narrowed && q.folder_range) {
    const std::int64_t found = query_scalar<std::int64_t>(
        conn,
        "SELECT COUNT(*) FROM (SELECT 1 FROM photo_index WHERE file_path >= ?1 AND file_path < "
        "?2 LIMIT ?3)",
        {q.folder_range->first, q.folder_range->second, kNarrowFolderRows});
    if (found == 0) return {};
    if (found < kNarrowFolderRows) {
      from = "photo_index INDEXED BY sqlite_autoindex_photo_index_1";
      narrowed = true;
    }
  }
  // Unary plus keeps a narrow plan from being traded for the ordered walk.
  if (narrowed) order = "+" + order;
  const std::string sql =
      fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {} DESC, file_path DESC LIMIT ?{}",
                  kIndexRowColumns, from, where, order, next());
  params.add(q.limit);
  return query_list(conn, sql, params, IndexRow::from_row);
}

IndexRow IndexRow::from_row(const Row& r) {
  IndexRow v;
  v.file_path = r.get<std::string>(0);
  v.mtime = r.get<std::int64_t>(1);
  v.file_size = r.get<std::int64_t>(2);
  v.capture_at = r.get<std::optional<std::int64_t>>(3);
  for (int i = 0; i < 5; ++i)
    v.texts[static_cast<std::size_t>(i)] = r.get<std::optional<std::string>>(4 + i);
  return v;
}

std::string index_file_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return lossy_utf8(path);
  return lossy_utf8(name);
}

json to_json(const IndexRow& v) {
  json j = json::object();
  j["file_path"] = json_value(v.file_path);
  j["file_name"] = index_file_name(v.file_path);
  j["mtime"] = json_value(v.mtime);
  j["file_size"] = json_value(v.file_size);
  j["capture_at"] = json_value(v.capture_at);
  for (std::size_t i = 0; i < kIndexTextColumns.size(); ++i)
    j[std::string(kIndexTextColumns[i])] = json_value(v.texts[i]);
  return j;
}

IndexRow IndexValues::row() const { return {file_path, mtime, file_size, capture_at, texts}; }

void photo_index_upsert(Connection& conn, const IndexValues& v) {
  static const std::string sql =
      fmt::format("INSERT INTO photo_index ({}) {} {}", kIndexColumns, kIndexValues, kUpsertSet);
  execute(conn, sql, index_params(v));
}

void photo_index_upsert_rows(Connection& conn, const std::vector<IndexValues>& rows) {
  insert_in_batches(conn, rows, "", kUpsertSet);
}

bool photo_index_insert_or_ignore(Connection& conn, const IndexValues& v) {
  static const std::string sql =
      fmt::format("INSERT OR IGNORE INTO photo_index ({}) {}", kIndexColumns, kIndexValues);
  execute(conn, sql, index_params(v));
  return conn.changes() > 0;
}

std::int64_t photo_index_insert_rows_or_ignore(Connection& conn,
                                               const std::vector<IndexValues>& rows) {
  return insert_in_batches(conn, rows, "OR IGNORE ", "");
}

std::optional<IndexRow> photo_index_row(Connection& conn, const std::string& file_path) {
  return query_one(conn,
                   fmt::format("SELECT {} FROM photo_index WHERE file_path = ?1", kIndexRowColumns),
                   {file_path}, IndexRow::from_row);
}

PreservedNameRow PreservedNameRow::from_row(const Row& r) {
  return {r.get<std::string>(0), r.get<std::optional<std::string>>(1),
          r.get<std::optional<std::int64_t>>(2)};
}

json to_json(const PreservedNameRow& v) {
  json j = json::object();
  j["file_path"] = json_value(v.file_path);
  j["preserved_name_lc"] = json_value(v.preserved_name_lc);
  j["capture_at"] = json_value(v.capture_at);
  return j;
}

std::int64_t photo_index_set_preserved_names(Connection& conn,
                                             const std::vector<PreservedNameRow>& rows) {
  if (rows.empty()) return 0;
  return transaction(conn, [&] {
    Statement update =
        conn.prepare("UPDATE photo_index SET preserved_name_lc = ?2 WHERE file_path = ?1");
    std::int64_t changed = 0;
    for (const auto& r : rows) {
      execute(update, {r.file_path, r.preserved_name_lc.value_or("")});
      changed += conn.changes();
    }
    return changed;
  });
}

std::vector<PreservedNameRow> photo_index_preserved_names(Connection& conn, std::string folder,
                                                          bool recursive) {
  while (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  const std::string prefix = folder + "/";
  // Up to folder + "0" ("/" + 1), byte-wise: a bound at U+10FFFF would leave
  // out names whose bytes are not UTF-8 (0xF5 to 0xFF).
  auto rows = query_list(conn,
                         "SELECT file_path, preserved_name_lc, capture_at FROM photo_index "
                         "WHERE file_path >= ?1 AND file_path < ?2",
                         {prefix, folder + "0"}, PreservedNameRow::from_row);
  std::erase_if(rows, [&](const PreservedNameRow& r) {
    if (r.file_path.size() <= prefix.size() || !r.file_path.starts_with(prefix)) return true;
    return !recursive && r.file_path.find('/', prefix.size()) != std::string::npos;
  });
  return rows;
}

} // namespace lumora::db
