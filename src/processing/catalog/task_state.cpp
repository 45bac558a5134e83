/*
 * Turns the progress and result records of catalog tasks into JSON and sends progress to the app
 * as an event. Both emit overloads end in the same app.emit call, the one with separate arguments
 * by building a CatalogIngestProgress first.
 */
#include "processing/catalog/task_state.hpp"

#include "db/record_json.hpp"
#include "lib/app_state.hpp"

namespace lumora::processing::catalog {

using db::json_text;
using db::json_value;

json to_json(const CatalogIngestProgress& p) {
  json j = json::object();
  j["phase"] = json_text(p.phase);
  j["done"] = p.done;
  j["total"] = p.total;
  j["current"] = json_text(p.current.value_or(std::string()));
  return j;
}

void emit_catalog_ingest_progress(AppState& app, const CatalogIngestProgress& progress) {
  json payload;
  // Building the payload can throw, and progress is only informative, so a failure here drops this
  // one event and lets the running task go on.
  try {
    payload = to_json(progress);
  } catch (...) {
    return;
  }
  app.emit(kCatalogProgressEvent, payload);
}

void emit_catalog_ingest_progress(AppState& app, std::string_view phase, std::uint64_t done,
                                  std::uint64_t total, std::string_view current) {
  // The views are copied into owned strings; current is thus always present here, empty when the
  // caller gave none.
  emit_catalog_ingest_progress(
      app, CatalogIngestProgress{std::string(phase), done, total, std::string(current)});
}

json to_json(const IngestResult& r) {
  json j = json::object();
  j["root"] = json_text(r.root);
  j["volume_label"] = json_text(r.volume_label);
  j["files_seen"] = r.files_seen;
  j["groups"] = r.groups;
  j["new_assets"] = r.new_assets;
  j["existing_assets"] = r.existing_assets;
  j["instances_written"] = r.instances_written;
  j["skipped_unchanged"] = r.skipped_unchanged;
  j["cancelled"] = r.cancelled;
  j["orphans_removed"] = r.orphans_removed;
  j["pruned_missing"] = r.pruned_missing;
  j["derivative_errors"] = json_value(r.derivative_errors);
  j["hash_errors"] = json_value(r.hash_errors);
  return j;
}

} // namespace lumora::processing::catalog
