// The send engine against a real sshd on 127.0.0.1: parallel SFTP channels
// with rendered copies, and a RAW photo travelling with its XMP sidecar.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "ftp/send/send_engine.hpp"
#include "imaging/decode.hpp"
#include "sshd_server.hpp"
#include "temp_home.hpp"

namespace lumora::ftp {
namespace {
namespace fs = std::filesystem;
namespace fx = imaging::fixtures;
using testing::make_host_key;
using testing::Sshd;
using testing::TempDir;
using testing::TempHome;

class SftpSend : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string why = Sshd::unavailable_reason();
    if (!why.empty()) GTEST_SKIP() << why;
    server_.emplace(Sshd::Options{make_host_key(keys_.path(), "send")});
  }

  SendSettings settings(const std::string& folder) const {
    SendSettings s;
    s.host = "127.0.0.1";
    s.port = server_->port();
    s.username = Sshd::kUser;
    s.password = Sshd::kPassword;
    s.transport = "SFTP";
    s.remote_path = (server_->root() / folder).string();
    return s;
  }

  TempHome home_;
  TempDir keys_;
  std::optional<Sshd> server_;
};

TEST_F(SftpSend, FortyRenderedPhotosOverFourChannels) {
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    fx::Bytes rgb(60 * 40 * 3);
    for (std::size_t k = 0; k < rgb.size(); ++k)
      rgb[k] = static_cast<std::uint8_t>(k * 5 + i);
    const fs::path p = dir.path() / fmt::format("P{:02}.png", i);
    fx::write(p, fx::png(60, 40, 3, 8, rgb));
    files.push_back(p.string());
  }
  SendSettings s = settings("forty");
  s.max_long_edge = 30;
  s.parallel_uploads = 4;
  std::vector<ProgressSnapshot> progress;
  SendContext c;
  c.on_progress = [&](const ProgressSnapshot& p) { progress.push_back(p); };
  const SendResult r = ftp_send_batch(s, {}, {}, files, std::nullopt, std::nullopt, std::move(c));
  ASSERT_EQ(r.status, "success") << r.outcomes[0].error.value_or("");
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(r.outcomes[i].source_path, files[i]);
    const fs::path remote = server_->root() / "forty" / fmt::format("P{:02}.jpg", i);
    ASSERT_TRUE(fs::exists(remote));
    EXPECT_EQ(fs::file_size(remote), r.outcomes[i].bytes);
    const imaging::DecodedImage img = imaging::open_image_any(remote);
    EXPECT_EQ(img.width, 30u);
    EXPECT_EQ(img.height, 20u);
    sum += r.outcomes[i].bytes;
  }
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front().bytes_sent, 0u);
  for (std::size_t i = 1; i < progress.size(); ++i)
    EXPECT_GE(progress[i].bytes_sent, progress[i - 1].bytes_sent);
  EXPECT_TRUE(progress.back().done);
  EXPECT_EQ(progress.back().bytes_sent, sum);
  EXPECT_EQ(progress.back().bytes_total, sum);
}

TEST_F(SftpSend, RawGoesOutWithItsSidecarAndACopy) {
  TempDir dir, copies;
  const fs::path raw = dir.path() / "IMG_1.CR3";
  fx::write(raw, fx::raw_container("cr3", {}, 300'000));
  fx::write(dir.path() / "IMG_1.xmp", fx::Bytes{'<', 'x', '/', '>'});
  SendSettings s = settings("raw");
  s.embed_metadata = true;
  SendContext c;
  c.local_copy = local_copy_start(copies.path());
  const SendResult r = ftp_send_batch(s, {}, {}, {raw.string()}, std::nullopt,
                                      std::vector<std::string>{"team_001"}, std::move(c));
  ASSERT_EQ(r.status, "success") << r.outcomes[0].error.value_or("");
  EXPECT_EQ(fx::read(server_->root() / "raw" / "team_001.CR3"), fx::read(raw));
  EXPECT_EQ(fx::read(server_->root() / "raw" / "team_001.xmp"), fx::read(dir.path() / "IMG_1.xmp"));
  EXPECT_EQ(r.outcomes[0].bytes, fs::file_size(raw));
  ASSERT_TRUE(r.outcomes[0].local_copy_path.has_value());
  EXPECT_EQ(fx::read(*r.outcomes[0].local_copy_path), fx::read(raw));
  EXPECT_TRUE(fs::exists(copies.path() / "team_001.xmp"));
  EXPECT_EQ(r.recipe.files.at(raw.string()).remote_name, "team_001.CR3");
}

} // namespace
} // namespace lumora::ftp
