// The preserved-name commands over a real database.
#include <algorithm>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/browse/browse.hpp"
#include "db/photo_index.hpp"

namespace lumora {
namespace {

// Puts six rows straight into the index, without photos on disk, and runs the commands against
// them.
class PreservedNames : public testing::CommandDbTest {
protected:
  PreservedNames() : CommandDbTest(register_browse_listing) {
    // The folders /p/bc and /p/b0 share the prefix "/p/b" without lying inside it. "0" is the byte
    // right after "/", so /p/b0 also sorts directly behind everything under /p/b/ and catches a
    // range that ends one step too late. The name with byte 0xff is not valid UTF-8.
    for (const auto& [path, name] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"/p/b/1.jpg", "img_0001.jpg"},
             {"/p/b/sub/2.jpg", ""},
             {"/p/bc/3.jpg", "img_0003.jpg"},
             {"/p/b0/4.jpg", "img_0004.jpg"},
             {"/p/b/\xff.jpg", std::nullopt},
             {"/q/5.jpg", "img_0005.jpg"}}) {
      auto w = h.app.db->writer();
      db::execute(w.conn(),
                  "INSERT INTO photo_index (file_path, mtime, file_size, capture_at, "
                  "preserved_name_lc) VALUES (?1, 1, 2, 300, ?2)",
                  {path, name});
    }
  }

  // Sorts the answer, so the tests do not depend on the order in which the command lists its rows.
  std::vector<std::string> paths(const json& args) {
    std::vector<std::string> out;
    for (const auto& r : ok("index_preserved_names", args))
      out.push_back(r["file_path"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(PreservedNames, AFolderListsItsOwnPhotosOrItsSubtree) {
  // These three bytes are U+FFFD, the replacement character, which stands in for the invalid byte
  // because JSON text has to be valid UTF-8.
  const std::string odd = "/p/b/\xef\xbf\xbd.jpg"; // as the answer writes it
  struct Case {
    json args;
    std::vector<std::string> paths;
  };
  // Trailing slashes make no difference, and recursive counts as false when it is null or left
  // out. "/p" alone gives nothing, since its photos all lie in subfolders, while "/" with
  // recursive gives all six.
  for (const Case& c : std::vector<Case>{
           {{{"folder", "/p/b"}}, {"/p/b/1.jpg", odd}},
           {{{"folder", "/p/b///"}}, {"/p/b/1.jpg", odd}},
           {{{"folder", "/p/b"}, {"recursive", nullptr}}, {"/p/b/1.jpg", odd}},
           {{{"folder", "/p/b"}, {"recursive", false}}, {"/p/b/1.jpg", odd}},
           {{{"folder", "/p/b/"}, {"recursive", true}}, {"/p/b/1.jpg", "/p/b/sub/2.jpg", odd}},
           {{{"folder", "/p"}}, {}},
           {{{"folder", "/"}, {"recursive", true}},
            {"/p/b/1.jpg", "/p/b/sub/2.jpg", odd, "/p/b0/4.jpg", "/p/bc/3.jpg", "/q/5.jpg"}},
           {{{"folder", "/nowhere"}, {"recursive", true}}, {}},
       }) {
    auto want = c.paths;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(paths(c.args), want) << c.args.dump();
  }
  auto rows = ok("index_preserved_names", {{"folder", "/p/b"}});
  auto one = std::find_if(rows.begin(), rows.end(),
                          [](const json& r) { return r["file_path"] == "/p/b/1.jpg"; });
  ASSERT_NE(one, rows.end());
  // Comparing the text pins the order of the keys as well as their values.
  EXPECT_EQ(one->dump(),
            R"({"file_path":"/p/b/1.jpg","preserved_name_lc":"img_0001.jpg","capture_at":300})");
}

TEST_F(PreservedNames, NamesAreWrittenOnlyOnIndexedRows) {
  EXPECT_EQ(ok("index_set_preserved_names", {{"rows", json::array()}}), 0);
  // Three rows are sent and two are counted, because the last path is not in the index.
  EXPECT_EQ(
      ok("index_set_preserved_names",
         {{"rows",
           {{{"file_path", "/p/b/1.jpg"}, {"preserved_name_lc", nullptr}},
            {{"file_path", "/p/bc/3.jpg"}, {"preserved_name_lc", "dsc_9.jpg"}, {"capture_at", 7}},
            {{"file_path", "/not/indexed.jpg"}, {"preserved_name_lc", "x.jpg"}}}}}),
      2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE file_path = '/p/b/1.jpg' AND "
                  "preserved_name_lc = ''"),
            1)
      << "null is stored as the empty text";
  // The capture_at of 7 sent with this row is ignored, and the column keeps the 300 set by the
  // fixture.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE file_path = '/p/bc/3.jpg' AND "
                  "preserved_name_lc = 'dsc_9.jpg' AND capture_at = 300"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index"), 6) << "nothing is inserted";
  EXPECT_NE(err("index_set_preserved_names", {{"rows", {{{"preserved_name_lc", "x"}}}}})
                .find("missing field `file_path`"),
            std::string::npos);
}

TEST_F(PreservedNames, AFailingRowLeavesTheBatchUnchanged) {
  {
    // The inner block gives the writer back before the command runs, since the command needs it
    // for its own update.
    auto w = h.app.db->writer();
    db::execute(w.conn(), "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON photo_index WHEN "
                          "NEW.file_path = '/q/5.jpg' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // The row that is accepted comes first, so its new name must be rolled back when the second row
  // is refused.
  EXPECT_NE(err("index_set_preserved_names",
                {{"rows",
                  {{{"file_path", "/p/b/1.jpg"}, {"preserved_name_lc", "new.jpg"}},
                   {{"file_path", "/q/5.jpg"}, {"preserved_name_lc", "new.jpg"}}}}})
                .find("refused"),
            std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE preserved_name_lc = 'new.jpg'"), 0);
}

} // namespace
} // namespace lumora
