#pragma once
// A core with a migrated database and a temporary home for the browse cache
// tests, with helpers that make cache entries and change files' times.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "commands/browse/browse.hpp"
#include "commands/command_table.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "processing/browse_cache.hpp"
#include "temp_home.hpp"

namespace lumora::browse_test {

namespace fs = std::filesystem;

inline void set_mtime(const fs::path& p, std::int64_t seconds, long nanos = 0) {
  timespec ts[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0) << p;
}

// Waits up to 5 s for cond.
template <class F> bool eventually(F cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

class CacheTest : public ::testing::Test {
protected:
  CacheTest() {
    app.db = db::DbPool::open(home.path() / "db" / "lumora-local.db");
    root = browse::app_cache_dir();
  }

  // A photo file with content and a fixed modification time.
  fs::path photo(const std::string& rel, const std::string& content = "photo bytes",
                 std::int64_t mtime = 1'700'000'000) {
    fs::path p = home.path() / rel;
    fs::create_directories(p.parent_path());
    testing::write_file(p, content);
    set_mtime(p, mtime);
    return p;
  }

  // A cache file of `size` bytes for the photo, recorded like a producer does.
  browse::BrowseCacheKey entry(const fs::path& photo_path,
                               std::string_view sub = browse::kThumbsDir,
                               std::uint32_t dim = browse::kThumbDim, std::size_t size = 100) {
    auto key = browse::cache_key_for_file(photo_path, dim);
    fs::path dir = browse::create_dir_logged(root, sub);
    testing::write_file(dir / key.cache_key, std::string(size, 'j'));
    browse::record_browse_cache_entry(app, key, sub, photo_path.string(), dim);
    return key;
  }

  std::int64_t count(const std::string& sql) {
    auto w = app.db->writer();
    return db::query_scalar<std::int64_t>(w.conn(), sql);
  }
  std::int64_t rows() { return count("SELECT COUNT(*) FROM browse_thumb_cache"); }
  bool has_row(const std::string& key) {
    auto w = app.db->writer();
    return db::query_scalar<std::int64_t>(
               w.conn(), "SELECT COUNT(*) FROM browse_thumb_cache WHERE cache_key = ?1", {key}) ==
           1;
  }
  std::vector<json> events(const std::string& name) {
    std::vector<json> out;
    for (auto& [n, payload] : sink->events())
      if (n == name) out.push_back(payload);
    return out;
  }

  testing::TempHome home;
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  AppState app{sink};
  fs::path root;
};

// The browse commands behind the dispatcher, over the same kind of core.
class CommandsTest : public ::testing::Test {
protected:
  CommandsTest() : h([](CommandTable& t) { register_browse_thumbs(t); }) {
    h.app.db = db::DbPool::open(home.path() / "db" / "lumora-local.db");
    root = browse::app_cache_dir();
  }
  Answer call(const std::string& name, const json& args) { return h.call(name, args.dump()); }
  // The answer as a path text; fails the test on an error.
  std::string path_of(const std::string& name, const fs::path& file) {
    Answer a = call(name, {{"filePath", file.string()}});
    EXPECT_TRUE(a.ok) << name << " " << file << ": " << a.text;
    if (!a.ok) return {};
    json v = json::parse(a.text);
    return v.is_string() ? v.get<std::string>() : std::string("null");
  }
  std::string error_of(const std::string& name, const fs::path& file) {
    Answer a = call(name, {{"filePath", file.string()}});
    EXPECT_FALSE(a.ok) << name << " answered " << a.text;
    return a.text;
  }
  std::int64_t count(const std::string& sql) {
    auto w = h.app.db->writer();
    return db::query_scalar<std::int64_t>(w.conn(), sql);
  }
  std::size_t files_in(std::string_view sub) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(root / sub, ec), end; !ec && it != end; it.increment(ec))
      ++n;
    return n;
  }

  testing::TempHome home;
  testing::Harness h;
  fs::path root;
};

} // namespace lumora::browse_test
