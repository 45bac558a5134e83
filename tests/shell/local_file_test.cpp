#include "shell/local_file.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "temp_home.hpp"

namespace lumora::shell {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempHome;
using testing::write_file;

struct UrlCase {
  const char* url;
  std::optional<std::string> path;
};

TEST(FileUrlToPath, KeepsOnlyLocalFileUrls) {
  const UrlCase cases[] = {
      {"file:///media/ana/NIKON%20D850/DSC_0001.NEF", "/media/ana/NIKON D850/DSC_0001.NEF"},
      {"file://localhost/home/ana/a.jpg", "/home/ana/a.jpg"},
      {"FILE://LocalHost/home/ana/a.jpg", "/home/ana/a.jpg"},
      {"file:/home/ana/a.jpg", "/home/ana/a.jpg"},
      {"file://", "/"},
      {"file:///caf%C3%A9.jpg", "/café.jpg"},
      {"file:///bad%FFname", std::string("/bad\xFFname")}, // bytes, not text
      {"file:///100%25.jpg", "/100%.jpg"},
      {"file:///a%2Fb", "/a/b"},
      {"file:///a%2e%2e/b", "/a../b"},
      {"file:///keep%zz%4", "/keep%zz%4"}, // broken escapes stay as they are
      {"file:///a.jpg?x=1#frag", "/a.jpg"},
      {"file:///a%3Fb.jpg", "/a?b.jpg"},
      {"file://nas.local/share/a.jpg", std::nullopt},
      {"file://localhostx/a.jpg", std::nullopt},
      {"file:relative/a.jpg", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"https://example.com/a.jpg", std::nullopt},
      {"filex:///a.jpg", std::nullopt},
      {"file", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = file_url_to_path(c.url);
    ASSERT_EQ(got.has_value(), c.path.has_value());
    if (got) {
      EXPECT_EQ(got->native(), *c.path);
    }
  }
}

TEST(LocalPathUrl, RoundTripsAnyPath) {
  for (std::string path : {std::string("/home/ana/IMG 0001.jpg"), std::string("/a/#1 100%?.jpg"),
                           std::string("/café/ü.png"), std::string("/bad\xFF\x01name"),
                           std::string("/plain-path_1.~x")}) {
    SCOPED_TRACE(path);
    const std::string url = local_path_url(path, "lumora-file");
    EXPECT_TRUE(url.starts_with("lumora-file://localhost/"));
    EXPECT_EQ(url.find_first_of(" #?%\xFF", 24), url.find('%', 24)); // only escapes
    auto back = url_to_local_path(url, "lumora-file");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->native(), path);
  }
  EXPECT_EQ(local_path_url("/a b/c", "lumora-file"), "lumora-file://localhost/a%20b/c");
}

class ScopeTest : public ::testing::Test {
protected:
  ScopeTest() {
    fs::create_directories(root() / "shoot" / "sub");
    fs::create_directories(dir_.path() / "rootsibling");
    fs::create_directories(dir_.path() / "outside");
    write_file(root() / "shoot" / "a.jpg", "a");
    write_file(dir_.path() / "rootsibling" / "b.jpg", "b");
    write_file(dir_.path() / "outside" / "secret.txt", "s");
  }
  fs::path root() const { return dir_.path() / "root"; }
  std::optional<fs::path> check(const fs::path& p) const {
    const fs::path roots[] = {root()};
    return resolve_in_scope(p, roots);
  }
  TempDir dir_;
};

TEST_F(ScopeTest, AcceptsCanonicalPathsInsideARoot) {
  auto got = check(root() / "shoot" / "sub" / ".." / "a.jpg");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, fs::canonical(root() / "shoot" / "a.jpg"));
  EXPECT_TRUE(check(root() / "shoot")); // a folder inside is inside
}

TEST_F(ScopeTest, RefusesEverythingElse) {
  fs::create_symlink(dir_.path() / "outside" / "secret.txt", root() / "shoot" / "escape.txt");
  fs::create_directory_symlink(dir_.path() / "outside", root() / "shoot" / "door");
  const fs::path refused[] = {
      root() / "shoot" / "escape.txt",            // a link that leaves the scope
      root() / "shoot" / "door" / "secret.txt",   // through a linked folder
      root() / ".." / "outside" / "secret.txt",   // ".." out of the root
      root() / "shoot" / ".." / ".." / "outside", // ".." deeper down
      dir_.path() / "rootsibling" / "b.jpg",      // a name that only begins like the root
      root(),                                     // the root itself
      root() / "shoot" / "missing.jpg",           // nothing there
      fs::path("root/shoot/a.jpg"),               // relative
  };
  for (const auto& p : refused) {
    SCOPED_TRACE(p.string());
    EXPECT_FALSE(check(p));
  }
}

TEST_F(ScopeTest, LinksThatStayInsideAndLinkedRootsCount) {
  fs::create_symlink(root() / "shoot" / "a.jpg", root() / "alias.jpg");
  auto got = check(root() / "alias.jpg");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->filename(), "a.jpg");

  fs::create_directory_symlink(root(), dir_.path() / "root-link");
  const fs::path linked_roots[] = {dir_.path() / "root-link"};
  EXPECT_TRUE(resolve_in_scope(root() / "shoot" / "a.jpg", linked_roots));
}

TEST_F(ScopeTest, PercentEscapesAreDecodedBeforeTheCheck) {
  const std::string base = local_path_url(root(), "lumora-file");
  auto dots = url_to_local_path(base + "/%2E%2E/outside/secret.txt", "lumora-file");
  ASSERT_TRUE(dots);
  EXPECT_FALSE(check(*dots));
  auto fine = url_to_local_path(base + "/shoot/%61.jpg", "lumora-file");
  ASSERT_TRUE(fine);
  EXPECT_TRUE(check(*fine));
}

TEST(DefaultScopeRoots, NameHomeDataCacheAndDrives) {
  TempHome home;
  const fs::path extra[] = {"/srv/card"};
  auto roots = default_scope_roots(extra);
  auto has = [&](const fs::path& p) {
    return std::find(roots.begin(), roots.end(), p) != roots.end();
  };
  EXPECT_TRUE(has(*platform::data_dir()));
  EXPECT_TRUE(has(*platform::cache_dir()));
  for (const char* p : {"/media", "/run/media", "/mnt", "/srv/card"})
    EXPECT_TRUE(has(p)) << p;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    EXPECT_TRUE(has(h));
  }
  EXPECT_FALSE(has("/Users"));
  EXPECT_FALSE(has("/Volumes"));
}

TEST(MimeTypeFor, KnowsTheFrontEndsFilesByExtension) {
  EXPECT_EQ(mime_type_for("assets/index-C97ZXF-D.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("x.MJS"), "text/javascript");
  EXPECT_EQ(mime_type_for("index.html"), "text/html");
  EXPECT_EQ(mime_type_for("a.css"), "text/css");
  EXPECT_EQ(mime_type_for("f.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("p.JPG"), "image/jpeg");
  EXPECT_EQ(mime_type_for("p.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("raw.nef"), "");
  EXPECT_EQ(mime_type_for("noext"), "");
}

} // namespace
} // namespace lumora::shell
