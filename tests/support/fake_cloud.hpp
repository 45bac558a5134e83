#pragma once
// A stand-in for the cloud service, its sign-in service and its photo host on
// one 127.0.0.1 origin, for the cloud client's tests and the window runs.
// Requests are routed by method and path (the target without its query);
// each route answers with a scripted answer (status, body, delay, hang) or a
// handler. A route of the sign-in flow can be replaced to script a failure.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_server.hpp"

namespace lumora::testing {

HttpAnswer json_reply(int status, std::string body);

class FakeCloud {
public:
  using Handler = std::function<HttpAnswer(const HttpRequestSeen&)>;

  FakeCloud();
  std::string base_url() const { return server_.base_url(); }
  int port() const { return server_.port(); }

  // Replaces the route of method and path.
  void route(const std::string& method, const std::string& path, Handler handler);
  void route(const std::string& method, const std::string& path, HttpAnswer answer);
  // Answers every path under prefix that has no route of its own (the
  // longest prefix wins): the photo host's pictures at any size.
  void route_prefix(const std::string& method, const std::string& prefix, Handler handler);
  // While set, every request gets this answer in place of its route's: an
  // outage of the whole service, switched on and off while a test runs.
  void set_outage(std::optional<HttpAnswer> answer);

  std::vector<HttpRequestSeen> requests() const { return server_.requests(); }
  // The requests of one route, in arrival order.
  std::vector<HttpRequestSeen> requests_to(std::string_view method, std::string_view path) const;
  int in_flight() const { return server_.in_flight(); }
  void forget_bodies() { server_.forget_bodies(); }

private:
  HttpAnswer dispatch(const HttpRequestSeen& request);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::map<std::pair<std::string, std::string>, Handler> prefixes_;
  std::optional<HttpAnswer> outage_;
  LoopbackHttpServer server_;
};

// One account of a login.
struct FakeAccount {
  std::string client_id;
  std::string client_name;
  std::string role = "admin";
  std::string role_name = "Admin";
};

struct FakeLogin {
  std::string email = "ana@example.com";
  std::string password = "pw";
  std::string user_id = "user-1";
  std::string display_name = "Ana Ruiz";
  std::vector<FakeAccount> accounts{{"client-1", "Harbour Sports"}};
  std::int64_t expires_in = 3600;
};

// The sign-in service (password grant, refresh, logout) and the account
// endpoints (/api/auth/me, /accounts, /select-account) for one login, with
// its tokens kept as a real service keeps them: a refresh token is good once,
// an access token until the next pair is issued.
class FakeCloudAccount {
public:
  FakeCloudAccount(FakeCloud& cloud, FakeLogin login);

  // The pair the service issued last, and how many refreshes it served.
  std::string access_token() const;
  std::string refresh_token() const;
  int refreshes() const;
  std::optional<std::string> selected() const;
  // Issues expires_in on the next grants.
  void set_expires_in(std::int64_t seconds);
  // Holds each refresh answer this long (a slow sign-in service).
  void set_refresh_delay(std::chrono::milliseconds delay);

private:
  struct State;
  std::shared_ptr<State> state_;
};

// The gallery, folder and photo endpoints over one account's galleries,
// folders and photos kept in memory, answered only to the account's current
// access token. Records are kept as given (any keys); a created gallery or
// folder gets the next id "g-N" / "f-N". A test replaces a route (through
// FakeCloud::route) to script a refusal or a malformed reply.
class FakeCloudGalleries {
public:
  FakeCloudGalleries(FakeCloud& cloud, const FakeCloudAccount& account);

  // Each record must hold its id (gallery_id, folder_id, photo_id).
  void add_gallery(const std::string& record_json);
  void add_folder(const std::string& record_json);
  void add_photo(const std::string& gallery_id, const std::string& record_json);
  // Members put beside `folders` in the folder listing (the rights lists).
  void set_folder_rights(const std::string& object_json);

  // The records as the service holds them now, as JSON text; nullopt when gone.
  std::optional<std::string> gallery(const std::string& gallery_id) const;
  std::optional<std::string> photo(const std::string& photo_id) const;
  std::vector<std::string> gallery_ids() const;
  std::vector<std::string> photo_ids(const std::string& gallery_id) const;

  struct State; // what the routes share; defined beside them

private:
  std::shared_ptr<State> state_;
};

// The team side of the cloud service: the team list, each team's people and
// their headshot pictures (served from the same origin as the photo host).
struct FakeTeamPerson {
  std::string person_id;
  std::string name;
  std::optional<std::string> jersey_number;
  std::optional<std::string> position;
  std::optional<std::string> headshot_url; // a path on the fake origin, or any text
};

class FakeCloudTeams {
public:
  explicit FakeCloudTeams(FakeCloud& cloud);

  // The reply of the team list, as sent.
  void set_categories_body(std::string body);
  // The people of one cloud team; a team without people answers [].
  void set_people(const std::string& subcategory_id, std::vector<FakeTeamPerson> people);
  // Replaces the answer of one team's people (a failure, a malformed list).
  void set_people_answer(const std::string& subcategory_id, HttpAnswer answer);
  // The bytes served at path.
  void set_picture(const std::string& path, std::string bytes);
  // Held before each people answer is sent (a slow service).
  void set_people_delay(std::chrono::milliseconds delay);
  // Called as a people request arrives, before it is answered.
  void on_people_request(std::function<void()> hook);

private:
  struct State;
  FakeCloud& cloud_;
  std::shared_ptr<State> state_;
};

// Share links, face matches with the tags made by hand, and the people of
// each gallery, kept in memory and answered only to the account's current
// access token. A created link gets the next id "s-N" and token "tok-N"; the
// link's password comes back in `password_plain` only when the list asks
// for it. A test replaces a route to script a refusal or a malformed reply.
class FakeCloudReview {
public:
  FakeCloudReview(FakeCloud& cloud, const FakeCloudAccount& account);

  // The gallery's links as the service holds them now, as JSON texts.
  std::vector<std::string> shares(const std::string& gallery_id) const;
  // A match of the gallery; the record must hold match_id (any other keys).
  void add_match(const std::string& gallery_id, const std::string& record_json);
  // The match as the service holds it now; nullopt when there is none.
  std::optional<std::string> match(const std::string& match_id) const;
  // The reply body of the gallery's people; a gallery without one answers [].
  void set_gallery_roster(const std::string& gallery_id, std::string body);

  struct State; // what the routes share; defined beside them

private:
  std::shared_ptr<State> state_;
};

// The transfer side of the cloud service for one gallery: upload addresses
// (PUT on this origin, refused when they carry credentials), the finalize
// that adds the received files to the gallery listing as the service records
// them (original_filename, upload_size, a photo_url under "galleries/"), and
// signed download addresses for
// the gallery's files. Any PUT or file answer can be scripted per file name.
struct FakeUpload {
  std::string filename;
  std::string content_type;
  std::string bytes; // empty once bodies are forgotten
  std::uint64_t size = 0;
};

class FakeCloudTransfers {
public:
  FakeCloudTransfers(FakeCloud& cloud, const FakeCloudAccount& account,
                     FakeCloudGalleries& galleries, std::string gallery_id);

  // The next PUTs of this file name get these answers in turn (a 503, a hang),
  // then the usual 200.
  void script_put(const std::string& filename, std::vector<HttpAnswer> answers);
  // Called as each PUT arrives, before it is answered.
  void on_put(std::function<void(const std::string& filename)> hook);
  // Replaces every finalize answer (a hang, a reply of other counts); the
  // files are still added to the listing when the status is 200.
  void set_finalize_answer(std::optional<HttpAnswer> answer);
  void on_finalize(std::function<void()> hook);

  // A gallery photo with its file, served at a signed address.
  void add_file(const std::string& photo_id, const std::string& filename, std::string bytes);
  // The file answer of one photo (a 404, say).
  void set_file_answer(const std::string& photo_id, HttpAnswer answer);
  // Keeps only the sizes of received files.
  void forget_bodies();

  // PUTs answered 200, in arrival order.
  std::vector<FakeUpload> uploads() const;
  // The finalize bodies received, as JSON texts.
  std::vector<std::string> finalize_bodies() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace lumora::testing
