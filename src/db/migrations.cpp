/*
 * Joins the range tables into one list of batches, built on the first call and shared by later
 * ones.
 */
#include "db/migrations.hpp"

#include <vector>

#include "db/migrations/ranges.hpp"

namespace lumora::db {

std::span<const Migration> app_migrations() {
  // Static because the returned span only points into this vector; a local one would leave callers
  // with a dangling view.
  static const std::vector<Migration> all = [] {
    std::vector<Migration> list;
    // The ranges are appended as listed and not sorted, so this order is the order of the batches.
    for (auto range : {migrations::v001_v020(), migrations::v021_v040(), migrations::v041_v060(),
                       migrations::v061_v080(), migrations::v081_v092(), migrations::v093_v100()}) {
      list.insert(list.end(), range.begin(), range.end());
    }
    return list;
  }();
  return all;
}

} // namespace lumora::db
