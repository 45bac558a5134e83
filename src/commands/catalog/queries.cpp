/*
 * Answers the catalog's list and count commands, which build the same filter from the raw argument
 * text and then run their query on a reader connection from the pool.
 */
#include "commands/catalog/catalog.hpp"
#include "commands/command_table.hpp"
#include "db/catalog_query.hpp"
#include "lib/app_state.hpp"
#include "processing/catalog/volume_identity.hpp"

namespace lumora::catalog_commands {
namespace {

// Read from the argument's text as sent: the parsed arguments have already
// merged a repeated key.
db::CatalogFilter read_filter(const Args& args) {
  auto raw = args.raw_member("filter");
  if (!raw) throw args.missing_arg("filter");
  // Only the filter's own parse error is reworded as a bad "filter" argument; other exceptions
  // pass through unchanged.
  try {
    return db::parse_catalog_filter(*raw);
  } catch (const db::CatalogFilterError& e) {
    throw args.invalid_arg("filter", e.what());
  }
}

json catalog_list(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const db::CatalogFilter filter = read_filter(args);
  // The volumes and the page of rows are read through the same connection, and the rows keep the
  // order the query gave them. No matching row gives an empty array, not null.
  return pool.with_reader([&](db::Connection& c) {
    const auto volumes = processing::catalog::catalog_volumes_list(c);
    json out = json::array();
    for (const db::CatalogListRow& row : db::catalog_query_page(c, filter, volumes))
      out.push_back(db::to_json(row));
    return out;
  });
}

json catalog_count(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const db::CatalogFilter filter = read_filter(args);
  return pool.with_reader([&](db::Connection& c) { return db::catalog_query_count(c, filter); });
}

} // namespace

void add_query_commands(CommandTable& table) {
  table.add("catalog_list", catalog_list);
  table.add("catalog_count", catalog_count);
}

} // namespace lumora::catalog_commands
