/*
 * Answers the application's cloud calls in tests from a table of handlers chosen by method and
 * path. FakeCloud routes the requests; the account, gallery, team, review and transfer classes
 * register handlers that share a State with the object the test holds. The account comes first,
 * because the gallery, review and transfer handlers check the bearer token against it, and
 * transfers also put their photos into the galleries. Handlers run without the router's lock, so
 * they can add routes while they answer. Where locks nest, a State's mutex is taken first and the
 * router's second.
 */
#include "fake_cloud.hpp"

#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumora::testing {
namespace {

using nlohmann::json;

// Without a '?' find gives npos and the whole target is kept; "/api/galleries?limit=5" becomes
// "/api/galleries".
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// "Bearer access-1" gives "access-1". A missing header and another scheme both give nullopt, which
// compares unequal to any token.
std::optional<std::string> bearer(const HttpRequestSeen& r) {
  auto auth = r.header("Authorization");
  if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
  return auth->substr(7);
}

} // namespace

// The body goes in as given and is not checked, so a test can also answer with text that does not
// parse.
HttpAnswer json_reply(int status, std::string body) {
  HttpAnswer a;
  a.status = status;
  a.reason = "";
  a.headers = {{"Content-Type", "application/json"}};
  a.body = std::move(body);
  return a;
}

// The server's callback captures this, so the object has to stay at one address while the server
// can call it.
FakeCloud::FakeCloud() : server_([this](const HttpRequestSeen& r) { return dispatch(r); }) {}

// A second call with the same method and path replaces the handler;
// FakeCloudTeams::set_categories_body relies on that.
void FakeCloud::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}] = std::move(handler);
}

// The handler keeps its own copy of the answer and hands out a fresh copy for each request.
void FakeCloud::route(const std::string& method, const std::string& path, HttpAnswer answer) {
  route(method, path, [answer](const HttpRequestSeen&) { return answer; });
}

void FakeCloud::route_prefix(const std::string& method, const std::string& prefix,
                             Handler handler) {
  std::lock_guard lock(mutex_);
  prefixes_[{method, prefix}] = std::move(handler);
}

// While an answer is set it goes before every route, known or not; nullopt brings the routes back.
void FakeCloud::set_outage(std::optional<HttpAnswer> answer) {
  std::lock_guard lock(mutex_);
  outage_ = std::move(answer);
}

std::vector<HttpRequestSeen> FakeCloud::requests_to(std::string_view method,
                                                    std::string_view path) const {
  std::vector<HttpRequestSeen> out;
  // Paths are compared without the query, so a call to "/api/galleries?limit=5" counts as one to
  // "/api/galleries".
  for (auto& r : server_.requests())
    if (r.method == method && path_of(r.target) == path) out.push_back(r);
  return out;
}

// Looks for an outage first, then an exact route, then the longest matching prefix, and answers
// 404 if none fits. The handler is copied under the lock and called after it is released: handlers
// call route(), which takes the same mutex, and one slow handler must not block other requests.
HttpAnswer FakeCloud::dispatch(const HttpRequestSeen& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (outage_) return *outage_;
    const std::string path = path_of(request.target);
    auto it = routes_.find({request.method, path});
    if (it != routes_.end()) {
      handler = it->second;
    } else {
      // With the prefixes "/files/" (7 characters) and "/files/a/" (9), the path "/files/a/1" goes
      // to the second, whatever order the map yields them in. A prefix of length 0 is not chosen,
      // since it does not exceed the starting value.
      std::size_t longest = 0;
      for (const auto& [key, h] : prefixes_)
        if (key.first == request.method && path.starts_with(key.second) &&
            key.second.size() > longest) {
          longest = key.second.size();
          handler = h;
        }
    }
  }
  if (!handler) return json_reply(404, R"({"message":"no such route"})");
  return handler(request);
}

// The one session of the fake login, shared by the route handlers and the FakeCloudAccount object.
// Everything in it is read and written under mutex.
struct FakeCloudAccount::State {
  mutable std::mutex mutex;
  FakeLogin login;
  // Only the latest pair is valid. Both are empty before the first login and after a logout.
  std::string access, refresh;
  int issued = 0;
  int refreshes = 0;
  // Set by select-account, dropped by a password login, kept across a token refresh.
  std::optional<std::string> selected;
  std::chrono::milliseconds refresh_delay{0};

  // Under the lock.
  json issue() {
    // One counter numbers both tokens: the first login gives access-1 and refresh-1, a refresh
    // after it access-2 and refresh-2. Overwriting the old pair is what makes it invalid.
    ++issued;
    access = fmt::format("access-{}", issued);
    refresh = fmt::format("refresh-{}", issued);
    return json{{"access_token", access},
                {"refresh_token", refresh},
                {"expires_in", login.expires_in},
                {"token_type", "bearer"},
                {"user", {{"email", login.email}}}};
  }
  // The account that requests act for: the selected one, or the only one if nothing was selected.
  // With no account, or several and no selection, the result is null and /api/auth/me answers 409.
  // The pointer leads into login.accounts, so use it under the lock.
  const FakeAccount* account() const {
    if (selected) {
      for (auto& a : login.accounts)
        if (a.client_id == *selected) return &a;
      return nullptr;
    }
    return login.accounts.size() == 1 ? &login.accounts[0] : nullptr;
  }
};

// The handlers capture the shared state and not this, so the routes stay valid even when this
// object is destroyed before the cloud.
FakeCloudAccount::FakeCloudAccount(FakeCloud& cloud, FakeLogin login)
    : state_(std::make_shared<State>()) {
  state_->login = std::move(login);
  auto st = state_;
  cloud.route("POST", "/auth/v1/token", [st](const HttpRequestSeen& r) {
    std::lock_guard lock(st->mutex);
    // With exceptions turned off, a malformed body gives a discarded value that is not an object,
    // so it ends in the 400 below instead of a throw.
    json body = json::parse(r.body, nullptr, false);
    // The grant is recognised at the end of the target, so grant_type has to be the last query
    // parameter.
    if (r.target.ends_with("grant_type=password")) {
      if (!body.is_object() || body.value("email", "") != st->login.email ||
          body.value("password", "") != st->login.password)
        return json_reply(
            400, R"({"error_code":"invalid_credentials","msg":"Invalid login credentials"})");
      // A new login starts without a chosen account, so a user with several has to select one
      // again.
      st->selected.reset();
      return json_reply(200, st->issue().dump());
    }
    if (r.target.ends_with("grant_type=refresh_token")) {
      // Logout clears the stored token; the test for an empty one keeps a cleared token from
      // matching an empty one in the request.
      if (!body.is_object() || st->refresh.empty() ||
          body.value("refresh_token", "") != st->refresh)
        return json_reply(
            400, R"({"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token"})");
      ++st->refreshes;
      HttpAnswer a = json_reply(200, st->issue().dump());
      // The delay is only noted in the answer, so the lock is not held for its length. The pair
      // has already changed by then: a second refresh with the old token is refused.
      a.delay = st->refresh_delay;
      return a;
    }
    return json_reply(400, R"({"msg":"unsupported grant_type"})");
  });
  cloud.route("POST", "/auth/v1/logout", [st](const HttpRequestSeen& r) {
    std::lock_guard lock(st->mutex);
    // Any other token gets the same 204 but leaves the session alone.
    if (bearer(r) == st->access) {
      st->access.clear();
      st->refresh.clear();
    }
    HttpAnswer a;
    a.status = 204;
    a.reason = "No Content";
    return a;
  });
  // Call it with st->mutex held. The test for an empty token matters after a logout, when a bare
  // "Bearer " header would otherwise equal the cleared text.
  auto authorised = [st](const HttpRequestSeen& r) {
    return !st->access.empty() && bearer(r) == st->access;
  };
  cloud.route("GET", "/api/auth/me", [st, authorised](const HttpRequestSeen& r) {
    std::lock_guard lock(st->mutex);
    if (!authorised(r)) return json_reply(401, R"({"message":"Invalid or expired token"})");
    const FakeAccount* a = st->account();
    // The login is valid here, but the user belongs to several accounts, or none, and has selected
    // none.
    if (a == nullptr) return json_reply(409, R"({"error":"account_selection_required"})");
    json user{{"user_id", st->login.user_id},
              {"client_id", a->client_id},
              {"email", st->login.email},
              {"display_name", st->login.display_name},
              {"role", a->role},
              {"client", {{"client_name", a->client_name}}},
              {"can_upload", true},
              {"can_manage_galleries", true},
              {"can_download_originals", false}};
    return json_reply(200, json{{"user", user}}.dump());
  });
  cloud.route("GET", "/api/auth/accounts", [st, authorised](const HttpRequestSeen& r) {
    std::lock_guard lock(st->mutex);
    if (!authorised(r)) return json_reply(401, R"({"message":"Invalid or expired token"})");
    json accounts = json::array();
    for (auto& a : st->login.accounts)
      accounts.push_back({{"client_id", a.client_id},
                          {"client_name", a.client_name},
                          {"client_slug", nullptr},
                          {"role", a.role},
                          {"role_name", a.role_name},
                          {"role_color", "#3366ff"},
                          {"is_master_admin", false},
                          {"last_login_at", "2025-05-01T10:00:00Z"}});
    // Null while nothing is selected and the choice is open; the list itself is sent either way,
    // so that a client can choose from it.
    const FakeAccount* active = st->account();
    return json_reply(200,
                      json{{"accounts", accounts},
                           {"active_client_id", active ? json(active->client_id) : json(nullptr)}}
                          .dump());
  });
  cloud.route("POST", "/api/auth/select-account", [st, authorised](const HttpRequestSeen& r) {
    std::lock_guard lock(st->mutex);
    if (!authorised(r)) return json_reply(401, R"({"message":"Invalid or expired token"})");
    json body = json::parse(r.body, nullptr, false);
    // A body that is no object gives a text that has to pass the same membership check as any
    // other id.
    const std::string id = body.is_object() ? body.value("client_id", "") : "";
    for (auto& a : st->login.accounts) {
      if (a.client_id != id) continue;
      // Reached only for an id in the login's own list, so account() finds the selected entry
      // afterwards.
      st->selected = id;
      return json_reply(200, R"({"ok":true})");
    }
    return json_reply(403, R"({"message":"Not a member of that account"})");
  });
}

// Returns a copy made under the account's lock. The other fakes call this for each request they
// check, so a token replaced by a refresh stops working for them at once.
std::string FakeCloudAccount::access_token() const {
  std::lock_guard lock(state_->mutex);
  return state_->access;
}
std::string FakeCloudAccount::refresh_token() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh;
}
// Counts the refreshes that gave out a new pair; refused ones leave it as it is.
int FakeCloudAccount::refreshes() const {
  std::lock_guard lock(state_->mutex);
  return state_->refreshes;
}
std::optional<std::string> FakeCloudAccount::selected() const {
  std::lock_guard lock(state_->mutex);
  return state_->selected;
}
// Concerns later refresh grants only; password logins are answered without it.
void FakeCloudAccount::set_refresh_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->refresh_delay = delay;
}
// The number is only passed on to the client in the next token answer. No handler here lets a
// token lapse with time.
void FakeCloudAccount::set_expires_in(std::int64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->login.expires_in = seconds;
}

// ---- galleries, folders and photos ----

namespace {

// "a%20b" becomes "a b". A '%' with fewer than two characters after it is copied as it stands, and
// so is '+', which is not turned into a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "/p?a=1&b=x%20y" gives a = "1" and b = "x y". Keys are not decoded, a key given twice keeps its
// last value, and a target without '?' gives an empty map.
std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> out;
  const auto q = target.find('?');
  if (q == std::string::npos) return out;
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    // For the last pair amp is npos, and substr then takes all that is left.
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    // A key without '=' is entered as well, so that find() can tell it from a missing one.
    out[std::string(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

// The fallback stands in for a missing key only. A value that is present has to be a number, since
// std::stoul throws on other text.
std::size_t number_or(const std::map<std::string, std::string>& query, const std::string& key,
                      std::size_t fallback) {
  auto it = query.find(key);
  return it == query.end() ? fallback : std::stoul(it->second);
}

// Case counts in the comparison. A missing field or one that is not a string does not match, while
// an empty needle is found in any string.
bool contains_text(const json& record, const char* key, const std::string& needle) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() &&
         it->get<std::string>().find(needle) != std::string::npos;
}

HttpAnswer not_found(const char* what) {
  return json_reply(404, json{{"message", fmt::format("{} not found", what)}}.dump());
}

} // namespace

// The gallery records and the routes' way to the cloud and the account. The records stay plain
// JSON, so fields that the fake does not know are kept and sent back unchanged.
struct FakeCloudGalleries::State {
  mutable std::mutex mutex;
  FakeCloud* cloud = nullptr;
  const FakeCloudAccount* account = nullptr;
  std::vector<json> galleries, folders;
  std::map<std::string, std::vector<json>> photos; // by gallery id
  json rights = json::object();
  // Galleries and folders share this counter: a gallery g-1 is followed by a folder f-2.
  int next_id = 0;

  // Asks the account, which takes its own lock, so call it before locking mutex, as guarded()
  // does.
  bool authorised(const HttpRequestSeen& r) const {
    const std::string token = account->access_token();
    return !token.empty() && bearer(r) == token;
  }
  // The pointer leads into the vector and holds until a gallery is added or removed; use it under
  // the lock.
  json* find_gallery(const std::string& id) {
    for (auto& g : galleries)
      if (g["gallery_id"] == id) return &g;
    return nullptr;
  }
  // The next "{prefix}N" that no kept gallery or folder holds.
  std::string fresh_id(const std::string& prefix) {
    // The counter alone does not make an id unique, because add_gallery and add_folder take ids
    // from the test. If the test added g-1 itself, the first gallery made by a request is g-2.
    for (;;) {
      std::string id = fmt::format("{}{}", prefix, ++next_id);
      bool taken = find_gallery(id) != nullptr;
      for (auto& f : folders)
        taken = taken || f["folder_id"] == id;
      if (!taken) return id;
    }
  }
  // Goes through every gallery, since a change to a photo names only the photo's own id.
  json* find_photo(const std::string& id) {
    for (auto& [gallery, list] : photos)
      for (auto& p : list)
        if (p["photo_id"] == id) return &p;
    return nullptr;
  }
  // total is the length of the whole list, not of the page: 120 photos with limit 50 and offset
  // 100 give 20 photos and a total of 120. An offset past the end gives an empty page and no
  // error.
  HttpAnswer page(std::vector<json> list, const std::map<std::string, std::string>& query) {
    const std::size_t limit = number_or(query, "limit", 50);
    const std::size_t offset = number_or(query, "offset", 0);
    json photos_out = json::array();
    for (std::size_t i = offset; i < list.size() && i < offset + limit; ++i)
      photos_out.push_back(list[i]);
    return json_reply(200, json{{"photos", photos_out},
                                {"total", list.size()},
                                {"named_count", 0},
                                {"limit", limit},
                                {"offset", offset}}
                               .dump());
  }
};

namespace {

using GalleryState = std::shared_ptr<FakeCloudGalleries::State>;

// Every handler answers 401 to a request without the account's token.
FakeCloud::Handler guarded(const GalleryState& st,
                           std::function<HttpAnswer(const HttpRequestSeen&)> body) {
  // The token is checked before the lock is taken, so the account's mutex and this one are not
  // held together. The body then runs with st->mutex held: it can use the State's finders directly
  // but must not lock again, nor call FakeCloudGalleries methods that do.
  return [st, body](const HttpRequestSeen& r) {
    if (!st->authorised(r)) return json_reply(401, R"({"message":"Invalid or expired token"})");
    std::lock_guard lock(st->mutex);
    return body(r);
  };
}

// Registers the routes of one photo. The caller may hold st->mutex, because route() takes only the
// router's lock.
void route_photo(const GalleryState& st, const std::string& gallery_id,
                 const std::string& photo_id) {
  st->cloud->route("PUT", "/api/photos/" + photo_id,
                   guarded(st, [st, photo_id](const HttpRequestSeen& r) {
                     // Looked up anew for each request: the route outlives the photo, and after a
                     // delete it has to answer 404.
                     json* photo = st->find_photo(photo_id);
                     if (photo == nullptr) return not_found("Photo");
                     const json body = json::parse(r.body, nullptr, false);
                     if (!body.is_object()) return json_reply(400, R"({"message":"Bad body"})");
                     // A partial update: fields in the body replace or add to the stored ones and
                     // the others stay.
                     for (auto& [key, value] : body.items())
                       (*photo)[key] = value;
                     return json_reply(200, json{{"photo", *photo}}.dump());
                   }));
  st->cloud->route("DELETE", fmt::format("/api/galleries/{}/photos/{}", gallery_id, photo_id),
                   guarded(st, [st, gallery_id, photo_id](const HttpRequestSeen&) {
                     auto& list = st->photos[gallery_id];
                     for (auto it = list.begin(); it != list.end(); ++it) {
                       if ((*it)["photo_id"] != photo_id) continue;
                       // erase invalidates the iterator, so the handler returns right away instead
                       // of going on with the loop.
                       list.erase(it);
                       return json_reply(200, R"({"ok":true})");
                     }
                     return not_found("Photo");
                   }));
}

// Serves both galleries added by the test and those created by a POST. The routes are not
// withdrawn when the gallery is deleted; each handler looks the id up again and answers 404 from
// then on.
void route_gallery(const GalleryState& st, const std::string& id) {
  const std::string path = "/api/galleries/" + id;
  st->cloud->route("PUT", path, guarded(st, [st, id](const HttpRequestSeen& r) {
                     json* gallery = st->find_gallery(id);
                     if (gallery == nullptr) return not_found("Gallery");
                     const json body = json::parse(r.body, nullptr, false);
                     if (!body.is_object()) return json_reply(400, R"({"message":"Bad body"})");
                     for (auto& [key, value] : body.items())
                       (*gallery)[key] = value;
                     return json_reply(200, json{{"gallery", *gallery}}.dump());
                   }));
  st->cloud->route("DELETE", path, guarded(st, [st, id](const HttpRequestSeen&) {
                     for (auto it = st->galleries.begin(); it != st->galleries.end(); ++it) {
                       if ((*it)["gallery_id"] != id) continue;
                       st->galleries.erase(it);
                       // Without this the person search, which walks the whole photo map, would
                       // still find the photos of a deleted gallery.
                       st->photos.erase(id);
                       return json_reply(200, R"({"ok":true})");
                     }
                     return not_found("Gallery");
                   }));
  st->cloud->route("GET", path + "/photos", guarded(st, [st, id](const HttpRequestSeen& r) {
                     // Checked first, because photos[id] below would make an empty entry for an
                     // unknown id and hide the 404.
                     if (st->find_gallery(id) == nullptr) return not_found("Gallery");
                     const auto query = query_of(r.target);
                     std::vector<json> list;
                     // The search text may stand in the display name or among the approved people;
                     // without the parameter every photo is listed. Filtering comes before paging,
                     // so total counts the matches.
                     const auto search = query.find("search");
                     for (const json& p : st->photos[id])
                       if (search == query.end() ||
                           contains_text(p, "display_name", search->second) ||
                           contains_text(p, "approved_people", search->second))
                         list.push_back(p);
                     return st->page(std::move(list), query);
                   }));
}

} // namespace

// The cloud and the account are kept by address and used by each request, so both have to outlive
// the routes. The State is shared with the handlers and lives as long as they do.
FakeCloudGalleries::FakeCloudGalleries(FakeCloud& cloud, const FakeCloudAccount& account)
    : state_(std::make_shared<State>()) {
  state_->cloud = &cloud;
  state_->account = &account;
  auto st = state_;
  cloud.route("GET", "/api/galleries", guarded(st, [st](const HttpRequestSeen&) {
                return json_reply(200, json{{"galleries", st->galleries}}.dump());
              }));
  cloud.route("POST", "/api/galleries", guarded(st, [st](const HttpRequestSeen& r) {
                const json body = json::parse(r.body, nullptr, false);
                if (!body.is_object() || !body.contains("gallery_title"))
                  return json_reply(400, R"({"message":"gallery_title is required"})");
                // These are defaults: the loop below lays the request's fields over them, so a
                // body with its own visibility keeps it.
                json gallery{{"gallery_id", st->fresh_id("g-")},
                             {"status", "draft"},
                             {"visibility", "private"},
                             {"downloads_enabled", true},
                             {"photo_count", 0}};
                for (auto& [key, value] : body.items())
                  gallery[key] = value;
                st->galleries.push_back(gallery);
                // The id is read from the merged record, because a field of the body may have
                // replaced the generated one. The new gallery can be addressed before the client
                // has the answer.
                route_gallery(st, gallery["gallery_id"].get<std::string>());
                return json_reply(201, json{{"gallery", gallery}}.dump());
              }));
  cloud.route("GET", "/api/folders", guarded(st, [st](const HttpRequestSeen&) {
                // The rights go in first and the folders after them, so a "folders" key among the
                // rights cannot hide the real list.
                json out = st->rights;
                out["folders"] = st->folders;
                return json_reply(200, out.dump());
              }));
  cloud.route("POST", "/api/folders", guarded(st, [st](const HttpRequestSeen& r) {
                const json body = json::parse(r.body, nullptr, false);
                if (!body.is_object() || !body.contains("folder_name"))
                  return json_reply(400, R"({"message":"folder_name is required"})");
                // Built like a gallery, with defaults under the request's fields, but a folder
                // gets no route of its own.
                json folder{{"folder_id", st->fresh_id("f-")}, {"sort_order", 0}};
                for (auto& [key, value] : body.items())
                  folder[key] = value;
                st->folders.push_back(folder);
                return json_reply(201, json{{"folder", folder}}.dump());
              }));
  cloud.route("GET", "/api/headshots/search-photos", guarded(st, [st](const HttpRequestSeen& r) {
                const auto query = query_of(r.target);
                const auto gallery = query.find("gallery_id");
                const std::string person = query.count("person") ? query.at("person") : "";
                std::vector<json> list;
                // Without gallery_id all galleries are searched, in the order of their ids, and
                // the matches form one list that is paged as a whole.
                for (auto& [gallery_id, photos] : st->photos) {
                  if (gallery != query.end() && gallery->second != gallery_id) continue;
                  for (const json& p : photos)
                    if (contains_text(p, "approved_people", person)) list.push_back(p);
                }
                return st->page(std::move(list), query);
              }));
}

// Parsing and the look-up of gallery_id both throw on a bad record, and both come before the push,
// so a failed call leaves the galleries unchanged.
void FakeCloudGalleries::add_gallery(const std::string& record_json) {
  json gallery = json::parse(record_json);
  std::lock_guard lock(state_->mutex);
  const std::string id = gallery.at("gallery_id").get<std::string>();
  state_->galleries.push_back(std::move(gallery));
  route_gallery(state_, id);
}

void FakeCloudGalleries::add_folder(const std::string& record_json) {
  std::lock_guard lock(state_->mutex);
  state_->folders.push_back(json::parse(record_json));
}

// The gallery need not exist yet: the photo is kept under its id, but the gallery's photo list
// answers 404 until the gallery is added.
void FakeCloudGalleries::add_photo(const std::string& gallery_id, const std::string& record_json) {
  json photo = json::parse(record_json);
  std::lock_guard lock(state_->mutex);
  const std::string id = photo.at("photo_id").get<std::string>();
  // The argument wins over a gallery_id in the record, so the field and the map key agree.
  photo["gallery_id"] = gallery_id;
  state_->photos[gallery_id].push_back(std::move(photo));
  route_photo(state_, gallery_id, id);
}

// Replaces the earlier rights as a whole; nothing is merged. The keys appear at the top level of
// the folder answer.
void FakeCloudGalleries::set_folder_rights(const std::string& object_json) {
  std::lock_guard lock(state_->mutex);
  state_->rights = json::parse(object_json);
}

// The JSON text of the record as it is now, with the changes that requests have made; nullopt once
// it is deleted.
std::optional<std::string> FakeCloudGalleries::gallery(const std::string& gallery_id) const {
  std::lock_guard lock(state_->mutex);
  if (const json* g = state_->find_gallery(gallery_id)) return g->dump();
  return std::nullopt;
}

std::optional<std::string> FakeCloudGalleries::photo(const std::string& photo_id) const {
  std::lock_guard lock(state_->mutex);
  if (const json* p = state_->find_photo(photo_id)) return p->dump();
  return std::nullopt;
}

std::vector<std::string> FakeCloudGalleries::gallery_ids() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  for (const json& g : state_->galleries)
    out.push_back(g["gallery_id"].get<std::string>());
  return out;
}

// find is used so that asking about an unknown gallery does not create an entry; the result is
// then empty.
std::vector<std::string> FakeCloudGalleries::photo_ids(const std::string& gallery_id) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  auto it = state_->photos.find(gallery_id);
  if (it != state_->photos.end())
    for (const json& p : it->second)
      out.push_back(p["photo_id"].get<std::string>());
  return out;
}

// The team routes.

struct FakeCloudTeams::State {
  std::mutex mutex;
  // Complete answers by subcategory id, so a team can have an error status as well as a list.
  std::map<std::string, HttpAnswer> people;
  std::chrono::milliseconds delay{0};
  std::function<void()> hook;
};

namespace {
// Gives the first match, and gives it undecoded, unlike query_of. The character after the key has
// to be '=', so a search for "id" passes over "idx=1"; the size test before it keeps the index
// inside the pair.
std::optional<std::string> query_value(const std::string& target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (pair.substr(0, key.size()) == key && pair.size() > key.size() && pair[key.size()] == '=')
      return std::string(pair.substr(key.size() + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}
} // namespace

// These routes look at no token, so they need no account. The category route is set here to an
// empty list and can be replaced later.
FakeCloudTeams::FakeCloudTeams(FakeCloud& cloud) : cloud_(cloud), state_(std::make_shared<State>()) {
  set_categories_body("[]");
  auto st = state_;
  cloud_.route("GET", "/api/headshots", [st](const HttpRequestSeen& r) {
    std::function<void()> hook;
    // The answer for a request without a team, or for a team that the test has not set.
    HttpAnswer answer = json_reply(200, "[]");
    {
      std::lock_guard lock(st->mutex);
      hook = st->hook;
      const auto team = query_value(r.target, "subcategory_id");
      if (team) {
        if (auto it = st->people.find(*team); it != st->people.end()) answer = it->second;
      }
      // Added to the delay that the answer may have of its own. answer is a copy, so the sum does
      // not grow from request to request.
      answer.delay += st->delay;
    }
    // Called outside the lock, so the hook may use the setters of this class. The answer is
    // already chosen: what the hook sets shows from the next request on.
    if (hook) hook();
    return answer;
  });
}

void FakeCloudTeams::set_categories_body(std::string body) {
  cloud_.route("GET", "/api/headshots/categories", json_reply(200, std::move(body)));
}

void FakeCloudTeams::set_people(const std::string& subcategory_id,
                                std::vector<FakeTeamPerson> people) {
  json list = json::array();
  for (const FakeTeamPerson& p : people) {
    // An absent value is sent as null and its key stays in the record.
    auto text = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
    list.push_back({{"person_id", p.person_id},
                    {"name", p.name},
                    {"jersey_number", text(p.jersey_number)},
                    {"position", text(p.position)},
                    {"team_name", nullptr},
                    {"headshot_url", text(p.headshot_url)},
                    {"is_indexed", false}});
  }
  set_people_answer(subcategory_id, json_reply(200, list.dump()));
}

// Stays in force for each later request about that team until it is set again.
void FakeCloudTeams::set_people_answer(const std::string& subcategory_id, HttpAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->people[subcategory_id] = std::move(answer);
}

// The path is matched exactly and without a query, as for any route; a second call for it replaces
// the picture.
void FakeCloudTeams::set_picture(const std::string& path, std::string bytes) {
  HttpAnswer a;
  a.headers = {{"Content-Type", "image/png"}};
  a.body = std::move(bytes);
  cloud_.route("GET", path, a);
}

void FakeCloudTeams::set_people_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delay = delay;
}

// Runs once for each people request, on the thread that serves it, before the answer is returned.
void FakeCloudTeams::on_people_request(std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->hook = std::move(hook);
}

// ---- share links, face matches and tags, gallery people ----

struct FakeCloudReview::State {
  mutable std::mutex mutex;
  FakeCloud* cloud = nullptr;
  const FakeCloudAccount* account = nullptr;
  std::map<std::string, std::vector<json>> shares;  // by gallery id
  std::map<std::string, std::vector<json>> matches; // by gallery id
  std::map<std::string, std::string> rosters;       // by gallery id
  // Share ids are not reused after a delete, because the counter only goes up.
  int next_share = 0;

  bool authorised(const HttpRequestSeen& r) const {
    const std::string token = account->access_token();
    return !token.empty() && bearer(r) == token;
  }
  // Match ids are looked up across all galleries, since the request that sets a status names no
  // gallery. The pointer holds until a match is added to that gallery.
  json* find_match(const std::string& id) {
    for (auto& [gallery, list] : matches)
      for (auto& m : list)
        if (m["match_id"] == id) return &m;
    return nullptr;
  }
};

namespace {

using ReviewState = std::shared_ptr<FakeCloudReview::State>;

// The same contract as guarded(): the token is checked before the lock, and the body runs with
// st->mutex held and must not take it again.
FakeCloud::Handler guarded_review(const ReviewState& st,
                                  std::function<HttpAnswer(const HttpRequestSeen&)> body) {
  return [st, body](const HttpRequestSeen& r) {
    if (!st->authorised(r)) return json_reply(401, R"({"message":"Invalid or expired token"})");
    std::lock_guard lock(st->mutex);
    return body(r);
  };
}

// The address carries only the share's id, so the gallery is bound here, when the share is made. A
// second delete finds nothing in the list and answers 404.
void route_share(const ReviewState& st, const std::string& gallery_id, const std::string& id) {
  st->cloud->route("DELETE", "/api/gallery-shares/" + id,
                   guarded_review(st, [st, gallery_id, id](const HttpRequestSeen&) {
                     auto& list = st->shares[gallery_id];
                     for (auto it = list.begin(); it != list.end(); ++it) {
                       if ((*it)["share_id"] != id) continue;
                       list.erase(it);
                       return json_reply(200, R"({"ok":true})");
                     }
                     return not_found("Share");
                   }));
}

} // namespace

// Keeps the cloud and the account by address, so both have to outlive the routes.
FakeCloudReview::FakeCloudReview(FakeCloud& cloud, const FakeCloudAccount& account)
    : state_(std::make_shared<State>()) {
  state_->cloud = &cloud;
  state_->account = &account;
  auto st = state_;
  cloud.route("GET", "/api/gallery-shares", guarded_review(st, [st](const HttpRequestSeen& r) {
                const auto query = query_of(r.target);
                const auto gallery = query.find("gallery_id");
                const bool with_password =
                    query.count("include_password") && query.at("include_password") == "true";
                json list = json::array();
                // Without a gallery_id the list stays empty and the answer is still 200.
                if (gallery != query.end())
                  for (json share : st->shares[gallery->second]) {
                    // share is a copy made by the loop, so leaving the password out of the answer
                    // does not remove it from the stored record.
                    if (!with_password) share.erase("password_plain");
                    list.push_back(std::move(share));
                  }
                return json_reply(200, json{{"shares", list}}.dump());
              }));
  cloud.route("POST", "/api/gallery-shares", guarded_review(st, [st](const HttpRequestSeen& r) {
                const json body = json::parse(r.body, nullptr, false);
                if (!body.is_object() || !body.contains("gallery_id"))
                  return json_reply(400, R"({"message":"gallery_id is required"})");
                // One number serves both names: the first share is s-1 with the token tok-1.
                const int n = ++st->next_share;
                const std::string gallery_id = body["gallery_id"].get<std::string>();
                const bool has_password = body.contains("password");
                json share{{"share_id", fmt::format("s-{}", n)},
                           {"gallery_id", gallery_id},
                           {"share_token", fmt::format("tok-{}", n)},
                           {"visibility", body.value("visibility", "public")},
                           {"allow_download", body.value("allow_download", false)},
                           {"expires_at", body.value("expires_at", json(nullptr))},
                           {"view_count", 0},
                           {"download_count", 0},
                           {"has_password", has_password},
                           {"created_at", "2025-05-01T10:00:00Z"}};
                // Added after the record is built, so a share without a password has no such key
                // at all. The answer to this POST does include it.
                if (has_password) share["password_plain"] = body["password"];
                st->shares[gallery_id].push_back(share);
                // Registered under the lock and before the answer, so the client can delete the
                // share as soon as it knows the id.
                route_share(st, gallery_id, share["share_id"].get<std::string>());
                return json_reply(201, json{{"share", share}}.dump());
              }));
  cloud.route("GET", "/api/face/matches", guarded_review(st, [st](const HttpRequestSeen& r) {
                const auto query = query_of(r.target);
                const auto gallery = query.find("gallery_id");
                const auto status = query.find("status");
                std::vector<json> list;
                if (gallery != query.end())
                  for (const json& m : st->matches[gallery->second])
                    if (status == query.end() || m.value("status", "") == status->second)
                      list.push_back(m);
                // The status filter has run by now, so total counts what is left: of 10 matches
                // with 3 in the wanted status it is 3, whatever the limit.
                const std::size_t limit = number_or(query, "limit", 50);
                const std::size_t offset = number_or(query, "offset", 0);
                json page = json::array();
                for (std::size_t i = offset; i < list.size() && i < offset + limit; ++i)
                  page.push_back(list[i]);
                return json_reply(200, json{{"matches", page}, {"total", list.size()}}.dump());
              }));
  cloud.route("POST", "/api/face/match", guarded_review(st, [st](const HttpRequestSeen& r) {
                const json body = json::parse(r.body, nullptr, false);
                // "tagwise" carries the match id. A body that does not parse, lacks the key or
                // names an unknown match leads to the same 404.
                json* match = body.is_object() && body.contains("tagwise")
                                  ? st->find_match(body["tagwise"].get<std::string>())
                                  : nullptr;
                if (match == nullptr) return not_found("Match");
                (*match)["status"] = body["status"];
                // The request spells it personId, the record person_id. Without it the match keeps
                // the person it had.
                if (body.contains("personId")) (*match)["person_id"] = body["personId"];
                return json_reply(200, R"({"ok":true})");
              }));
  // Both routes only check that photo_id is there and keep nothing; a test sees what was sent
  // through FakeCloud::requests_to.
  for (const char* path : {"/api/face/manual-tag", "/api/face/remove-tag"})
    cloud.route("POST", path, guarded_review(st, [](const HttpRequestSeen& r) {
                  const json body = json::parse(r.body, nullptr, false);
                  if (!body.is_object() || !body.contains("photo_id"))
                    return json_reply(400, R"({"message":"photo_id is required"})");
                  return json_reply(200, R"({"ok":true})");
                }));
  cloud.route("GET", "/api/headshots/scoped", guarded_review(st, [st](const HttpRequestSeen& r) {
                const auto query = query_of(r.target);
                const auto gallery = query.find("gallery_id");
                if (gallery == query.end()) return json_reply(200, "[]");
                // find leaves the map as it is when the gallery has no roster.
                auto it = st->rosters.find(gallery->second);
                return json_reply(200, it == st->rosters.end() ? "[]" : it->second);
              }));
}

// The records as stored, passwords included, whatever a list request would leave out.
std::vector<std::string> FakeCloudReview::shares(const std::string& gallery_id) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  if (auto it = state_->shares.find(gallery_id); it != state_->shares.end())
    for (const json& share : it->second)
      out.push_back(share.dump());
  return out;
}

// at() throws when match_id is missing, before anything is stored, so a bad record fails in the
// test that adds it and not later in a handler.
void FakeCloudReview::add_match(const std::string& gallery_id, const std::string& record_json) {
  json match = json::parse(record_json);
  (void)match.at("match_id");
  std::lock_guard lock(state_->mutex);
  state_->matches[gallery_id].push_back(std::move(match));
}

std::optional<std::string> FakeCloudReview::match(const std::string& match_id) const {
  std::lock_guard lock(state_->mutex);
  if (const json* m = state_->find_match(match_id)) return m->dump();
  return std::nullopt;
}

// The text is sent back word for word without being parsed.
void FakeCloudReview::set_gallery_roster(const std::string& gallery_id, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->rosters[gallery_id] = std::move(body);
}

} // namespace lumora::testing

// ---- transfers: upload addresses, finalize, signed downloads ----

namespace lumora::testing {

// Follows a file through an upload: a key goes into pending with the name, the PUT moves the body
// into received and uploads, and finalize turns received entries into files and gallery photos.
// Maps filled at one step are read at the next, so the order of the requests matters.
struct FakeCloudTransfers::State {
  mutable std::mutex mutex;
  FakeCloud* cloud = nullptr;
  const FakeCloudAccount* account = nullptr;
  FakeCloudGalleries* galleries = nullptr;
  std::string gallery_id;
  int next_key = 0;
  int next_photo = 0;
  std::map<std::string, std::pair<std::string, std::string>> pending; // key -> name, type
  // A queue for each file name, used up from the front, one answer for each PUT.
  std::map<std::string, std::vector<HttpAnswer>> scripted;            // by file name
  std::map<std::string, FakeUpload> received;                         // by key
  // Each stored PUT in order of arrival. A key uploaded twice stands here twice, while received
  // keeps only its last body.
  std::vector<FakeUpload> uploads;
  std::vector<std::string> finalized;
  std::optional<HttpAnswer> finalize_answer;
  std::function<void(const std::string&)> put_hook;
  std::function<void()> finalize_hook;
  std::map<std::string, std::pair<std::string, std::string>> files; // id -> name, bytes
  std::map<std::string, HttpAnswer> file_answers;
  bool forget = false;

  // Takes the account's lock, so the handlers call it before they lock mutex.
  bool authorised(const HttpRequestSeen& r) const {
    const std::string token = account->access_token();
    return !token.empty() && bearer(r) == token;
  }
};

namespace {

using TransferState = std::shared_ptr<FakeCloudTransfers::State>;

HttpAnswer unauthorised() { return json_reply(401, R"({"message":"Invalid or expired token"})"); }

// Makes the address for one key. It checks no account token and instead refuses any Authorization
// header, as a presigned address carries its own right.
void route_upload_key(const TransferState& st, const std::string& key) {
  st->cloud->route("PUT", "/upload/" + key, [st, key](const HttpRequestSeen& r) {
    std::function<void(const std::string&)> hook;
    std::optional<HttpAnswer> scripted;
    std::string name, type;
    {
      std::lock_guard lock(st->mutex);
      hook = st->put_hook;
      // The pending entry is read and not removed, so a retry on the same key finds its name
      // again.
      std::tie(name, type) = st->pending[key];
      auto& queue = st->scripted[name];
      if (!queue.empty()) {
        scripted = queue.front();
        // Taken off before the header check below, so a PUT refused for its credentials uses up a
        // scripted answer too.
        queue.erase(queue.begin());
      }
    }
    // Outside the lock, so the hook may wait or call this class. It sees every PUT, also those
    // that are then refused or get a scripted answer.
    if (hook) hook(name);
    if (r.header("Authorization"))
      return json_reply(400, R"({"message":"presigned uploads take no credentials"})");
    // A scripted answer ends the request whatever its status: this body is not stored, so finalize
    // finds no upload from it.
    if (scripted) return *scripted;
    std::lock_guard lock(st->mutex);
    // The size is measured on the request itself, so it is right even when the bytes are not kept.
    FakeUpload up{name, r.header("Content-Type").value_or(""), st->forget ? "" : r.body,
                  r.body.size()};
    st->received[key] = up;
    st->uploads.push_back(std::move(up));
    HttpAnswer ok;
    return ok;
  });
}

// The signed address of one file: no credentials, its scripted answer or its bytes.
void route_file(const TransferState& st, const std::string& photo_id) {
  st->cloud->route("GET", "/files/" + photo_id, [st, photo_id](const HttpRequestSeen& r) {
    if (r.header("Authorization"))
      return json_reply(400, R"({"message":"signed downloads take no credentials"})");
    std::lock_guard lock(st->mutex);
    // Unlike a scripted PUT answer, this one is not used up and comes back for each request.
    if (auto a = st->file_answers.find(photo_id); a != st->file_answers.end()) return a->second;
    HttpAnswer a;
    a.headers = {{"Content-Type", "image/jpeg"}};
    a.body = st->files[photo_id].second;
    return a;
  });
}

} // namespace

// The cloud, the account and the galleries are kept by address and have to outlive the routes. All
// transfers are tied to the one gallery id given here; a request for upload addresses that names
// another gets 400.
FakeCloudTransfers::FakeCloudTransfers(FakeCloud& cloud, const FakeCloudAccount& account,
                                       FakeCloudGalleries& galleries, std::string gallery_id)
    : state_(std::make_shared<State>()) {
  state_->cloud = &cloud;
  state_->account = &account;
  state_->galleries = &galleries;
  state_->gallery_id = std::move(gallery_id);
  auto st = state_;
  cloud.route("POST", "/api/upload/presigned-urls", [st](const HttpRequestSeen& r) {
    if (!st->authorised(r)) return unauthorised();
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || body.value("galleryId", "") != st->gallery_id ||
        !body.contains("files") || !body["files"].is_array())
      return json_reply(400, R"({"message":"bad upload request"})");
    json urls = json::array();
    std::vector<std::string> keys;
    {
      std::lock_guard lock(st->mutex);
      for (const json& f : body["files"]) {
        // Numbered across requests: two files give k-1 and k-2, and the next request starts at
        // k-3. Asking again for the same file gives a new key.
        const std::string key = fmt::format("k-{}", ++st->next_key);
        st->pending[key] = {f.value("filename", ""), f.value("contentType", "")};
        keys.push_back(key);
        urls.push_back({{"uploadUrl", st->cloud->base_url() + "/upload/" + key}, {"key", key}});
      }
    }
    // The routes have to exist before the answer leaves, since the client may upload at once.
    for (const auto& key : keys)
      route_upload_key(st, key);
    return json_reply(200, json{{"urls", urls}}.dump());
  });
  cloud.route("POST", fmt::format("/api/galleries/{}/finalize", st->gallery_id),
              [st](const HttpRequestSeen& r) {
                if (!st->authorised(r)) return unauthorised();
                std::function<void()> hook;
                {
                  std::lock_guard lock(st->mutex);
                  hook = st->finalize_hook;
                }
                // Runs before the body is read or recorded, so the hook sees the state as it was
                // before this finalize.
                if (hook) hook();
                const json body = json::parse(r.body, nullptr, false);
                if (!body.is_object() || !body.contains("photos") || !body["photos"].is_array())
                  return json_reply(400, R"({"message":"bad finalize request"})");
                std::optional<HttpAnswer> answer;
                std::vector<std::string> records;
                std::vector<std::string> uploaded;
                {
                  std::lock_guard lock(st->mutex);
                  // Recorded before the set answer is looked at, so refused attempts can be
                  // counted as well.
                  st->finalized.push_back(r.body);
                  answer = st->finalize_answer;
                  // An answer with another status, or one that hangs, ends the request with no
                  // photo added. A plain 200 goes on: the photos are added and only the reply is
                  // replaced at the end.
                  if (answer && (answer->status != 200 || answer->hang)) return *answer;
                  for (const json& p : body["photos"]) {
                    // "url" carries the upload key here, not an address. A photo whose key has no
                    // stored upload is passed over: with two photos named and one uploaded,
                    // photos_added is 1.
                    auto it = st->received.find(p.value("url", ""));
                    if (it == st->received.end()) continue;
                    const std::string photo_id = fmt::format("up-{}", ++st->next_photo);
                    st->files[photo_id] = {p.value("filename", ""), it->second.bytes};
                    uploaded.push_back(photo_id);
                    records.push_back(
                        json{{"photo_id", photo_id},
                             {"original_filename", p.value("filename", "")},
                             {"upload_size", it->second.size},
                             {"photo_url", fmt::format("galleries/{}/{}.jpg", st->gallery_id,
                                                       photo_id)}}
                            .dump());
                  }
                }
                // Done after the lock is released, because add_photo takes the galleries' lock and
                // the router's. The records were collected as text for this reason.
                for (const auto& record : records)
                  st->galleries->add_photo(st->gallery_id, record);
                // Registered before the reply, so a photo can be downloaded as soon as finalize
                // has answered.
                for (const auto& photo_id : uploaded)
                  route_file(st, photo_id);
                if (answer) return *answer;
                return json_reply(
                    200, json{{"photos_added", records.size()}, {"photos_skipped", 0}}.dump());
              });
  cloud.route("POST", "/api/download/batch-urls", [st](const HttpRequestSeen& r) {
    if (!st->authorised(r)) return unauthorised();
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || body.value("gallery_id", "") != st->gallery_id ||
        !body.contains("photo_ids"))
      return json_reply(400, R"({"message":"bad batch request"})");
    json out = json::array();
    std::lock_guard lock(st->mutex);
    for (const json& id : body["photo_ids"]) {
      auto it = st->files.find(id.get<std::string>());
      // Unknown ids are left out without an error, so the answer can be shorter than the request.
      if (it == st->files.end()) continue;
      out.push_back({{"photo_id", it->first},
                     {"filename", it->second.first},
                     {"signed_url", st->cloud->base_url() + "/files/" + it->first}});
    }
    return json_reply(200, out.dump());
  });
}

// Adds to the end of the queue, so calls add up. After answers of 500 and 503 for a name, its
// third PUT is stored normally.
void FakeCloudTransfers::script_put(const std::string& filename, std::vector<HttpAnswer> answers) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->scripted[filename];
  queue.insert(queue.end(), answers.begin(), answers.end());
}

// The hook gets the file name given when the address was asked for, not the key.
void FakeCloudTransfers::on_put(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->put_hook = std::move(hook);
}

// Stays in force for every finalize until nullopt is set.
void FakeCloudTransfers::set_finalize_answer(std::optional<HttpAnswer> answer) {
  std::lock_guard lock(state_->mutex);
  state_->finalize_answer = std::move(answer);
}

void FakeCloudTransfers::on_finalize(std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->finalize_hook = std::move(hook);
}

// Puts a file in place as if uploaded earlier: first the bytes, then the gallery's photo record,
// then the download route. It is not listed by uploads().
void FakeCloudTransfers::add_file(const std::string& photo_id, const std::string& filename,
                                  std::string bytes) {
  {
    std::lock_guard lock(state_->mutex);
    // Copied and not moved, because the size of bytes is read again below for the record.
    state_->files[photo_id] = {filename, bytes};
  }
  state_->galleries->add_photo(
      state_->gallery_id,
      json{{"photo_id", photo_id}, {"original_filename", filename}, {"file_size", bytes.size()}}
          .dump());
  route_file(state_, photo_id);
}

// Goes before the stored bytes for each later download; the bytes themselves stay.
void FakeCloudTransfers::set_file_answer(const std::string& photo_id, HttpAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->file_answers[photo_id] = std::move(answer);
}

// Concerns uploads from now on; bodies stored earlier keep their bytes, and nothing in this class
// turns the switch back.
void FakeCloudTransfers::forget_bodies() {
  std::lock_guard lock(state_->mutex);
  state_->forget = true;
}

// PUTs that were refused or got a scripted answer are not in the list.
std::vector<FakeUpload> FakeCloudTransfers::uploads() const {
  std::lock_guard lock(state_->mutex);
  return state_->uploads;
}

// The raw request texts in order of arrival, without those that were rejected as malformed.
std::vector<std::string> FakeCloudTransfers::finalize_bodies() const {
  std::lock_guard lock(state_->mutex);
  return state_->finalized;
}

} // namespace lumora::testing
