/*
 * Stores edits to an asset's fields as pending entries in the database, and lists, counts and
 * discards what waits there. Saving goes reader, writer, reader: it takes the asset's recorded
 * file times, saves each edit against them, then answers how many edits of that asset are pending.
 * An edit is saved only after its field id has been matched to an editable field.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/catalog/catalog.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/catalog_edits.hpp"
#include "lib/app_state.hpp"

namespace lumora::catalog_commands {
namespace {

using std::int64_t;

// One edited field as the catalog screen sends it; value may be any JSON.
struct EditArg : db::EditInput {
  // The same five names that from_arg reads; a field added to one belongs in the other too.
  static constexpr std::array<std::string_view, 5> kFields = {"field_id", "label", "tag", "value",
                                                              "is_list"};
  static EditArg from_arg(const json& v) {
    const records::Fields f(v, "EditInput");
    EditArg in;
    in.field_id = f.required<std::string>("field_id");
    in.label = f.required<std::string>("label");
    in.tag = f.required<std::string>("tag");
    in.value = f.required<json>("value");
    in.is_list = f.required<bool>("is_list");
    return in;
  }
};

json catalog_save_edits(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto asset_id = args.required<int64_t>("assetId");
  const auto edits = records::required_record_list<EditArg>(args, "edits");
  // Read before the writer is taken; an asset that is not catalogued stops
  // the command here, before anything is written.
  const db::FileTimes base_mtime =
      pool.with_reader([&](db::Connection& c) { return db::cat_asset_meta_mtime(c, asset_id); });
  pool.with_writer([&](db::Connection& c) {
    // No transaction: each edit stands on its own, so one that fails leaves
    // those before it shown and queued.
    for (const EditArg& edit : edits) {
      // Looked up within the loop, so an unknown id stops only what follows: with the second of
      // three edits unknown, the first stays saved and the third is never tried.
      const db::EditableField* field = db::find_editable_field(edit.field_id);
      if (field == nullptr)
        throw CommandError(fmt::format("unknown editable field: {}", edit.field_id));
      // All edits of one call share the file times read at the start.
      db::cat_save_edit(c, asset_id, *field, edit, base_mtime);
    }
  });
  // Counted after the writer is done, so it includes the edits just saved along with older ones
  // still pending.
  return pool.with_reader(
      [&](db::Connection& c) { return db::cat_pending_count_of_asset(c, asset_id); });
}

json catalog_pending_list(AppState& app, const Args& args) {
  return args.state(app.db, "pool").with_reader([](db::Connection& c) {
    json out = json::array();
    for (const db::PendingEdit& e : db::cat_pending_list(c))
      out.push_back(db::to_json(e));
    return out;
  });
}

json catalog_pending_count(AppState& app, const Args& args) {
  return args.state(app.db, "pool").with_reader([](db::Connection& c) {
    return db::to_json(db::cat_pending_counts(c));
  });
}

json catalog_discard_edits(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto ids = args.required<std::vector<int64_t>>("ids");
  // Nothing chosen means nothing discarded, answered without taking the writer.
  if (ids.empty()) return 0;
  return pool.with_writer([&](db::Connection& c) { return db::cat_discard_edits(c, ids); });
}

} // namespace

void add_edit_commands(CommandTable& table) {
  table.add("catalog_save_edits", catalog_save_edits);
  table.add("catalog_pending_list", catalog_pending_list);
  table.add("catalog_pending_count", catalog_pending_count);
  table.add("catalog_discard_edits", catalog_discard_edits);
}

} // namespace lumora::catalog_commands
