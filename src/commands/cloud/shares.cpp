/*
 * Serves the share link commands. Listing and deleting take a plain id, while creating reads a
 * record into CreateShareArg, which is the client's own input struct plus a parser, and passes it
 * on unchanged. List and create return the client's JSON, and delete answers null.
 */
#include <array>
#include <string_view>

#include "cloud/shares.hpp"
#include "commands/cloud/answer_chain.hpp"
#include "commands/cloud/galleries.hpp"
#include "commands/command_table.hpp"
#include "core/record.hpp"
#include "lib/app_state.hpp"

namespace lumora::cloud_commands {
namespace {

struct CreateShareArg : cloud::CreateShareInput {
  // Lists the same four members that from_arg reads, so the two have to change together.
  static constexpr std::array<std::string_view, 4> kFields = {"gallery_id", "password",
                                                              "allow_download", "expires_at"};
  static CreateShareArg from_arg(const json& v) {
    const records::Fields f(v, "CloudCreateShareInput");
    CreateShareArg in;
    in.gallery_id = f.required<std::string>("gallery_id");
    in.password = f.optional<std::string>("password");
    // There is no default here: a record that leaves the choice out is rejected, not quietly
    // opened or closed for downloads. A missing password or expiry just stays empty.
    in.allow_download = f.required<bool>("allow_download");
    in.expires_at = f.optional<std::string>("expires_at");
    return in;
  }
};

json cloud_list_shares(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  return cloud::list_shares(pool, args.required<std::string>("galleryId"));
}

json cloud_create_share(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto in = records::required_record<CreateShareArg>(args, "input");
  return cloud::create_share(pool, in);
}

json cloud_delete_share(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  cloud::delete_share(pool, args.required<std::string>("shareId"));
  return nullptr;
}

} // namespace

void add_share_commands(CommandTable& table) {
  table.add("cloud_list_shares", answering_chain(cloud_list_shares));
  table.add("cloud_create_share", answering_chain(cloud_create_share));
  table.add("cloud_delete_share", answering_chain(cloud_delete_share));
}

} // namespace lumora::cloud_commands
