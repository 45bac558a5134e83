#include "cloud/progress.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "lib/app_state.hpp"

namespace lumora::cloud {

json transfer_progress_json(const TransferProgress& p) {
  json out = json::object();
  out["kind"] = p.kind;
  out["done"] = p.done;
  out["total"] = p.total;
  out["failed"] = p.failed;
  out["filename"] = p.filename;
  if (p.run_id) out["run_id"] = *p.run_id;
  if (p.note) out["note"] = *p.note;
  return out;
}

bool event_name_allowed(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void emit_transfer_progress(AppState& app, std::string_view event, TransferProgress progress) {
  if (!event_name_allowed(event)) throw CommandError(fmt::format("invalid event name `{}`", event));
  app.emit(event, transfer_progress_json(progress));
}

} // namespace lumora::cloud
