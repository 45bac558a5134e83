// What the send log says about photos now: delivered and failed marks, their
// reset, and rebuilding a past send's files on disk.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/ftp/ftp.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "db/delivery.hpp"
#include "exif/exiftool_program.hpp"
#include "ftp/delivery_state.hpp"
#include "ftp/rerender.hpp"
#include "ftp/send_records.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"

namespace lumora::ftp {
namespace {

// Runs the step and turns its failures into a CommandError with the text of the whole error chain.
// A CommandError is caught first and passed on as it is, so wording already meant for the page is
// not wrapped again. The result type is that of the step, which lets one helper serve the
// different answers below.
template <class F> auto errors_as_text(F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw CommandError(error_chain_text(e));
  }
}

json ftp_delivery_state(AppState& app, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("paths");
  db::DbPool& pool = args.state(app.db, "pool");
  return blocking_step("ftp delivery-state task join", [&] {
    // Only the computing step is guarded by errors_as_text; the conversion to JSON happens outside
    // it.
    return to_json(errors_as_text([&] { return delivery_state_compute(pool, paths); }));
  });
}

json ftp_sent_status(AppState& app, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("paths");
  db::DbPool& pool = args.state(app.db, "pool");
  return blocking_step("ftp sent-status task join", [&] {
    // The same computation as in ftp_delivery_state, answered in another JSON form, so the two
    // commands cannot disagree about how a photo's state is found.
    return sent_to_json(errors_as_text([&] { return delivery_state_compute(pool, paths); }));
  });
}

json ftp_marks_reset(AppState& app, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("paths");
  db::DbPool& pool = args.state(app.db, "pool");
  return blocking_step("ftp mark-reset task join", [&] {
    // The value marks_reset_apply answers is handed to the page as JSON without further shaping.
    return json(errors_as_text([&] { return marks_reset_apply(pool, paths); }));
  });
}

json ftp_send_rerender(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("sendId");
  const auto out_dir = args.required<std::string>("outDir");
  // Checked before the send is loaded, so a refused folder ends the command before any database
  // work.
  require_page_target(out_dir, PageTarget::Folder);
  db::DbPool& pool = args.state(app.db, "pool");
  std::optional<db::FtpSend> send;
  try {
    send = db::ftp_send_by_id(pool, id);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  if (!send) throw CommandError(fmt::format("send {} not found", id));
  SendRecipe recipe;
  // Parsed in its own step so that a send whose stored recipe cannot be read gets a different
  // message from a send that does not exist.
  try {
    recipe = send_recipe_from_json(send->recipe_json);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("this send's recipe could not be read: {}", e.what()));
  }
  const auto exiftool = exif::exiftool_path();
  // Only the rendering runs as the blocking step; the send and its recipe are already loaded and
  // checked by then.
  return blocking_step("re-render task join", [&] {
    return to_json(errors_as_text([&] { return rerender_files(recipe, exiftool, out_dir); }));
  });
}

} // namespace

void register_delivery_state(CommandTable& table) {
  table.add("ftp_delivery_state", ftp_delivery_state);
  table.add("ftp_sent_status", ftp_sent_status);
  table.add("ftp_marks_reset", ftp_marks_reset);
  table.add("ftp_send_rerender", ftp_send_rerender);
}

} // namespace lumora::ftp
