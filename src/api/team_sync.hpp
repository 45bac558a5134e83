#pragma once
// The hosted team-sharing function: one POST per publish or bundle request,
// sent with this machine's team credential, answered as the body's text.
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::api {

// The hosted service's base URL (team sharing here, the sign-in service's
// auth base too): the setting when set, else the default. Not a seeded key.
inline constexpr std::string_view kHostedBaseSetting = "hosted_base_url";
inline constexpr std::string_view kDefaultHostedBase = "https://hosted.lumora.example";
inline constexpr std::string_view kTeamSyncPath = "/functions/v1/local-team-sync";
inline constexpr std::string_view kTeamSyncUserAgent = kProductUserAgent;

// The base, normalised; throws CommandError when it is neither https nor
// http to this machine, since the credential goes with every request.
std::string hosted_base_url(db::DbPool& pool);

// POSTs request (the credential added as "device_token") and answers the body
// of a 2xx answer. Throws CommandError with the function's own "error" text,
// or "Team sync failed ({status})", or the transport failure.
std::string team_sync_post(db::DbPool& pool, json request, const std::string& credential);

} // namespace lumora::api
