#include <cstdint>
#include <utility>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace lumora::processing {
namespace {

// Only subjects with at least one reference appear; the order is the query's.
json processing_subject_embedding_counts(AppState& app, const Args& args) {
  auto rows = args.state(app.db, "pool").with_reader([](db::Connection& c) {
    return db::query_list(c, "SELECT subject_id, COUNT(*) FROM face_embeddings GROUP BY subject_id",
                          {}, [](const db::Row& r) {
                            return std::pair{r.get<std::int64_t>(0), r.get<std::int64_t>(1)};
                          });
  });
  json out = json::array();
  for (const auto& [subject_id, count] : rows)
    out.push_back({{"subject_id", subject_id}, {"count", count}});
  return out;
}

} // namespace

void register_subject_references(CommandTable& table) {
  table.add("processing_subject_embedding_counts", processing_subject_embedding_counts);
}

} // namespace lumora::processing
