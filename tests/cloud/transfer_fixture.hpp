#pragma once
// The transfer commands against the fake service, signed in, with one gallery
// "g-1" and short limits so that hung requests end within a test.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud/transfer/requests.hpp"
#include "commands/cloud/transfer.hpp"
#include "db/query.hpp"
#include "gallery_fixture.hpp"

namespace lumora::testing {

class TransferCommandTest : public GalleryCommandTest {
protected:
  using Limits = cloud::transfer::TransferLimits;
  static Limits short_limits() {
    Limits l;
    l.transfer_timeout = std::chrono::milliseconds(1500);
    l.connect_timeout = std::chrono::milliseconds(1000);
    l.stop_grace = std::chrono::milliseconds(400);
    l.finalize_retry_delay = std::chrono::milliseconds(50);
    return l;
  }

  TransferCommandTest() {
    CommandTable table;
    register_cloud(table);
    register_cloud_galleries(table);
    register_cloud_transfer(table);
    h.dispatcher.emplace(h.app, std::move(table));
    cloud::transfer::testing::set_transfer_limits(short_limits());
    service.add_gallery(R"({"gallery_id":"g-1","gallery_title":"Spring Cup"})");
    std::filesystem::create_directories(photos);
  }
  ~TransferCommandTest() override { cloud::transfer::testing::set_transfer_limits(std::nullopt); }

  static void limits(const Limits& l) { cloud::transfer::testing::set_transfer_limits(l); }

  // A file of these bytes under the photos folder; its path as text.
  std::string photo(const std::string& rel, const std::string& bytes) {
    const auto path = photos / rel;
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
    return path.string();
  }

  std::optional<std::string> mark() {
    auto w = h.app.db->writer();
    return db::query_one(w.conn(), "SELECT value FROM settings WHERE key = ?1",
                         {std::string("cloud_unfinished_send:g-1")},
                         [](const db::Row& r) { return r.get<std::string>(0); });
  }
  void set_mark(const std::string& value) {
    db::settings_set_value(*h.app.db, "cloud_unfinished_send:g-1", value);
  }

  std::vector<json> events(std::string_view name) const {
    std::vector<json> out;
    for (auto& [n, payload] : h.sink->events())
      if (n == name) out.push_back(payload);
    return out;
  }

  std::filesystem::path photos = dir / "photos";
  FakeCloudTransfers transfers{cloud, account, service, "g-1"};
};

} // namespace lumora::testing
