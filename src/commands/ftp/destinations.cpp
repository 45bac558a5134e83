/*
 * Turns JSON arguments into FTP destination rows and keeps the matching passwords in the secrets
 * store. Create and update decode their input into the same DestinationInput, pass it through
 * normalise and hand the result to the database layer. The password commands touch two places: the
 * secret itself and a mark on the row that says one is present. They change the secret first and
 * the mark second, so a store that throws leaves the mark as it was. Handlers keep no state of
 * their own; they work on the pool in AppState, and register_destinations puts them in the command
 * table.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/ftp/ftp.hpp"
#include "commands/record_list.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "db/delivery.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "processing/transfer/sharpen.hpp"
#include "secrets/secrets.hpp"

namespace lumora::ftp {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::ftp";

// The fields both inputs share, in declaration order after the update's id.
#define LUMORA_DESTINATION_FIELDS                                                                  \
  "name", "host", "port", "username", "remote_path", "max_long_edge", "dont_enlarge",              \
      "jpeg_quality", "max_file_size_kb", "embed_metadata", "secure", "transport", "sort_index",   \
      "watermark_preset_id", "sharpen", "filename_pattern", "watch_folder", "filename_seq_start",  \
      "filename_seq_mode", "local_copy_dir", "local_copy_dated", "parallel_uploads"

// What the two inputs decode to, before normalisation.
struct DestinationInput {
  // Both from_arg functions assign every field of this struct, so the initial values below don't
  // reach a decoded input. A new default has to be changed in from_arg or read_defaulted as well,
  // or it has no effect there.
  std::string name;
  std::string host;
  std::int64_t port = 21;
  std::string username;
  std::string remote_path = "/";
  std::int64_t max_long_edge = 0;
  bool dont_enlarge = true;
  std::int64_t jpeg_quality = 85;
  std::int64_t max_file_size_kb = 0;
  bool embed_metadata = true;
  bool secure = false;
  std::string transport = db::default_transport_ftp();
  std::int64_t sort_index = 0;
  std::optional<std::int64_t> watermark_preset_id;
  std::string sharpen = db::default_sharpen_off();
  std::string filename_pattern;
  std::string watch_folder;
  std::int64_t filename_seq_start = 1;
  std::string filename_seq_mode = db::default_seq_mode_manual();
  // The last three fields stay unset when the input leaves them out. normalise passes that on
  // instead of filling in a default, so "not given" remains distinct from a given value such as
  // false or 1.
  std::optional<std::string> local_copy_dir;
  std::optional<bool> local_copy_dated;
  std::optional<std::int64_t> parallel_uploads;
};

// The fields that default the same way in both inputs.
void read_defaulted(const records::Fields& f, DestinationInput& d) {
  // An update uses these fallbacks too: leaving out "dont_enlarge" sends true on to the database
  // call, not the value the row holds now. A caller that edits one setting must therefore send the
  // others along with it.
  d.dont_enlarge = f.optional<bool>("dont_enlarge").value_or(true);
  d.max_file_size_kb = f.optional<std::int64_t>("max_file_size_kb").value_or(0);
  d.secure = f.optional<bool>("secure").value_or(false);
  d.transport = f.optional<std::string>("transport").value_or(db::default_transport_ftp());
  d.watermark_preset_id = f.optional<std::int64_t>("watermark_preset_id");
  d.sharpen = f.optional<std::string>("sharpen").value_or(db::default_sharpen_off());
  d.filename_pattern = f.optional<std::string>("filename_pattern").value_or("");
  d.watch_folder = f.optional<std::string>("watch_folder").value_or("");
  d.filename_seq_start = f.optional<std::int64_t>("filename_seq_start").value_or(1);
  d.filename_seq_mode =
      f.optional<std::string>("filename_seq_mode").value_or(db::default_seq_mode_manual());
  d.local_copy_dir = f.optional<std::string>("local_copy_dir");
  d.local_copy_dated = f.optional<bool>("local_copy_dated");
  d.parallel_uploads = f.optional<std::int64_t>("parallel_uploads");
}

// The input of create: just the name and host must be given, and the rest falls back to a default
// or stays unset.
struct NewFtpDestination {
  DestinationInput d;

  // The size must follow the macro's list. With more names than 22 the array doesn't compile, but
  // with fewer it compiles and ends in empty names.
  static constexpr std::array<std::string_view, 22> kFields = {LUMORA_DESTINATION_FIELDS};
  static NewFtpDestination from_arg(const json& v) {
    records::Fields f(v, "NewFtpDestination");
    NewFtpDestination out;
    DestinationInput& d = out.d;
    d.name = f.required<std::string>("name");
    d.host = f.required<std::string>("host");
    d.port = f.optional<std::int64_t>("port").value_or(21);
    d.username = f.optional<std::string>("username").value_or("");
    d.remote_path = f.optional<std::string>("remote_path").value_or("/");
    d.max_long_edge = f.optional<std::int64_t>("max_long_edge").value_or(0);
    d.jpeg_quality = f.optional<std::int64_t>("jpeg_quality").value_or(85);
    d.embed_metadata = f.optional<bool>("embed_metadata").value_or(true);
    d.sort_index = f.optional<std::int64_t>("sort_index").value_or(0);
    // Fills the 13 fields not read above; together with those 9 it makes the 22 names in kFields.
    read_defaulted(f, d);
    return out;
  }
};

// The input of update. The nine fields that from_arg reads itself are required here, along with
// the id, while create gives seven of them a default.
struct UpdateFtpDestination {
  std::int64_t id = 0;
  DestinationInput d;

  // One entry more than in NewFtpDestination, for the id in front of the shared names.
  static constexpr std::array<std::string_view, 23> kFields = {"id", LUMORA_DESTINATION_FIELDS};
  static UpdateFtpDestination from_arg(const json& v) {
    records::Fields f(v, "UpdateFtpDestination");
    UpdateFtpDestination out;
    out.id = f.required<std::int64_t>("id");
    DestinationInput& d = out.d;
    d.name = f.required<std::string>("name");
    d.host = f.required<std::string>("host");
    d.port = f.required<std::int64_t>("port");
    d.username = f.required<std::string>("username");
    d.remote_path = f.required<std::string>("remote_path");
    d.max_long_edge = f.required<std::int64_t>("max_long_edge");
    d.jpeg_quality = f.required<std::int64_t>("jpeg_quality");
    d.embed_metadata = f.required<bool>("embed_metadata");
    d.sort_index = f.required<std::int64_t>("sort_index");
    read_defaulted(f, d);
    return out;
  }
};

#undef LUMORA_DESTINATION_FIELDS

// Returns a string of its own, so the result stays valid after the argument is gone.
std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

// The one way from decoded input to a row to write, used by create and update alike, so both store
// the same form. Port, long edge, JPEG quality and file size pass through unbounded; the send
// command limits those when it builds its settings. The remote path is copied untrimmed.
db::FtpDestinationWrite normalise(const DestinationInput& in) {
  db::FtpDestinationWrite out;
  out.name = trimmed(in.name);
  out.host = trimmed(in.host);
  out.port = in.port;
  out.username = trimmed(in.username);
  out.remote_path = in.remote_path;
  out.max_long_edge = in.max_long_edge;
  out.jpeg_quality = in.jpeg_quality;
  out.embed_metadata = in.embed_metadata;
  out.sort_index = in.sort_index;
  out.watermark_preset_id = in.watermark_preset_id;
  out.transport = db::ftp_transport_normalise(in.transport, in.secure);
  // Derived from the normalised transport, not copied from the input, so the two stored values
  // agree: "ftps" gives true and every other transport gives false, whatever the input's secure
  // flag said.
  out.secure = out.transport == "ftps";
  out.dont_enlarge = in.dont_enlarge;
  out.max_file_size_kb = in.max_file_size_kb;
  // Parsing to a level and writing that level's name back stores one spelling per level. A name
  // that doesn't parse becomes level 0 and isn't refused.
  auto level = processing::transfer::sharpen_level_parse(in.sharpen);
  out.sharpen = std::string(processing::transfer::sharpen_level_name(level.value_or(0)));
  out.filename_pattern = trimmed(in.filename_pattern);
  out.watch_folder = trimmed(in.watch_folder);
  // A negative start becomes 0, so -5 is stored as 0 while 12 stays 12.
  out.filename_seq_start = std::max<std::int64_t>(in.filename_seq_start, 0);
  // Every text other than "continue" ends as "manual". The comparison is exact after trimming: "
  // continue " is accepted, but "Continue" becomes "manual".
  out.filename_seq_mode = trimmed(in.filename_seq_mode) == "continue" ? "continue" : "manual";
  // An unset folder stays unset, and one that is blank after trimming is kept as an empty text.
  // The folder check runs on the trimmed text and is skipped for both of those.
  if (in.local_copy_dir) out.local_copy_dir = trimmed(*in.local_copy_dir);
  if (out.local_copy_dir && !out.local_copy_dir->empty())
    require_page_target(*out.local_copy_dir, PageTarget::Folder);
  out.local_copy_dated = in.local_copy_dated;
  // A given count is forced into 1 to 8: 0 becomes 1, 20 becomes 8 and 3 stays. An unset one is
  // left unset.
  if (in.parallel_uploads)
    out.parallel_uploads = std::clamp<std::int64_t>(*in.parallel_uploads, 1, 8);
  return out;
}

// A use of the secrets store. Its own failures are worded for the person
// already; a store that was never opened is not.
template <class F> void with_secrets(F&& use) {
  // NotInitialised is the one exception reworded here; others pass through unchanged to the
  // caller.
  try {
    use();
  } catch (const secrets::NotInitialised&) {
    throw CommandError("The saved-logins store is not open, so FTP passwords can't be changed "
                       "right now. Restart the app and try again.");
  }
}

json ftp_destinations_list(AppState& app, const Args& args) {
  return list_json(db::load_ftp_destinations(args.state(app.db, "pool")));
}

// An id without a row is answered with JSON null, not with an error.
json ftp_destinations_get(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("id");
  auto d = db::ftp_destination_by_id(args.state(app.db, "pool"), id);
  return d ? db::to_json(*d) : json(nullptr);
}

// Decoding and normalising can both throw, and they finish before the insert starts, so a refused
// input adds no row.
json ftp_destinations_create(AppState& app, const Args& args) {
  auto input = records::required_record<NewFtpDestination>(args, "input");
  return db::ftp_destination_insert(args.state(app.db, "pool"), normalise(input.d));
}

json ftp_destinations_update(AppState& app, const Args& args) {
  auto input = records::required_record<UpdateFtpDestination>(args, "input");
  db::ftp_destination_update(args.state(app.db, "pool"), input.id, normalise(input.d));
  return nullptr;
}

json ftp_destinations_delete(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("id");
  auto& pool = args.state(app.db, "pool");
  // The password goes before the row. If clearing it fails, the failure is logged and the row is
  // deleted all the same, so a closed secrets store can't keep a destination from being removed.
  try {
    with_secrets([&] { secrets::ftp_password_delete(id); });
  } catch (const std::exception& e) {
    log::warn(kTarget, "clearing secrets for ftp destination {}: {}", id, error_chain_text(e));
  }
  db::ftp_destination_delete(pool, id);
  return nullptr;
}

// Works in a fixed order: refuse an empty password, make sure the row exists, store the secret,
// then mark the row.
json ftp_destinations_set_password(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("id");
  const auto password = args.required<std::string>("password");
  if (password.empty()) throw CommandError("password is empty");
  auto& pool = args.state(app.db, "pool");
  // A secret stored for an id without a row would be handed to whichever
  // destination later gets that id.
  if (!db::ftp_destination_by_id(pool, id))
    throw CommandError(fmt::format("Destination {} not found", id));
  // The key is built from the row id, so destination 7 has its password under "ftp/7". The mark
  // below is set after this succeeds; a throw here leaves the row unchanged.
  with_secrets([&] { secrets::secret_set(fmt::format("ftp/{}", id), password); });
  db::ftp_destination_set_password_present(pool, id, true);
  return nullptr;
}

// Unlike delete, this lets a failure of the secrets store reach the caller. The row then keeps
// saying that a password is present, since the mark is cleared after the secret is.
json ftp_destinations_clear_password(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("id");
  with_secrets([&] { secrets::ftp_password_delete(id); });
  db::ftp_destination_set_password_present(args.state(app.db, "pool"), id, false);
  return nullptr;
}

} // namespace

void register_destinations(CommandTable& table) {
  table.add("ftp_destinations_list", ftp_destinations_list);
  table.add("ftp_destinations_get", ftp_destinations_get);
  table.add("ftp_destinations_create", ftp_destinations_create);
  table.add("ftp_destinations_update", ftp_destinations_update);
  table.add("ftp_destinations_delete", ftp_destinations_delete);
  table.add("ftp_destinations_set_password", ftp_destinations_set_password);
  table.add("ftp_destinations_clear_password", ftp_destinations_clear_password);
}

} // namespace lumora::ftp
