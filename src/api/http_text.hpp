#pragma once
// Texts about HTTP exchanges shared by the backend's callers: the form
// encoding of query values and the status shown in an error.
#include <string>
#include <string_view>

#include "api/client.hpp"

namespace lumora::api {

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space
// becomes "+", every other byte is percent-encoded in upper-case hex.
std::string form_urlencode(std::string_view value);

// RFC 3986 query values, as the cloud service reads them: letters, digits and
// "-._~" stay, every other byte (a space too, as "%20") is percent-encoded in
// upper-case hex.
std::string cloud_query_encode(std::string_view value);

// The standard reason phrase of a status code, or "" for one it does not know.
std::string_view standard_reason_phrase(long status);

// "404 Not Found" from the status alone, "599 <unknown status code>" for one
// without a standard phrase: how the cloud's errors name a refusal.
std::string status_with_standard_phrase(long status);

// "404 Not Found": the status line's own phrase, or the standard one when the
// server sent none (HTTP/2 has no phrase).
std::string status_text(const HttpResponse& response);

// The URL up to its query or fragment, for messages that must not repeat
// what the query carried.
std::string_view url_without_query(std::string_view url);

} // namespace lumora::api
