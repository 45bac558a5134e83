// 200 generated 24-megapixel JPEGs sent into a gallery and fetched back
// through the fake cloud service on loopback, beside curl putting and getting
// the same files one at a time: files per second and MB/s, which show the
// per-file cost of our request sequence, the file read and the placement.
// Then the peak resident memory while one 1 GB file uploads, which must stay
// far below the file's size. The service runs in a child process, so its
// copies of the bodies never count as ours.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "api/team_sync.hpp"
#include "cloud/account.hpp"
#include "cloud/config.hpp"
#include "cloud/transfer/download.hpp"
#include "cloud/transfer/upload.hpp"
#include "db/settings.hpp"
#include "fake_cloud.hpp"
#include "fake_keyring.hpp"
#include "imaging/jpeg_output.hpp"
#include "lib/app_state.hpp"
#include "secrets/secrets.hpp"
#include "temp_home.hpp"

namespace {

using namespace lumora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kFiles = 200;
constexpr std::uint64_t kBigFile = std::uint64_t{1} << 30;

// One camera-like frame (a gradient with sensor noise), encoded once; each
// copy differs by a comment segment after SOI so no two files are equal.
std::string frame() {
  constexpr std::uint32_t w = 6000, h = 4000;
  imaging::Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::minstd_rand rng(7);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &img.pixels[(std::size_t{y} * w + x) * 3];
      const int noise = static_cast<int>(rng() % 24);
      p[0] = static_cast<std::uint8_t>((x * 200 / w + noise) & 0xff);
      p[1] = static_cast<std::uint8_t>((y * 200 / h + noise) & 0xff);
      p[2] = static_cast<std::uint8_t>(((x + y) * 100 / (w + h) + noise) & 0xff);
    }
  const auto bytes = imaging::encode_jpeg_with_icc(img, 90, {});
  return std::string(bytes.begin(), bytes.end());
}

std::string numbered_copy(const std::string& jpeg, int n) {
  const std::string text = fmt::format("frame {}", n);
  std::string com = "\xff\xfe";
  com += static_cast<char>(((text.size() + 2) >> 8) & 0xff);
  com += static_cast<char>((text.size() + 2) & 0xff);
  com += text;
  return jpeg.substr(0, 2) + com + jpeg.substr(2);
}

// The service in a child process: prints its port on ready[1], serves until
// quit[1] closes in the parent.
pid_t start_service(const fs::path& photos, const int ready[2], const int quit[2]) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Our copies of the parent's ends would keep the quit pipe open for ever.
  ::close(ready[0]);
  ::close(quit[1]);
  {
    testing::FakeCloud cloud;
    cloud.forget_bodies();
    testing::FakeCloudAccount account(cloud, testing::FakeLogin{});
    testing::FakeCloudGalleries galleries(cloud, account);
    galleries.add_gallery(R"({"gallery_id":"g-1","gallery_title":"Bench"})");
    testing::FakeCloudTransfers transfers(cloud, account, galleries, "g-1");
    transfers.forget_bodies();
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = fmt::format("IMG_{:04}.jpg", i);
      transfers.add_file(fmt::format("p-{}", i), name, testing::read_file(photos / name));
      cloud.route("PUT", fmt::format("/raw/{}", i), testing::HttpAnswer{});
    }
    const std::string port = std::to_string(cloud.port()) + "\n";
    (void)!::write(ready[1], port.data(), port.size());
    char c;
    while (::read(quit[0], &c, 1) > 0) {
    }
  }
  ::_exit(0);
}

std::uint64_t peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_CloudTransfer(benchmark::State& state) {
  testing::TempHome home;
  const fs::path photos = home / "photos", dest = home / "dest", curl_dest = home / "curl";
  fs::create_directories(photos);
  fs::create_directories(dest);
  fs::create_directories(curl_dest);
  const auto g0 = Clock::now();
  const std::string jpeg = frame();
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back((photos / fmt::format("IMG_{:04}.jpg", i)).string());
    testing::write_file(paths.back(), numbered_copy(jpeg, i));
  }
  const fs::path big = home / "big.mov";
  { std::ofstream(big, std::ios::binary); }
  fs::resize_file(big, kBigFile); // read back as zeros; only the read and the send matter
  const double generate_s = seconds_since(g0);
  const double total_mb = double(fs::file_size(paths[0])) * kFiles / 1e6;

  int ready[2], quit[2];
  if (::pipe(ready) != 0 || ::pipe(quit) != 0) return state.SkipWithError("pipe");
  const pid_t child = start_service(photos, ready, quit);
  ::close(ready[1]);
  ::close(quit[0]);
  struct Service { // stopped and waited for on every way out
    int quit;
    pid_t pid;
    ~Service() {
      ::close(quit);
      ::waitpid(pid, nullptr, 0);
    }
  } service{quit[1], child};
  char buf[32] = {};
  if (::read(ready[0], buf, sizeof buf - 1) <= 0) return state.SkipWithError("no service");
  const std::string base = fmt::format("http://127.0.0.1:{}", std::atoi(buf));

  secrets::testing::reset();
  secrets::init(home / "secrets", std::make_shared<testing::FakeKeyring>(), home / "key");
  AppState app;
  app.db = db::DbPool::open(home / "lumora-local.db");
  for (auto key : {api::kHostedBaseSetting, cloud::kWebBaseSetting, cloud::kApiBaseSetting,
                   cloud::kPhotoHostSetting})
    db::settings_set_value(*app.db, key, base);
  db::settings_set_value(*app.db, cloud::kPublishableKeySetting, std::string("pk-bench"));
  cloud::cloud_sign_in(*app.db, "ana@example.com", "pw");

  for (auto _ : state) {
    cloud::transfer::UploadRequest up;
    up.gallery_id = "g-1";
    up.paths.assign(paths.begin(), paths.end());
    up.apply_edits = false;
    auto t0 = Clock::now();
    const auto sent = cloud::transfer::cloud_upload_files(app, *app.db, up);
    const double upload_s = seconds_since(t0);
    if (sent.uploaded != kFiles) return state.SkipWithError("not every file was uploaded");

    t0 = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
      const std::string cmd =
          fmt::format("curl -sf -o /dev/null -H 'Content-Type: image/jpeg' -T '{}' {}/raw/{}",
                      paths[i], base, i);
      if (std::system(cmd.c_str()) != 0) return state.SkipWithError("curl PUT failed");
    }
    const double curl_put_s = seconds_since(t0);

    std::vector<std::string> ids;
    for (int i = 0; i < kFiles; ++i)
      ids.push_back(fmt::format("p-{}", i));
    t0 = Clock::now();
    const auto got = cloud::transfer::cloud_download_photos(app, *app.db, "g-1", ids, dest);
    const double download_s = seconds_since(t0);
    if (got.downloaded != kFiles) return state.SkipWithError("not every file was downloaded");

    t0 = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
      const std::string cmd = fmt::format("curl -sf -o '{}/IMG_{:04}.jpg' {}/files/p-{}",
                                          curl_dest.string(), i, base, i);
      if (std::system(cmd.c_str()) != 0) return state.SkipWithError("curl GET failed");
    }
    const double curl_get_s = seconds_since(t0);

    reset_peak_rss();
    const std::uint64_t before_kb = peak_rss_kb();
    up.paths = {big};
    t0 = Clock::now();
    const auto one = cloud::transfer::cloud_upload_files(app, *app.db, up);
    const double big_s = seconds_since(t0);
    if (one.uploaded != 1) return state.SkipWithError("the 1 GB file was not uploaded");

    state.counters["upload_files_per_s"] = kFiles / upload_s;
    state.counters["upload_mb_per_s"] = total_mb / upload_s;
    state.counters["curl_put_files_per_s"] = kFiles / curl_put_s;
    state.counters["curl_put_mb_per_s"] = total_mb / curl_put_s;
    state.counters["download_files_per_s"] = kFiles / download_s;
    state.counters["download_mb_per_s"] = total_mb / download_s;
    state.counters["curl_get_files_per_s"] = kFiles / curl_get_s;
    state.counters["curl_get_mb_per_s"] = total_mb / curl_get_s;
    state.counters["file_mb"] = total_mb / kFiles;
    state.counters["big_upload_s"] = big_s;
    state.counters["big_rss_before_mb"] = double(before_kb) / 1024;
    state.counters["big_peak_rss_mb"] = double(peak_rss_kb()) / 1024;
    state.counters["generate_s"] = generate_s;
  }
  secrets::testing::reset();
}
BENCHMARK(BM_CloudTransfer)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
