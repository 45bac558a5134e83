/*
 * Gives engine tests whole-file helpers and a fixture whose SQL helpers run on the pool's writer
 * connection, opened in the temporary folder.
 */
#include "engine_fixture.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace lumora::testing {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is flushed and closed before put returns.
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  // EXPECT lets the function go on to return a value; after a failed stat that is 0, from the
  // zeroed struct.
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

EngineTest::EngineTest() : pool(db::DbPool::open(dir / "lumora-local.db")) {}

void EngineTest::sql(const std::string& text, const db::Params& params) {
  auto w = pool->writer();
  db::execute(w.conn(), text, params);
}

std::int64_t EngineTest::count(const std::string& text, const db::Params& params) {
  auto w = pool->writer();
  return db::query_scalar<std::int64_t>(w.conn(), text, params);
}

} // namespace lumora::testing
