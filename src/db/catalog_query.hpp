#pragma once
// Searching and paging the catalogued assets, also those whose drives are
// unplugged. One filter gives one statement, built from fixed fragments with
// every value bound, so a count and the pages of the same filter agree. Words
// are matched as LIKE matches them; the trigram indexes of the texts and file
// names only pick the rows a statement reads.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/catalog.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

enum class CatalogSort { kCaptureDesc, kCaptureAsc, kFilenameAsc, kFilenameDesc };

struct CatalogFilter {
  std::optional<std::string> text;
  CatalogSort sort = CatalogSort::kCaptureDesc;
  std::optional<std::string> place;
  std::optional<std::string> title;
  std::optional<std::string> event;
  std::optional<std::string> person;
  std::optional<std::string> keyword;
  std::optional<std::string> caption;
  std::optional<std::string> creator;
  std::optional<std::string> filename;
  std::optional<std::int64_t> date_from;
  std::optional<std::int64_t> date_to;
  std::optional<std::string> folder; // relative to the drive's top; "" is the top itself
  std::optional<std::int64_t> folder_volume_id;
  std::optional<std::int64_t> volume_id;
  std::int64_t limit = 0;  // below 1 counts as 1
  std::int64_t offset = 0; // below 0 counts as 0
};

// A filter text the strict reader refused; what() names the fault and its place.
class CatalogFilterError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads the filter from its JSON text as sent. A repeated key, a null or
// unknown sort, a number with a fraction or outside 64 bits, a value of
// another type and a missing limit or offset are refused; unknown keys and
// null optional values are ignored.
CatalogFilter parse_catalog_filter(std::string_view text);

// The words of a search field: split at Unicode white space, keeping only the
// pieces that hold a letter or a digit, each whole.
std::vector<std::string> catalog_search_words(std::string_view text);

struct CatalogListRow {
  std::int64_t asset_id = 0;
  std::string filename; // preferred: the raw file, else the original, else any; "" for none
  std::optional<std::int64_t> capture_at;
  std::int64_t rating = 0;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::string> thumb_path;
  std::optional<std::string> preview_path;
  bool online = false;
  std::vector<std::string> volumes; // drive labels, byte order, each once
  std::optional<std::string> people;
  std::optional<std::string> keywords;
  std::int64_t pending_edits = 0;
};
json to_json(const CatalogListRow& r);

// How many assets pass the filter; sort, limit and offset play no part.
std::int64_t catalog_query_count(Connection& conn, const CatalogFilter& filter);

// One page in the filter's order. volumes is the drive list with its online
// states, read once by the caller, which names each row's drives.
std::vector<CatalogListRow> catalog_query_page(Connection& conn, const CatalogFilter& filter,
                                               const std::vector<CatalogVolume>& volumes);

} // namespace lumora::db
