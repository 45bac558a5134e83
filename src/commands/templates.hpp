#pragma once
// The stamp template commands: each level's own set (job, organization,
// application default) read and written, the set in force by the cascade, the
// token catalogue and the validator. Writes store a set as given; validating
// is the editor's step before it saves.
#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

json templates_get_job(AppState& app, const Args& args);
json templates_set_job(AppState& app, const Args& args);
json templates_get_org(AppState& app, const Args& args);
json templates_set_org(AppState& app, const Args& args);
json templates_app_default(AppState& app, const Args& args);
json templates_set_app_default(AppState& app, const Args& args);
json templates_effective_for_job(AppState& app, const Args& args);
json templates_effective_for_org(AppState& app, const Args& args);
json templates_token_catalog(AppState& app, const Args& args);
json templates_validate(AppState& app, const Args& args);

void register_templates(CommandTable& table);

} // namespace lumora
