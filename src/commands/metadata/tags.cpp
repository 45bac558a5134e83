// Per-photo IPTC tags: thin commands over the table's rules.
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/metadata/metadata.hpp"
#include "core/error.hpp"
#include "db/photo_state.hpp"
#include "lib/app_state.hpp"

namespace lumora {
namespace {

// Runs the body on the writer's connection and turns failures into command errors. The result is
// built before the writer is released, so a body may use the connection up to its return but must
// not keep it. CommandError is caught first and passes unchanged; other exceptions are wrapped
// with their text. Arguments are read by the callers beforehand, so a bad one fails without taking
// the writer.
template <class F> json on_writer(AppState& app, F&& body) {
  if (!app.db) throw CommandError("the database is not open");
  try {
    auto w = app.db->writer();
    return body(w.conn());
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

// A path without tags gives an empty array, not null.
json tags_list(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  return on_writer(app, [&](db::Connection& c) {
    json out = json::array();
    for (const db::PhotoIptcTag& t : db::photo_iptc_tags_list(c, path))
      out.push_back(db::to_json(t));
    return out;
  });
}

// Answers with the tag as JSON, built from what the table's function returns, so the page need not
// list the tags again.
json tags_add_subject(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  const auto subject = args.required<std::int64_t>("subjectId");
  const auto source = args.required<std::string>("source");
  // Stays an optional on its way to the table, so "not given" remains different from false.
  const auto hide = args.optional<bool>("hideNumber");
  return on_writer(app, [&](db::Connection& c) {
    return db::to_json(db::photo_iptc_tag_add_subject(c, path, subject, source, hide));
  });
}

// The row is named by roster and code together. Roster version and hideNumber may be left out and
// are passed on as absent, without a default chosen here.
json tags_add_csv_row(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  const auto roster = args.required<std::int64_t>("rosterId");
  const auto code = args.required<std::string>("rosterCode");
  const auto source = args.required<std::string>("source");
  const auto version = args.optional<std::int64_t>("rosterVersionId");
  const auto hide = args.optional<bool>("hideNumber");
  return on_writer(app, [&](db::Connection& c) {
    return db::to_json(
        db::photo_iptc_tag_add_csv_row(c, path, roster, code, source, version, hide));
  });
}

json tags_add_common_code(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  const auto code = args.required<std::string>("code");
  const auto source = args.required<std::string>("source");
  // Handed on as plain text; it is not parsed here, so malformed JSON is not noticed at this
  // point.
  const auto frozen = args.optional<std::string>("frozenJson");
  return on_writer(app, [&](db::Connection& c) {
    return db::to_json(db::photo_iptc_tag_add_common_code(c, path, code, source, frozen));
  });
}

// Works by photo and subject, not by tag id as tags_remove does, so the caller needs no tag row to
// point at.
json tags_reject_subject(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  const auto subject = args.required<std::int64_t>("subjectId");
  return on_writer(app, [&](db::Connection& c) {
    db::photo_iptc_tag_reject_subject(c, path, subject);
    return json(nullptr);
  });
}

// The id alone picks the tag; no photo path is asked for or compared.
json tags_remove(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("id");
  return on_writer(app, [&](db::Connection& c) {
    db::photo_iptc_tag_remove(c, id);
    return json(nullptr);
  });
}

json tags_set_qualifier(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("id");
  // Leaving the qualifier out is allowed and reaches the table as an absent value, not as an empty
  // string.
  const auto qualifier = args.optional<std::string>("qualifier");
  return on_writer(app, [&](db::Connection& c) {
    db::photo_iptc_tag_set_qualifier(c, id, qualifier);
    return json(nullptr);
  });
}

// Takes the ids as one ordered list and passes it on in a single call. Neither duplicates nor ids
// missing from the list are looked for here.
json tags_set_order(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  const auto ids = args.required<std::vector<std::int64_t>>("orderedIds");
  return on_writer(app, [&](db::Connection& c) {
    db::photo_iptc_tags_set_order(c, path, ids);
    return json(nullptr);
  });
}

// Answers with the result of the table's purge, where the other removing commands answer null.
json tags_purge_for_file(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  return on_writer(
      app, [&](db::Connection& c) { return json(db::photo_iptc_tags_purge_for_file(c, path)); });
}

// All paths go to the table in one call under one hold of the writer, instead of one call per
// file.
json tags_purge_for_files(AppState& app, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("filePaths");
  return on_writer(
      app, [&](db::Connection& c) { return json(db::photo_iptc_tags_purge_for_files(c, paths)); });
}

} // namespace

// The public names carry the prefix "photo_iptc_", which the functions lack. The page calls by
// these strings, so renaming one breaks its callers without a compile error.
void register_metadata_tags(CommandTable& table) {
  table.add("photo_iptc_tags_list", tags_list);
  table.add("photo_iptc_tags_add_subject", tags_add_subject);
  table.add("photo_iptc_tags_add_csv_row", tags_add_csv_row);
  table.add("photo_iptc_tags_add_common_code", tags_add_common_code);
  table.add("photo_iptc_tags_reject_subject", tags_reject_subject);
  table.add("photo_iptc_tags_remove", tags_remove);
  table.add("photo_iptc_tags_set_qualifier", tags_set_qualifier);
  table.add("photo_iptc_tags_set_order", tags_set_order);
  table.add("photo_iptc_tags_purge_for_file", tags_purge_for_file);
  table.add("photo_iptc_tags_purge_for_files", tags_purge_for_files);
}

} // namespace lumora
