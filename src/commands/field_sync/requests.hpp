#pragma once
// The phone's requests that read or change desktop state: the FTP filename
// sequence it reserves, the roster builds it queues for the front end and
// their status, and one roster's layout for a refresh. Each answers a status
// and a JSON body for the router to send.
#include <chrono>
#include <functional>
#include <string_view>

#include "commands/catalog_sync/router.hpp"
#include "db/pool.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::field_sync {

using catalog_sync::FieldReply;

inline constexpr std::string_view kRosterRequestsKey = "field_roster_requests";
inline constexpr std::size_t kRosterRequestsKept = 20;

// POST /field/seq: raises a 'continue' destination's start to the phone's next
// number and answers the start in force, in one writer hold.
FieldReply reserve_ftp_sequence(db::DbPool& pool, std::string_view body);

// POST /field/roster/create: cleans the request, queues it under the writer
// and tells the front end with "field-roster-request".
FieldReply create_field_roster_request(AppState& app, std::string_view body);
// /field/roster/request?id=: the queued entry as stored.
FieldReply field_roster_request_status(db::DbPool& pool, std::string_view target);

// /field/roster/settings?id=: one roster's layout in the shape of a request's input.
FieldReply field_roster_settings(db::DbPool& pool, std::string_view target);

namespace testing {
// Called on the held writer after the queue was read and before it is
// written back; lets a test put other writers in line behind a create.
void set_roster_queue_hook(std::function<void()> hook);
// Stands in for the clock the request ids and times are taken from; empty: the system's.
void set_roster_request_clock(std::function<std::chrono::system_clock::time_point()> clock);
} // namespace testing

} // namespace lumora::field_sync
