// Headshots becoming references: a batch of headshot files indexed as new
// people, and the stored headshots of an organization's people embedded again.
#include <cstdint>
#include <utility>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/args.hpp"
#include "core/record.hpp"
#include "lib/app_state.hpp"
#include "processing/index_headshots.hpp"

namespace lumora::processing {
namespace {

// Two thin commands read their arguments, take the pool and hand the work to index_headshots or
// embedding_heal, whose result goes back as JSON. The first builds a request from the page's
// items, the second passes on just an organization id.
json processing_index_headshots(AppState& app, const Args& args) {
  IndexHeadshotsRequest request;
  request.organization_id = args.required<std::int64_t>("organizationId");
  // Category and subcategory may be left out and then stay empty in the request; the organization
  // and the items are required.
  request.category_id = args.optional<std::int64_t>("categoryId");
  request.subcategory_id = args.optional<std::int64_t>("subcategoryId");
  request.items = records::required_record_list<IndexHeadshotInput>(args, "items");
  auto& pool = args.state(app.db, "pool");
  return to_json(index_headshots(app, pool, request));
}

json processing_enroll_existing_thumbnails(AppState& app, const Args& args) {
  const auto organization_id = args.required<std::int64_t>("organizationId");
  // Taken after the argument is read, so a missing organizationId is reported first.
  auto& pool = args.state(app.db, "pool");
  return to_json(embedding_heal(app, pool, organization_id));
}

} // namespace

void register_headshot_index(CommandTable& table) {
  table.add("processing_index_headshots", processing_index_headshots);
  table.add("processing_enroll_existing_thumbnails", processing_enroll_existing_thumbnails);
}

} // namespace lumora::processing
