// Photos with saved edits are sent as rendered JPEGs: which edits count, the
// name and type a rendered RAW goes under, photos of one name in two folders,
// a stop before the bake, and the bake folder gone after every send.
#include <atomic>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/transfer/stop_flag.hpp"
#include "db/photo_edits.hpp"
#include "dng_fixture.hpp"
#include "imaging/jpeg_output.hpp"
#include "platform/temp_files.hpp"
#include "transfer_fixture.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::json_reply;

std::string jpeg(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  imaging::Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (auto& v : img.pixels)
    v = static_cast<std::uint8_t>(rng() % 256);
  const auto bytes = imaging::encode_jpeg_with_icc(img, 90, {});
  return std::string(bytes.begin(), bytes.end());
}

class UploadBake : public testing::TransferCommandTest {
public:
  void crop(const std::string& path, float x, float y, float w, float hgt, float rotation) {
    auto wr = h.app.db->writer();
    processing::crop::CropInput c;
    c.crop_x = x;
    c.crop_y = y;
    c.crop_w = w;
    c.crop_h = hgt;
    c.rotation_deg = rotation;
    db::crop_put(wr.conn(), path, c);
  }
  void curve_only(const std::string& path) {
    auto wr = h.app.db->writer();
    processing::adjust::AdjustInput a;
    a.curve = {{0.f, 0.f}, {0.5f, 0.7f}, {1.f, 1.f}};
    db::adjustments_put(wr.conn(), path, a);
  }

protected:
  std::vector<fs::path> bake_folders() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(platform::private_temp_dir()))
      if (e.path().filename().string().starts_with("cloud-bake-")) out.push_back(e.path());
    return out;
  }
};

TEST_F(UploadBake, OnlyEditsThatChangeThePictureAreBaked) {
  struct Case {
    const char* name;
    std::function<void(UploadBake&, const std::string&)> edit;
    bool baked;
  };
  const Case cases[] = {
      {"a full-frame crop turned 0.005 degrees",
       [](UploadBake& t, const std::string& p) { t.crop(p, 0, 0, 1, 1, 0.005f); }, false},
      {"a tone curve alone", [](UploadBake& t, const std::string& p) { t.curve_only(p); }, true},
      {"a crop of the left half",
       [](UploadBake& t, const std::string& p) { t.crop(p, 0, 0, 0.5f, 1, 0); }, true},
  };
  unsigned n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = jpeg(64, 48, ++n);
    const std::string path = photo(fmt::format("{}/IMG_1.JPG", n), original);
    c.edit(*this, path);
    ok("cloud_upload_files", {{"galleryId", "g-1"}, {"paths", {path}}});
    const auto sent = transfers.uploads().back();
    EXPECT_EQ(sent.bytes == original, !c.baked);
    EXPECT_EQ(sent.filename, c.baked ? "IMG_1.jpg" : "IMG_1.JPG");
    EXPECT_EQ(sent.content_type, "image/jpeg");
    EXPECT_EQ(testing::read_file(path), original) << "the photo itself is never changed";
  }
  EXPECT_TRUE(bake_folders().empty());
}

TEST_F(UploadBake, AnEditedRawGoesAsAJpegOfItsStem) {
  const fs::path raw = photos / "IMG_1.CR3";
  testing::write_dng(raw, 64, 48);
  crop(raw.string(), 0.1f, 0.1f, 0.5f, 0.5f, 0);
  const json r = ok("cloud_upload_files", {{"galleryId", "g-1"}, {"paths", {raw.string()}}});
  EXPECT_EQ(r["uploaded"], 1);
  const auto sent = transfers.uploads().at(0);
  EXPECT_EQ(sent.filename, "IMG_1.jpg");
  EXPECT_EQ(sent.content_type, "image/jpeg");
  EXPECT_EQ(sent.bytes.substr(0, 2), "\xff\xd8");
}

TEST_F(UploadBake, PhotosOfOneNameInTwoFoldersAreRenderedApart) {
  const std::string a = photo("a/IMG_1.JPG", jpeg(64, 48, 7));
  const std::string b = photo("b/IMG_1.JPG", jpeg(48, 64, 8));
  curve_only(a);
  curve_only(b);
  ok("cloud_upload_files", {{"galleryId", "g-1"}, {"paths", {a, b}}});
  const auto sent = transfers.uploads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].filename, "IMG_1.jpg");
  EXPECT_EQ(sent[1].filename, "IMG_1.jpg");
  // Rendered into one place, the second render would have replaced the first.
  EXPECT_NE(sent[0].bytes, sent[1].bytes);
  EXPECT_NE(sent[0].bytes, testing::read_file(a));
  EXPECT_NE(sent[1].bytes, testing::read_file(b));
}

TEST_F(UploadBake, AStoppedSendRendersAndSendsNothing) {
  const std::string a = photo("IMG_1.JPG", jpeg(64, 48, 9));
  curve_only(a);
  ok("cloud_upload_cancel", {{"runId", "stop-bake"}});
  const json r =
      ok("cloud_upload_files", {{"galleryId", "g-1"}, {"paths", {a}}, {"runId", "stop-bake"}});
  EXPECT_EQ(r["stopped"], true);
  EXPECT_TRUE(transfers.uploads().empty());
  EXPECT_TRUE(bake_folders().empty());
}

// The stop lands while the first photo renders: it finishes, the others are
// never started, and nothing is sent.
TEST_F(UploadBake, AStopDuringTheBakeLeavesTheRestUnrendered) {
  std::vector<std::string> paths = {photo("big/IMG_0.JPG", jpeg(3000, 2000, 12))};
  for (int i = 1; i <= 3; ++i)
    paths.push_back(photo(fmt::format("small/IMG_{}.JPG", i), jpeg(64, 48, 12 + i)));
  for (const auto& p : paths)
    curve_only(p);
  std::atomic<bool> done{false};
  std::set<std::string> seen;
  std::thread watcher([&] {
    bool cancelled = false;
    while (!done) {
      for (const fs::path& folder : bake_folders()) {
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
          seen.insert(it->path().filename().string());
      }
      if (!cancelled && seen.count("0")) {
        cloud::transfer::stop_flag_for_run("mid-bake")->set();
        cancelled = true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const json r =
      ok("cloud_upload_files", {{"galleryId", "g-1"}, {"paths", paths}, {"runId", "mid-bake"}});
  done = true;
  watcher.join();
  EXPECT_EQ(seen, (std::set<std::string>{"0"}));
  EXPECT_EQ(r["stopped"], true);
  EXPECT_TRUE(transfers.uploads().empty());
}

TEST_F(UploadBake, TheBakeFolderGoesAfterARunError) {
  const std::string a = photo("IMG_1.JPG", jpeg(64, 48, 10));
  curve_only(a);
  cloud.route("POST", "/api/upload/presigned-urls", json_reply(500, R"({"message":"down"})"));
  EXPECT_EQ(err("cloud_upload_files", {{"galleryId", "g-1"}, {"paths", {a}}}),
            "requesting upload URLs: down");
  EXPECT_TRUE(bake_folders().empty());
}

TEST_F(UploadBake, ApplyEditsFalseSendsThePhotosAsTheyAre) {
  const std::string original = jpeg(64, 48, 11);
  const std::string a = photo("IMG_1.JPG", original);
  curve_only(a);
  ok("cloud_upload_files", {{"galleryId", "g-1"}, {"paths", {a}}, {"applyEdits", false}});
  EXPECT_EQ(transfers.uploads().at(0).bytes, original);
}

} // namespace
} // namespace lumora
