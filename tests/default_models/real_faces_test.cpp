// Real faces through the command layer with the default models, as a person
// meets them: the application started on a temporary home, one headshot per
// person indexed, then every altered demo photo matched against the roster.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "default_models.hpp"

namespace lumora::default_models_test {
namespace {

// The own detector's least score for a headshot face (index_headshots).
constexpr double kHeadshotGate = 0.8;

struct Face {
  std::string name;
  std::string photo;
  std::optional<std::string> headshot; // none: a face of the photo nobody is enrolled for
  double size = 0;                     // face width, fraction of the photo's width
  std::map<std::string, std::pair<double, double>> centres; // altered photo -> centre
};

// The application of one test process, started once for all its tests.
struct World : DefaultApp {
  testing::TempDir fixture;
  std::vector<Face> faces;
  std::map<std::string, std::int64_t> subjects; // enrolled person -> subject id
  json indexed;                                 // the indexing command's answer

  void build() {
    if (std::string failed = run_fixture_script(
            LUMORA_MAKE_REAL_FACES, {"--demo", kDemoDir.string(), fixture.path().string()});
        !failed.empty())
      throw std::runtime_error(failed);
    for (const json& p : json::parse(std::ifstream(fixture / "people.json"))) {
      Face f{p["name"].get<std::string>(),
             p["photo"].get<std::string>(),
             std::nullopt,
             p["face_size"].get<double>(),
             {}};
      if (!p["headshot"].is_null())
        f.headshot = (fixture / p["headshot"].get<std::string>()).string();
      for (auto it = p["centres"].begin(); it != p["centres"].end(); ++it)
        f.centres[it.key()] = {it.value()[0].get<double>(), it.value()[1].get<double>()};
      faces.push_back(std::move(f));
    }

    start();
    const auto org =
        ok("organizations_create", {{"payload", {{"name", "Club"}}}})["id"].get<std::int64_t>();
    json items = json::array();
    for (const Face& f : faces)
      if (f.headshot)
        items.push_back(
            {{"file_path", *f.headshot}, {"display_name", f.name}, {"external_id", f.name}});
    indexed = ok("processing_index_headshots", {{"organizationId", org}, {"items", items}});
    for (const json& item : indexed["items"])
      if (item["status"] == "created")
        subjects[item["external_id"].get<std::string>()] = item["subject_id"].get<std::int64_t>();
  }
};

class RealFaces : public ::testing::TestWithParam<const char*> {
protected:
  static void SetUpTestSuite() {
    if (const std::string missing = missing_inputs(true); !missing.empty()) {
      error = missing;
      return;
    }
    world = std::make_unique<World>();
    try {
      world->build();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  static void TearDownTestSuite() {
    world.reset();
    error.clear();
  }
  void SetUp() override { ASSERT_TRUE(error.empty()) << error; }

  // The candidate whose box centre lies within half a face of the face's centre.
  static const json* candidate_at(const json& result, const Face& face, const std::string& photo) {
    const auto [x, y] = face.centres.at(photo);
    const json* found = nullptr;
    for (const json& c : result["candidates"]) {
      if (c["match_source"] == "ocr_only") continue;
      const double cx = c["bbox_x"].get<double>() + c["bbox_w"].get<double>() / 2;
      const double cy = c["bbox_y"].get<double>() + c["bbox_h"].get<double>() / 2;
      if (std::fabs(cx - x) < face.size / 2 && std::fabs(cy - y) < face.size / 2) found = &c;
    }
    return found;
  }

  json match(const std::string& photo, const std::vector<std::int64_t>& roster) {
    return world->ok(
        "processing_match_photo",
        {{"filePath", (world->fixture / "photos" / photo).string()}, {"subjectIds", roster}});
  }

  static inline std::unique_ptr<World> world;
  static inline std::string error;
};

using RealFacesHeadshots = RealFaces;

TEST_F(RealFacesHeadshots, EveryHeadshotPassesTheDetectionScoreGate) {
  const json& r = world->indexed;
  EXPECT_EQ(r["created"], r["total"]);
  EXPECT_EQ(r["no_face"], 0);
  for (const json& item : r["items"]) {
    SCOPED_TRACE(item["external_id"].get<std::string>());
    EXPECT_EQ(item["status"], std::string("created")) << item["error_message"];
    ASSERT_TRUE(item["face_confidence"].is_number());
    EXPECT_GE(item["face_confidence"].get<double>(), kHeadshotGate);
  }
}

TEST_P(RealFaces, EachPersonIsAutoApprovedAndOtherPeopleStayBelowReview) {
  const std::string alteration = GetParam();
  std::map<std::string, std::vector<const Face*>> by_photo;
  for (const Face& f : world->faces)
    by_photo[f.photo].push_back(&f);
  std::vector<std::int64_t> everyone;
  for (const auto& [name, id] : world->subjects)
    everyone.push_back(id);
  ASSERT_EQ(everyone.size(), world->indexed["total"].get<std::size_t>()) << world->indexed;

  for (const auto& [source, faces] : by_photo) {
    const std::string photo = source.substr(0, source.size() - 4) + "_" + alteration + ".jpg";
    SCOPED_TRACE(photo);

    const json all = match(photo, everyone);
    for (const Face* f : faces) {
      if (!f->headshot) continue;
      const json* c = candidate_at(all, *f, photo);
      ASSERT_NE(c, nullptr) << f->name << "'s face was not found: " << all.dump();
      EXPECT_EQ((*c)["matched_subject_id"], world->subjects.at(f->name)) << f->name << ": " << *c;
      EXPECT_EQ((*c)["match_source"], std::string("auto_approved")) << f->name << ": " << *c;
    }

    // Each face against the other people of its photo: none of them reaches review.
    for (const Face* f : faces) {
      std::vector<std::int64_t> others;
      for (const Face* o : faces)
        if (o != f && o->headshot) others.push_back(world->subjects.at(o->name));
      const json r = match(photo, others);
      const json* c = candidate_at(r, *f, photo);
      ASSERT_NE(c, nullptr) << f->name << "'s face was not found: " << r.dump();
      EXPECT_EQ((*c)["match_source"], std::string("unmatched")) << f->name << ": " << *c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Alterations, RealFaces,
                         ::testing::Values("half", "rot6", "mirror", "dark"));

} // namespace
} // namespace lumora::default_models_test
