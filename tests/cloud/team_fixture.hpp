/*
 * Gives the team check tests one fixture that signs in to the fake cloud, serves painted pictures
 * and runs checks through cloud_teams_check. A test sets a team's people on teams, calls link or
 * check_all, then reads the outcome from the summary, from the database through text, or from
 * team_events. The app in h is shared by the steps of a test, so what one check stores is what the
 * next one compares with. load_engine has to run before a check that should add people.
 */
#pragma once
// Team checks against the fake cloud service: a signed-in account, linked
// teams and painted headshots that the blob-detecting test engine finds a
// face in (or, plain grey, none).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cloud/team_sync.hpp"
#include "cloud_fixture.hpp"
#include "detect_fixture.hpp"
#include "fixtures.hpp"
#include "headshot_fixture.hpp"
#include "log_capture.hpp"

namespace lumora::testing {

// Tests compare stored files with a fresh call, so equal arguments must give equal bytes. Another
// size, such as 480, is how they get a different picture that still has a face.
inline std::string painted_headshot(bool face, bool number = false, std::uint32_t size = 512) {
  const imaging::Rgb8Image image = review_test::headshot_pixels({size, size, face, number, false});
  const auto bytes = imaging::fixtures::png(image.width, image.height, 3, 8, image.pixels);
  return std::string(bytes.begin(), bytes.end());
}

// A file that can't be opened reads as an empty string, not as an error.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> file_names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    out.push_back(entry.path().filename().string());
  // directory_iterator has no fixed order, so the names are sorted before a test compares them.
  std::sort(out.begin(), out.end());
  return out;
}

class TeamSyncTest : public CloudCommandTest {
protected:
  TeamSyncTest() : account(cloud, FakeLogin{}), teams(cloud) {
    sign_in();
    cloud::emit_teams_progress(h.app, std::nullopt); // no slot left over from another test
    // Taken after the null progress above, so team_events leaves that one out.
    first_event = h.sink->events().size();
  }

  void load_engine() {
    models = std::make_unique<ModelsFolder>();
    models->add("vyn_face_det_v1.onnx", "vyn_face_det_blobs.onnx");
    models->add("vyn_face_rec_v0.onnx");
    models->add("vyn_jersey_det_v1.onnx", "vyn_jersey_det_blobs.onnx");
    models->add("vyn_jersey_read_v1.onnx", "vyn_jersey_read_" + review_test::kReadNumber + ".onnx");
    h.app.engine = detect_test::blob_engine(*models);
    // A failed ASSERT returns from load_engine alone; the calling test still goes on.
    ASSERT_TRUE(h.app.engine);
  }

  // A person whose headshot is served at /h/<id>.png (relative to the photo
  // host), painted with a face.
  FakeTeamPerson person(const std::string& id, const std::string& name, bool face = true,
                        std::optional<std::string> jersey = std::nullopt) {
    const std::string path = "h/" + id + ".png";
    teams.set_picture("/" + path, painted_headshot(face));
    return FakeTeamPerson{id, name, std::move(jersey), std::nullopt, path};
  }

  static db::CloudTeamRef team_ref(const std::string& id, const std::string& name,
                                   const std::string& category = "cat-1") {
    return db::CloudTeamRef{category, "Club", id, name, std::nullopt};
  }

  // Links the teams and checks them in the same call. The true means the check waits for a running
  // one instead of being skipped.
  cloud::TeamSyncSummary link(std::vector<db::CloudTeamRef> refs) {
    return cloud::cloud_teams_check(h.app, cloud::TeamCheckScope::link_teams(std::move(refs)),
                                    true);
  }
  // With an age of 0 a team is due again even right after link.
  cloud::TeamSyncSummary check_all(std::int64_t max_age = 0) {
    return cloud::cloud_teams_check(h.app, cloud::TeamCheckScope::all_teams(max_age), true);
  }

  void sql(const std::string& text, const db::Params& params = {}) {
    h.app.db->with_writer([&](db::Connection& c) { db::execute(c, text, params); });
  }
  // A NULL column comes back as nullopt, which is how tests see that a field was cleared.
  std::optional<std::string> text(const std::string& query, const db::Params& params = {}) {
    return h.app.db->with_writer([&](db::Connection& c) {
      return db::query_row(c, query, params,
                           [](const db::Row& r) { return r.get<std::optional<std::string>>(0); });
    });
  }
  // The team check events since the fixture was made.
  std::vector<std::pair<std::string, json>> team_events() const {
    std::vector<std::pair<std::string, json>> out;
    const auto all = h.sink->events();
    for (std::size_t i = first_event; i < all.size(); ++i)
      if (all[i].first == cloud::kTeamsProgressEvent || all[i].first == cloud::kTeamsSyncedEvent)
        out.push_back(all[i]);
    return out;
  }

  FakeCloudAccount account;
  FakeCloudTeams teams;
  std::unique_ptr<ModelsFolder> models;
  std::size_t first_event = 0;
};

} // namespace lumora::testing
