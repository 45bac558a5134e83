// fake-cloud: the tests' stand-in cloud service as a program, for runs of the
// real window. Serves the sign-in service, the account endpoints, the team
// roster, the headshot pictures and one folder with a gallery of two photos
// (one with a pending face match), its share links, its uploads and the
// photo host's pictures at every size, on one 127.0.0.1 origin; prints
// "FAKE_CLOUD_URL=<base>" once it listens and runs until its standard input
// closes or it is signalled. A line "down" on its standard input makes every
// request answer 503 until a line "up" (an outage with the sessions kept).
//
//   fake-cloud [--email E] [--password P] [--expires-in S]
//              [--account ID=NAME]...   (repeat for a login of several accounts)
//              [--picture FILE]         (a JPEG or PNG served for every gallery
//                                        picture instead of one grey pixel)
//              [--put-delay-ms MS]      (each uploaded file is answered MS later)
#include <chrono>
//              [--team-headshot FILE]... (a second Cloud team, "Blues", whose
//                                        people have these pictures as
//                                        headshots, plus one still pending)
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fake_cloud.hpp"

namespace {

using lumora::testing::FakeAccount;
using lumora::testing::FakeCloud;
using lumora::testing::FakeCloudAccount;
using lumora::testing::FakeCloudGalleries;
using lumora::testing::FakeCloudReview;
using lumora::testing::FakeCloudTransfers;
using lumora::testing::FakeLogin;
using lumora::testing::HttpAnswer;
using lumora::testing::json_reply;

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// A 1x1 grey PNG: enough for the page to show a picture.
const unsigned char kPixel[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
    0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9C, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81, 0x77, 0xCD, 0x72, 0xB6, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

int usage() {
  std::fprintf(stderr, "usage: fake-cloud [--email E] [--password P] [--expires-in S] "
                       "[--account ID=NAME]... [--picture FILE] [--put-delay-ms MS]\n"
                       "       [--team-headshot FILE]...\n");
  return 64;
}

// Slow uploads let a window test see a send running, and stop it.
void slow_uploads(FakeCloudTransfers& transfers, int delay_ms) {
  if (delay_ms <= 0) return;
  transfers.on_put([delay_ms](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  });
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The text after "name=" in the target's query, undecoded; empty when absent.
std::string query_text(const std::string& target, const std::string& name) {
  const auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::size_t at = q + 1;
  while (at <= target.size()) {
    const auto end = std::min(target.find('&', at), target.size());
    const std::string pair = target.substr(at, end - at);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

// Two Cloud teams in one category: "Reds" with the one person every test
// knows, and "Blues" with a person per picture given (served on the photo
// host under people/, at its prepared headshot size too) and one whose
// headshot is still pending.
int add_painted_team(FakeCloud& cloud, const std::vector<std::string>& files) {
  using nlohmann::json;
  static const char* const kNames[] = {"Ben Ortiz", "Cleo Park", "Dan Wu", "Eve Hale", "Finn Roe"};
  if (files.size() > std::size(kNames)) {
    std::fprintf(stderr, "fake-cloud: at most %zu team headshots\n", std::size(kNames));
    return 64;
  }
  cloud.route("GET", "/api/headshots/categories",
              json_reply(200, json::array({{{"category_id", "cat-1"},
                                            {"name", "Youth"},
                                            {"subcategories",
                                             json::array({{{"subcategory_id", "team-1"},
                                                           {"name", "U12 Reds"},
                                                           {"display_name", "Reds"}},
                                                          {{"subcategory_id", "team-2"},
                                                           {"name", "U14 Blues"},
                                                           {"display_name", "Blues"}}})}}})
                                  .dump()));
  json reds = json::array({{{"person_id", "p-1"},
                            {"name", "Ana Ruiz"},
                            {"jersey_number", "7"},
                            {"position", "Forward"},
                            {"team_name", "U12 Reds"},
                            {"headshot_url", "photos/p-1.png"},
                            {"is_indexed", false}}});
  json blues = json::array();
  auto pictures = std::make_shared<std::map<std::string, std::string>>();
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string bytes;
    if (!read_file(files[i], bytes)) {
      std::fprintf(stderr, "fake-cloud: cannot read %s\n", files[i].c_str());
      return 66;
    }
    const std::string id = "b-" + std::to_string(i + 1);
    (*pictures)[id + ".png"] = std::move(bytes);
    blues.push_back({{"person_id", id},
                     {"name", kNames[i]},
                     {"jersey_number", std::to_string(10 + i)},
                     {"position", "Guard"},
                     {"team_name", "U14 Blues"},
                     {"headshot_url", "people/team-2/" + id + ".png"},
                     {"is_indexed", false}});
  }
  blues.push_back({{"person_id", "b-pending"},
                   {"name", "Pat Pending"},
                   {"jersey_number", "99"},
                   {"position", nullptr},
                   {"team_name", "U14 Blues"},
                   {"headshot_url", "pending"},
                   {"is_indexed", false}});
  json everyone = reds;
  for (const json& p : blues)
    everyone.push_back(p);
  cloud.route("GET", "/api/headshots",
              [reds = reds.dump(), blues = blues.dump(), all = everyone.dump()](const auto& r) {
                const std::string team = query_text(r.target, "subcategory_id");
                if (team == "team-1") return json_reply(200, reds);
                if (team == "team-2") return json_reply(200, blues);
                return json_reply(200, team.empty() ? all : "[]");
              });
  // people/team-2/b-1.png and its prepared size people/team-2/_v/headshot/b-1.png.
  cloud.route_prefix("GET", "/people/", [pictures](const auto& r) {
    std::string path = r.target.substr(0, r.target.find('?'));
    const std::string name = path.substr(path.rfind('/') + 1);
    const auto it = pictures->find(name);
    if (it == pictures->end()) return HttpAnswer{404, "Not Found", {}, "{}"};
    return HttpAnswer{200, "OK", {{"Content-Type", "image/png"}}, it->second};
  });
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  FakeLogin login;
  std::vector<FakeAccount> accounts;
  std::string picture_file;
  int put_delay_ms = 0;
  std::vector<std::string> team_headshots;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (flag == "--email") {
      login.email = value;
    } else if (flag == "--password") {
      login.password = value;
    } else if (flag == "--expires-in") {
      login.expires_in = std::stoll(value);
    } else if (flag == "--picture") {
      picture_file = value;
    } else if (flag == "--put-delay-ms") {
      put_delay_ms = std::stoi(value);
    } else if (flag == "--team-headshot") {
      team_headshots.push_back(value);
    } else if (flag == "--account") {
      const auto eq = value.find('=');
      if (eq == std::string::npos) return usage();
      accounts.push_back({value.substr(0, eq), value.substr(eq + 1)});
    } else {
      return usage();
    }
  }
  if (!accounts.empty()) login.accounts = accounts;

  FakeCloud cloud;
  FakeCloudAccount account(cloud, login);
  using nlohmann::json;
  cloud.route(
      "GET", "/api/headshots/categories",
      json_reply(200, json::array({{{"category_id", "cat-1"},
                                    {"name", "Youth"},
                                    {"subcategories", json::array({{{"subcategory_id", "team-1"},
                                                                    {"name", "U12 Reds"},
                                                                    {"display_name", "Reds"}}})}}})
                          .dump()));
  cloud.route("GET", "/api/headshots",
              json_reply(200, json::array({{{"person_id", "p-1"},
                                            {"name", "Ana Ruiz"},
                                            {"jersey_number", "7"},
                                            {"position", "Forward"},
                                            {"team_name", "U12 Reds"},
                                            {"headshot_url", "photos/p-1.png"},
                                            {"is_indexed", false}}})
                                  .dump()));
  cloud.route("GET", "/photos/p-1.png",
              HttpAnswer{200,
                         "OK",
                         {{"Content-Type", "image/png"}},
                         std::string(reinterpret_cast<const char*>(kPixel), sizeof kPixel)});

  if (!team_headshots.empty())
    if (const int failed = add_painted_team(cloud, team_headshots)) return failed;

  FakeCloudGalleries galleries(cloud, account);
  galleries.add_folder(R"({"folder_id":"f-1","folder_name":"Club","sort_order":1})");
  galleries.add_gallery(R"({"gallery_id":"g-1","gallery_title":"Spring Cup",)"
                        R"("event_date":"2025-05-01","status":"published","visibility":"private",)"
                        R"("downloads_enabled":true,"photo_count":2,"folder_id":"f-1",)"
                        R"("photographer_id":"user-1"})");
  galleries.add_photo("g-1", R"({"photo_id":"p-1","display_name":"IMG_0001.jpg",)"
                             R"("photo_url":"galleries/g-1/p-1.jpg",)"
                             R"("width":6000,"height":4000,"approved_people":"Ana Ruiz"})");
  galleries.add_photo("g-1", R"({"photo_id":"p-2","display_name":"IMG_0002.jpg",)"
                             R"("photo_url":"galleries/g-1/p-2.jpg",)"
                             R"("width":4000,"height":6000,"pending_matches":1})");

  // Every gallery picture, prepared size or resized, is the grey pixel or the given file.
  HttpAnswer picture{200,
                     "OK",
                     {{"Content-Type", "image/png"}},
                     std::string(reinterpret_cast<const char*>(kPixel), sizeof kPixel)};
  if (!picture_file.empty()) {
    std::ifstream in(picture_file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "fake-cloud: cannot read %s\n", picture_file.c_str());
      return 66;
    }
    picture.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (picture.body.size() > 2 && static_cast<unsigned char>(picture.body[0]) == 0xFF &&
        static_cast<unsigned char>(picture.body[1]) == 0xD8)
      picture.headers = {{"Content-Type", "image/jpeg"}};
  }
  for (const char* prefix : {"/galleries/", "/cdn-cgi/image/"})
    cloud.route_prefix("GET", prefix, [picture](const auto&) { return picture; });

  FakeCloudReview review(cloud, account);
  review.add_match("g-1", R"({"match_id":"m-1","photo_id":"p-2","gallery_id":"g-1",)"
                          R"("person_id":"p-1","person_name":"Ana Ruiz","person_jersey":"7",)"
                          R"("similarity_score":0.91,"face_index":0,"status":"pending",)"
                          R"("match_method":"face","auto_approved":false,)"
                          R"("bounding_box":{"left":0.4,"top":0.2,"width":0.2,"height":0.2}})");
  review.set_gallery_roster("g-1", R"([{"person_id":"p-1","name":"Ana Ruiz",)"
                                   R"("jersey_number":"7","team_name":"U12 Reds"}])");
  FakeCloudTransfers transfers(cloud, account, galleries, "g-1");
  slow_uploads(transfers, put_delay_ms);

  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::printf("FAKE_CLOUD_URL=%s\n", cloud.base_url().c_str());
  std::fflush(stdout);
  std::string typed;
  while (!g_stop) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[256];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      typed.append(buf, static_cast<std::size_t>(n));
      for (auto end = typed.find('\n'); end != std::string::npos; end = typed.find('\n')) {
        const std::string line = typed.substr(0, end);
        typed.erase(0, end + 1);
        if (line != "down" && line != "up") continue;
        if (line == "down")
          cloud.set_outage(HttpAnswer{503, "Service Unavailable", {}, ""});
        else
          cloud.set_outage(std::nullopt);
        // Said once in force, so a test waits for it rather than for a time.
        std::printf("FAKE_CLOUD_%s\n", line == "down" ? "DOWN" : "UP");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
