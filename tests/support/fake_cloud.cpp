#include "fake_cloud.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumora::testing {
namespace {

using nlohmann::json;

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

std::optional<std::string> bearer(const HttpRequestSeen& r) {
  auto auth = r.header("Authorization");
  if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
  return auth->substr(7);
}

} // namespace

HttpAnswer json_reply(int status, std::string body) {
  HttpAnswer a;
  a.status = status;
  a.reason = "";
  a.headers = {{"Content-Type", "application/json"}};
  a.body = std::move(body);
  return a;
}

FakeCloud::FakeCloud() : server_([this](const HttpRequestSeen& r) { return dispatch(r); }) {}

void FakeCloud::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}] = std::move(handler);
}

void FakeCloud::route(const std::string& method, const std::string& path, HttpAnswer answer) {
  route(method, path, [answer](const HttpRequestSeen&) { return answer; });
}

std::vector<HttpRequestSeen> FakeCloud::requests_to(std::string_view method,
                                                    std::string_view path) const {
  std::vector<HttpRequestSeen> out;
  for (auto& r : server_.requests())
    if (r.method == method && path_of(r.target) == path) out.push_back(r);
  return out;
}

HttpAnswer FakeCloud::dispatch(const HttpRequestSeen& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = routes_.find({request.method, path_of(request.target)});
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) return json_reply(404, R"({"message":"no such route"})");
  return handler(request);
}

struct FakeCloudAccount::State {
  mutable std::mutex mutex;
  FakeLogin login;
  std::string access, refresh;
  int issued = 0;
  int refreshes = 0;
  std::optional<std::string> selected;
  std::chrono::milliseconds refresh_delay{0};

  // Under the lock.
  json issue() {
    ++issued;
    access = fmt::format("access-{}", issued);
    refresh = fmt::format("refresh-{}", issued);
    return json{{"access_token", access},
                {"refresh_token", refresh},
                {"expires_in", login.expires_in},
                {"token_type", "bearer"},
                {"user", {{"email", login.email}}}};
  }
  const FakeAccount* account() const {
    if (selected) {
      for (auto& a : login.accounts)
        if (a.client_id == *selected) return &a;
      return nullptr;
    }
    return login.accounts.size() == 1 ? &login.accounts[0] : nullptr;
  }
};

FakeCloudAccount::FakeCloudAccount(FakeCloud& cloud, FakeLogin login)
    : state_(std::make_shared<State>()) {
  state_->login = std::move(login);
  auto st = state_;
  cloud.route("POST", "/auth/v1/token", [st](const HttpRequestSeen& r) {
    std::lock_guard lock(st->mutex);
    json body = json::parse(r.body, nullptr, false);
    if (r.target.ends_with("grant_type=password")) {
      if (!body.is_object() || body.value("email", "") != st->login.email ||
          body.value("password", "") != st->login.password)
        return json_reply(
            400, R"({"error_code":"invalid_credentials","msg":"Invalid login credentials"})");
      st->selected.reset();
      return json_reply(200, st->issue().dump());
    }
    if (r.target.ends_with("grant_type=refresh_token")) {
      if (!body.is_object() || st->refresh.empty() ||
          body.value("refresh_token", "") != st->refresh)
        return json_reply(
            400, R"({"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token"})");
      ++st->refreshes;
      HttpAnswer a = json_reply(200, st->issue().dump());
      a.delay = st->refresh_delay;
      return a;
    }
    return json_reply(400, R"({"msg":"unsupported grant_type"})");
  });
  cloud.route("POST", "/auth/v1/logout", [st](const HttpRequestSeen& r) {
    std::lock_guard lock(st->mutex);
    if (bearer(r) == st->access) {
      st->access.clear();
      st->refresh.clear();
    }
    HttpAnswer a;
    a.status = 204;
    a.reason = "No Content";
    return a;
  });
  auto authorised = [st](const HttpRequestSeen& r) {
    return !st->access.empty() && bearer(r) == st->access;
  };
  cloud.route("GET", "/api/auth/me", [st, authorised](const HttpRequestSeen& r) {
    std::lock_guard lock(st->mutex);
    if (!authorised(r)) return json_reply(401, R"({"message":"Invalid or expired token"})");
    const FakeAccount* a = st->account();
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
    const std::string id = body.is_object() ? body.value("client_id", "") : "";
    for (auto& a : st->login.accounts) {
      if (a.client_id != id) continue;
      st->selected = id;
      return json_reply(200, R"({"ok":true})");
    }
    return json_reply(403, R"({"message":"Not a member of that account"})");
  });
}

std::string FakeCloudAccount::access_token() const {
  std::lock_guard lock(state_->mutex);
  return state_->access;
}
std::string FakeCloudAccount::refresh_token() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh;
}
int FakeCloudAccount::refreshes() const {
  std::lock_guard lock(state_->mutex);
  return state_->refreshes;
}
std::optional<std::string> FakeCloudAccount::selected() const {
  std::lock_guard lock(state_->mutex);
  return state_->selected;
}
void FakeCloudAccount::set_refresh_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->refresh_delay = delay;
}
void FakeCloudAccount::set_expires_in(std::int64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->login.expires_in = seconds;
}

// The team routes.

struct FakeCloudTeams::State {
  std::mutex mutex;
  std::map<std::string, HttpAnswer> people;
  std::chrono::milliseconds delay{0};
  std::function<void()> hook;
};

namespace {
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

FakeCloudTeams::FakeCloudTeams(FakeCloud& cloud) : cloud_(cloud), state_(std::make_shared<State>()) {
  set_categories_body("[]");
  auto st = state_;
  cloud_.route("GET", "/api/headshots", [st](const HttpRequestSeen& r) {
    std::function<void()> hook;
    HttpAnswer answer = json_reply(200, "[]");
    {
      std::lock_guard lock(st->mutex);
      hook = st->hook;
      const auto team = query_value(r.target, "subcategory_id");
      if (team) {
        if (auto it = st->people.find(*team); it != st->people.end()) answer = it->second;
      }
      answer.delay += st->delay;
    }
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

void FakeCloudTeams::set_people_answer(const std::string& subcategory_id, HttpAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->people[subcategory_id] = std::move(answer);
}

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

void FakeCloudTeams::on_people_request(std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->hook = std::move(hook);
}

} // namespace lumora::testing
