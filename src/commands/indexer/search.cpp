// Finding photos by their metadata: through the photo index, and live in
// folders on disk.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "commands/command_table.hpp"
#include "commands/indexer/indexer.hpp"
#include "core/blocking_step.hpp"
#include "core/helper_threads.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "db/photo_index.hpp"
#include "db/photo_state.hpp"
#include "db/query.hpp"
#include "exif/batch_read.hpp"
#include "exif/exiftool_program.hpp"
#include "lib/app_state.hpp"
#include "processing/folder_scan.hpp"
#include "processing/index_sweep.hpp"

namespace lumora::indexer_commands {
namespace {

constexpr std::uint32_t kDefaultLimit = 2000;
constexpr std::uint32_t kMaxLimit = 10000;
// Bounds the answer of search_photos. It is applied after the sort, so the newest photos are the
// ones kept.
constexpr std::size_t kLiveCap = 2000;

using Text = std::optional<std::string>;

// The arguments of search_index as they arrive; trimming and lower-casing wait until search_index
// builds the db::IndexSearch. The dates are numbers here, while SearchQuery takes them as day
// texts.
struct IndexQuery {
  Text anywhere;
  std::array<Text, 5> columns; // in the order of db::kIndexTextColumns
  Text folder;
  std::optional<std::int64_t> date_from;
  std::optional<std::int64_t> date_to;
  std::optional<std::uint32_t> limit;

  static constexpr std::array<std::string_view, 10> kFields = {
      "anywhere",    "persons", "keywords",  "title",   "headline",
      "description", "folder",  "date_from", "date_to", "limit"};
  static IndexQuery from_arg(const json& v) {
    records::Fields f(v, "IndexQuery");
    IndexQuery q;
    q.anywhere = f.optional<std::string>("anywhere");
    // The column names double as the JSON keys, so position i means the same column here and in
    // the search handed to the database.
    for (std::size_t i = 0; i < q.columns.size(); ++i)
      q.columns[i] = f.optional<std::string>(db::kIndexTextColumns[i]);
    q.folder = f.optional<std::string>("folder");
    q.date_from = f.optional<std::int64_t>("date_from");
    q.date_to = f.optional<std::int64_t>("date_to");
    q.limit = f.optional<std::uint32_t>("limit");
    return q;
  }
};

// Trimmed and lower-cased; none when nothing is left.
Text search_term(const Text& raw) {
  if (!raw) return std::nullopt;
  std::string_view t = trim_unicode_white_space(*raw);
  if (t.empty()) return std::nullopt;
  return lower_case(t);
}

// stat follows links, so a link to a file counts as a file. A folder, a dangling link and a path
// that cannot be examined all count as not there.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether each row's file is there. A page holds up to 2,000 rows and a stat
// is a system call of a microsecond or two, so a long answer is tested on a
// few of the kept helper threads beside this one.
std::vector<char> files_there(const std::vector<db::IndexRow>& rows) {
  constexpr std::size_t kPart = 128;
  constexpr std::size_t kHelpers = 3;
  // Holds char, not bool: std::vector<bool> packs neighbours into one word, and threads writing
  // adjacent rows would then race.
  std::vector<char> there(rows.size());
  // Rounded up: 300 rows give (300 + 127) / 128 = 3 parts, the last one holding rows 256 to 299.
  // Up to 256 rows make at most two parts and are tested without helpers.
  const std::size_t parts = (rows.size() + kPart - 1) / kPart;
  HelperThreads::shared().run_items(parts > 2 ? kHelpers : 0, parts, [&](std::size_t p) {
    for (std::size_t i = p * kPart; i < std::min(rows.size(), (p + 1) * kPart); ++i)
      there[i] = is_regular_file(rows[i].file_path) ? 1 : 0;
  });
  return there;
}

// Turns the query into a database search and then drops the rows whose file is not on disk. The
// drop comes after the limit, so an answer can be shorter than the limit although more rows would
// match.
json search_index(AppState& app, const Args& args) {
  const IndexQuery q = records::required_record<IndexQuery>(args, "query");
  db::DbPool& pool = args.state(app.db, "pool");
  return blocking_step("search task join", [&] {
    db::IndexSearch search;
    search.anywhere = search_term(q.anywhere);
    for (std::size_t i = 0; i < q.columns.size(); ++i)
      search.columns[i] = search_term(q.columns[i]);
    // A blank folder sets no range, which searches the whole index.
    if (q.folder && !trim_unicode_white_space(*q.folder).empty()) {
      // A byte range, not LIKE: "_" or "%" in a folder name and letter case
      // must not pull in other folders.
      browse::PathRange range = browse::paths_below(*q.folder);
      search.folder_range.emplace(std::move(range.lower), std::move(range.upper));
    }
    search.date_from = q.date_from;
    search.date_to = q.date_to;
    // No limit gives 2,000, a limit of 50,000 is cut to 10,000, and 0 stays 0.
    search.limit = std::min(q.limit.value_or(kDefaultLimit), kMaxLimit);

    std::vector<db::IndexRow> rows;
    try {
      // One reader is left to the rest of the application.
      rows = pool.with_readers(db::kReaderCount - 1, [&](std::span<db::Connection* const> c) {
        return db::photo_index_search(c, search);
      });
    } catch (const db::Error& e) {
      throw CommandError(e.what());
    }
    const std::vector<char> there = files_there(rows);
    json out = json::array();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (there[i]) out.push_back(to_json(rows[i]));
    return out;
  });
}

// The metadata fields the live search can test, in the order they are read.
struct LiveField {
  std::string_view query_field;
  std::string_view tag;
};
// SearchQuery::fields and the terms in search_photos are indexed by position in this table. The
// JSON keys are read through it too, so an entry can be moved here without touching the loops.
constexpr std::array<LiveField, 5> kLiveFields = {{{"persons", "XMP-iptcExt:PersonInImage"},
                                                   {"headline", "XMP-photoshop:Headline"},
                                                   {"title", "XMP-dc:Title"},
                                                   {"keywords", "XMP-dc:Subject"},
                                                   {"description", "XMP-dc:Description"}}};

// The arguments of search_photos. colors and include_unrated_only must be present, even if empty
// or false; the others may be left out.
struct SearchQuery {
  Text text;
  std::array<Text, 5> fields; // in the order of kLiveFields
  Text date_from;
  Text date_to;
  std::optional<std::int64_t> min_rating;
  std::optional<std::int64_t> max_rating;
  std::vector<std::string> colors;
  bool include_unrated_only = false;

  static constexpr std::array<std::string_view, 12> kFields = {
      "text",      "persons", "keywords",   "title",      "headline", "description",
      "date_from", "date_to", "min_rating", "max_rating", "colors",   "include_unrated_only"};
  static SearchQuery from_arg(const json& v) {
    records::Fields f(v, "SearchQuery");
    SearchQuery q;
    q.text = f.optional<std::string>("text");
    for (std::size_t i = 0; i < kLiveFields.size(); ++i)
      q.fields[i] = f.optional<std::string>(kLiveFields[i].query_field);
    q.date_from = f.optional<std::string>("date_from");
    q.date_to = f.optional<std::string>("date_to");
    q.min_rating = f.optional<std::int64_t>("min_rating");
    q.max_rating = f.optional<std::int64_t>("max_rating");
    q.colors = f.required<std::vector<std::string>>("colors");
    q.include_unrated_only = f.required<bool>("include_unrated_only");
    return q;
  }
};

// The start of a "%Y-%m-%d" day in Unix seconds (UTC); none for a text that is
// not a real day.
std::optional<std::int64_t> day_start(const Text& text) {
  if (!text) return std::nullopt;
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  char tail = 0;
  // The trailing %c catches text after the day: "2024-05-01" fills three values and passes,
  // "2024-05-01x" fills four and is refused.
  if (std::sscanf(text->c_str(), "%d-%u-%u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                        std::chrono::day{d}};
  // The scan accepts numbers that form no date; this turns away days such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  // Days since 1970 times the seconds of a day: 1970-01-02 is day 1 and gives 86400.
  return static_cast<std::int64_t>(std::chrono::sys_days{ymd}.time_since_epoch().count()) * 86400;
}

// The capture time wins over the file's modification time; the result is empty when the file has
// neither.
std::optional<std::int64_t> photo_time(const browse::ScannedFile& f) {
  return f.capture_at ? f.capture_at : f.modified_at;
}

// Narrows the files in order of cost: names, dates and ratings are tested first, and ExifTool then
// reads only the photos that are left. Sorting and the cap come last.
json search_photos(AppState& app, const Args& args) {
  const auto roots = args.required<std::vector<std::string>>("roots");
  const SearchQuery q = records::required_record<SearchQuery>(args, "query");
  return blocking_step("search task join", [&] {
    std::vector<browse::ScannedFile> candidates;
    std::set<std::string> seen;
    for (const auto& root : roots) {
      if (trim_unicode_white_space(root).empty()) continue;
      for (auto& f : browse::scan_folder(root, true))
        if (seen.insert(f.file_path.native()).second) candidates.push_back(std::move(f));
    }

    const Text text = search_term(q.text);
    // A date that is not a real day bounds nothing.
    const std::int64_t from = day_start(q.date_from).value_or(INT64_MIN);
    const auto to_start = day_start(q.date_to);
    // Makes the last day inclusive: a date_to of 1970-01-02 starts at 86400 and ends at 86400 +
    // 86399 = 172799.
    const std::int64_t to = to_start ? *to_start + 86399 : INT64_MAX;
    std::array<Text, 5> terms;
    bool any_field = false;
    for (std::size_t i = 0; i < terms.size(); ++i) {
      terms[i] = search_term(q.fields[i]);
      any_field = any_field || terms[i].has_value();
    }

    struct Rating {
      std::int32_t rating = 0;
      Text color;
    };
    std::map<std::string, Rating> ratings;
    // The database is asked only when a condition needs ratings. Otherwise the map stays empty,
    // and none of the rating and colour tests below is active.
    const bool rating_test =
        q.min_rating || q.max_rating || !q.colors.empty() || q.include_unrated_only;
    if (!candidates.empty() && rating_test) {
      std::vector<std::string> paths;
      for (const auto& f : candidates)
        paths.push_back(f.file_path.native());
      try {
        auto rows = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
          return db::photo_ratings_for_paths(c, paths);
        });
        for (auto& r : rows)
          ratings[r.file_path] = {r.rating, std::move(r.color_label)};
      } catch (const db::Error& e) {
        throw CommandError(e.what());
      }
    }

    std::vector<browse::ScannedFile> kept;
    for (auto& f : candidates) {
      if (text && lower_case(f.file_name).find(*text) == std::string::npos) continue;
      // A photo without any time passes every date range, since there is nothing to compare.
      if (auto t = photo_time(f)) {
        if (*t < from || *t > to) continue;
      }
      auto it = ratings.find(f.file_path.native());
      const Rating* r = it == ratings.end() ? nullptr : &it->second;
      // Goes by the presence of a ratings row, not by its stars: a photo with a row is dropped
      // even if its rating is 0.
      if (q.include_unrated_only && r != nullptr) continue;
      // No row counts as 0 stars, so a min_rating of 1 drops the photo while a max_rating of 2
      // keeps it.
      const std::int64_t stars = r != nullptr ? r->rating : 0;
      if ((q.min_rating && stars < *q.min_rating) || (q.max_rating && stars > *q.max_rating))
        continue;
      // The label must equal one of the wanted colours exactly, letter case included; a photo
      // without a label fails.
      if (!q.colors.empty() &&
          (r == nullptr || !r->color ||
           std::find(q.colors.begin(), q.colors.end(), *r->color) == q.colors.end()))
        continue;
      kept.push_back(std::move(f));
    }

    if (any_field && !kept.empty()) {
      auto program = exif::exiftool_path();
      if (!program) throw CommandError(std::string(exif::kExifToolMissing));
      std::vector<std::string> tags;
      // Only the tags of the fields searched for are requested, so the later lookup must skip the
      // fields without a term.
      for (std::size_t i = 0; i < terms.size(); ++i)
        if (terms[i]) tags.emplace_back(kLiveFields[i].tag);
      std::vector<std::string> paths;
      for (const auto& f : kept)
        paths.push_back(f.file_path.native());
      exif::ReadOptions options;
      options.use_sidecar = true;
      std::vector<exif::TagRecord> records;
      try {
        records = exif::run_chunks_parallel(*program, paths, tags, options);
      } catch (const std::exception& e) {
        throw CommandError(e.what());
      }
      // Points into records, which therefore must not change while this map is in use. emplace
      // keeps the first record if a path occurs twice.
      std::map<std::string, const exif::TagRecord*> by_path;
      for (const auto& r : records)
        by_path.emplace(r.path, &r);
      std::vector<browse::ScannedFile> matched;
      for (auto& f : kept) {
        auto it = by_path.find(f.file_path.native());
        if (it == by_path.end() || it->second->fields.empty()) continue;
        bool all = true;
        // Every given field has to contain its term, and the loop stops at the first miss. The
        // terms were lower-cased by search_term, so lower-casing the value makes the test ignore
        // case.
        for (std::size_t i = 0; i < terms.size() && all; ++i) {
          if (!terms[i]) continue;
          auto v = it->second->fields.find(std::string(kLiveFields[i].tag));
          all = v != it->second->fields.end() &&
                lower_case(v->second).find(*terms[i]) != std::string::npos;
        }
        if (all) matched.push_back(std::move(f));
      }
      kept = std::move(matched);
    } else if (any_field) {
      kept.clear();
    }

    // Newest first. A photo without any time sorts as 1970, and the stable sort keeps photos of
    // equal time in the order they were scanned.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      return photo_time(a).value_or(0) > photo_time(b).value_or(0);
    });
    if (kept.size() > kLiveCap) kept.resize(kLiveCap);
    json out = json::array();
    for (const auto& f : kept)
      out.push_back(to_json(f));
    return out;
  });
}

} // namespace

void register_search(CommandTable& table) {
  table.add("search_index", search_index);
  table.add("search_photos", search_photos);
}

} // namespace lumora::indexer_commands
