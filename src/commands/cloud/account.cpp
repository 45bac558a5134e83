/*
 * Connects the cloud account commands to the functions in cloud. Each handler takes what it needs
 * from args, the database pool included where the call uses one, and returns the result as JSON.
 * register_cloud enters them in the command table, each wrapped in answering_chain so that a
 * failure can be told with its causes.
 */
#include "cloud/account.hpp"
#include "cloud/config.hpp"

#include <string>

#include "commands/cloud/answer_chain.hpp"
#include "commands/cloud/cloud.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "lib/app_state.hpp"

namespace lumora {
namespace {

// input: {email, password}, both required texts.
json cloud_sign_in_command(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const json input = args.required<json>("input");
  if (!input.is_object()) throw args.invalid_arg("input", "expected an object");
  // Presence is checked before type because input is const: its operator[] cannot add a missing
  // key and must not be asked for one. An input of {"email": "x"} stops with "missing field
  // `password`", and {"email": 5} with "field `email` must be a string". Empty texts pass on to
  // cloud_sign_in.
  for (const char* key : {"email", "password"}) {
    if (!input.contains(key))
      throw args.invalid_arg("input", std::string("missing field `") + key + "`");
    if (!input[key].is_string())
      throw args.invalid_arg("input", std::string("field `") + key + "` must be a string");
  }
  return cloud::cloud_sign_in(pool, input["email"].get<std::string>(),
                              input["password"].get<std::string>());
}

json cloud_sign_out_command(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  // Null is answered only once this call has returned; an exception leaves through answering_chain
  // instead.
  cloud::cloud_logout_request(pool);
  return nullptr;
}

// Takes no pool, unlike the other handlers here, so it asks nothing of app.db.
json cloud_get_status_command(AppState&, const Args&) { return cloud::cloud_status(); }

json cloud_me_command(AppState& app, const Args& args) {
  return cloud::fetch_me(args.state(app.db, "pool"));
}

json cloud_list_accounts_command(AppState& app, const Args& args) {
  return cloud::cloud_list_accounts(args.state(app.db, "pool"));
}

json cloud_select_account_command(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  // The argument's key is "clientId", in the page's spelling; renaming it here would break
  // callers.
  return cloud::cloud_select_account(pool, args.required<std::string>("clientId"));
}

// The page builds image and share-link addresses itself and cannot read the
// core's configured hosts.
json cloud_service_addresses_command(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  return json{{"photo_host", cloud::photo_host_url(pool)}, {"web_base", cloud::web_base_url(pool)}};
}

} // namespace

void register_cloud(CommandTable& table) {
  table.add("cloud_sign_in", answering_chain(cloud_sign_in_command));
  table.add("cloud_sign_out", answering_chain(cloud_sign_out_command));
  table.add("cloud_get_status", answering_chain(cloud_get_status_command));
  table.add("cloud_me", answering_chain(cloud_me_command));
  table.add("cloud_list_accounts", answering_chain(cloud_list_accounts_command));
  table.add("cloud_select_account", answering_chain(cloud_select_account_command));
  table.add("cloud_service_addresses", answering_chain(cloud_service_addresses_command));
}

} // namespace lumora
