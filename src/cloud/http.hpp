#pragma once
// Every authenticated request to the cloud service: the access token of the
// stored session (refreshed when due), a client built anew per request from
// one of two fixed profiles, and one reading of the reply. The sign-in
// service's own calls use the profiles but not these functions.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::cloud {

inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kStandardTimeout{30};
inline constexpr std::chrono::seconds kTransferTimeout{600};

// Throw ChainedError("building HTTP client") / ("building transfer HTTP
// client") when libcurl cannot start.
api::HttpClient standard_client();
api::HttpClient transfer_client();
// The transfer profile with other limits (the transfer runs' tests).
api::HttpClient transfer_client(std::chrono::milliseconds timeout,
                                std::chrono::milliseconds connect);

// A reply whose status lies outside 200..299; what() is its message alone.
class ApiError : public ChainedError {
public:
  ApiError(std::uint16_t status, const std::string& message)
      : ChainedError(message), status_(status) {}
  std::uint16_t status() const noexcept { return status_; }

private:
  std::uint16_t status_;
};

// The reply's JSON value, or ChainedError "parsing {path} response" / ApiError.
json cloud_send_json(const api::HttpResponse& reply, std::string_view path);
// The same reading, answering the reply's text (valid UTF-8, known to be
// JSON) for the strict record readers, which need repeated keys and places.
std::string cloud_send_text(const api::HttpResponse& reply, std::string_view path);

json cloud_get_json(db::DbPool& pool, std::string_view base, std::string_view path);
json cloud_post_json(db::DbPool& pool, std::string_view base, std::string_view path,
                     const json& body);
json cloud_put_json(db::DbPool& pool, std::string_view base, std::string_view path,
                    const json& body);
json cloud_delete(db::DbPool& pool, std::string_view base, std::string_view path);
// The same requests, dropped as soon as stop() answers true (the failure is
// then "calling {path}" over an HttpSendError of kind Stopped).
json cloud_get_json(db::DbPool& pool, std::string_view base, std::string_view path,
                    const std::function<bool()>& stop);
json cloud_post_json(db::DbPool& pool, std::string_view base, std::string_view path,
                     const json& body, const std::function<bool()>& stop);
// cloud_get_json, cloud_post_json and cloud_put_json as the reply's text.
std::string cloud_get_text(db::DbPool& pool, std::string_view base, std::string_view path);
std::string cloud_post_text(db::DbPool& pool, std::string_view base, std::string_view path,
                            const json& body);
std::string cloud_put_text(db::DbPool& pool, std::string_view base, std::string_view path,
                           const json& body);

inline constexpr std::string_view kInvalidId = "Invalid gallery id";
// Not empty, and only ASCII letters, digits and "-"; else throws
// CommandError(kInvalidId). Every id from the page passes it before a URL.
void cloud_id_check(std::string_view id);
bool cloud_id_valid(std::string_view id);

// "Cloud request", with the task's own failure as its cause.
ChainedError cloud_request_error(const std::exception& cause);

} // namespace lumora::cloud
