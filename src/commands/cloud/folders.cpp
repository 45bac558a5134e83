/*
 * Lists and creates cloud folders by passing the pool, and for a new folder the converted input,
 * to the functions in cloud; add_folder_commands enters both commands, wrapped in answering_chain.
 */
#include "cloud/galleries.hpp"
#include "commands/cloud/answer_chain.hpp"
#include "commands/cloud/galleries.hpp"
#include "commands/cloud/input.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"

namespace lumora::cloud_commands {
namespace {

json cloud_list_folders(AppState& app, const Args& args) {
  return cloud::list_folders(args.state(app.db, "pool"));
}

json cloud_create_folder(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  // Converted in full before the call, so an input that fails conversion never reaches
  // create_folder.
  const auto in = args.required<CreateFolderArg>("input");
  return cloud::create_folder(pool, in);
}

} // namespace

void add_folder_commands(CommandTable& table) {
  table.add("cloud_list_folders", answering_chain(cloud_list_folders));
  table.add("cloud_create_folder", answering_chain(cloud_create_folder));
}

} // namespace lumora::cloud_commands
