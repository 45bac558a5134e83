#pragma once
// The gallery, folder and photo commands against the fake service, signed in.
#include <string>
#include <vector>

#include "cloud_fixture.hpp"
#include "commands/cloud/galleries.hpp"

namespace lumora::testing {

class GalleryCommandTest : public CloudCommandTest {
protected:
  // Nothing listens there: a request sent to the wrong base fails.
  static constexpr const char* kNowhere = "http://127.0.0.1:9";

  GalleryCommandTest() {
    CommandTable table;
    register_cloud(table);
    register_cloud_galleries(table);
    h.dispatcher.emplace(h.app, std::move(table));
    sign_in();
  }

  // Requests to the gallery service, the sign-in and account calls left out.
  std::vector<HttpRequestSeen> service_requests() const {
    std::vector<HttpRequestSeen> out;
    for (auto& r : cloud.requests())
      if (r.target.starts_with("/api/") && !r.target.starts_with("/api/auth/")) out.push_back(r);
    return out;
  }
  // The last service request's body; "" when there was none.
  std::string last_body() const {
    auto seen = service_requests();
    return seen.empty() ? "" : seen.back().body;
  }
  void web_base_nowhere() {
    db::settings_set_value(*h.app.db, cloud::kWebBaseSetting, std::string(kNowhere));
  }
  void api_base_nowhere() {
    db::settings_set_value(*h.app.db, cloud::kApiBaseSetting, std::string(kNowhere));
  }

  FakeCloudAccount account{cloud, FakeLogin{}};
  FakeCloudGalleries service{cloud, account};
};

} // namespace lumora::testing
