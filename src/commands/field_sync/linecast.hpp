#pragma once
// The roster feed's leagues and teams, relayed to the phone, which cannot reach
// the backend itself. The feed client blocks the worker until it answers; its
// own limits (10 s to connect, 120 s in all) bound the wait.
#include <functional>
#include <optional>
#include <string>

#include "commands/field_sync/reply.hpp"
#include "db/pool.hpp"

namespace lumora::field_sync {

// The application's end: a relay still waiting on the feed is dropped, since
// the end waits for the worker.
using RelayStop = std::function<bool()>;

// GET /field/linecast/leagues: 200 {"leagues": [{"value","label"}...]}, 502 on a feed failure.
catalog_sync::FieldReply field_linecast_leagues(db::DbPool& pool, RelayStop stop = {});
// GET /field/linecast/teams?league=: 400 for a blank league; the league goes to
// the feed as received, untrimmed.
catalog_sync::FieldReply field_linecast_teams(db::DbPool& pool,
                                              const std::optional<std::string>& league,
                                              RelayStop stop = {});

} // namespace lumora::field_sync
