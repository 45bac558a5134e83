/*
 * Tests which local files the application's pages may reach. The first group turns file URLs,
 * dropped lists and page drags into paths and back. The second builds real folder trees with
 * symbolic links in temporary folders and asks whether a path lies inside the allowed roots, and
 * whether it is media or one of the application's own files. The last group covers byte ranges and
 * the types derived from file extensions. The cases are mostly tables of input and expected
 * answer, with SCOPED_TRACE naming the row that failed.
 */
#include "shell/local_file.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/granted_folders.hpp"
#include "platform/paths.hpp"
#include "temp_home.hpp"

namespace lumora::shell {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempHome;
using testing::write_file;

// A path of nullopt means that the URL has to be refused.
struct UrlCase {
  const char* url;
  std::optional<std::string> path;
};

TEST(FileUrlToPath, KeepsOnlyLocalFileUrls) {
  // The query and fragment are cut off before the escapes are decoded, so "%3F" survives as a
  // question mark in the name while "?x=1#frag" disappears. Each escape is decoded once:
  // "100%25.jpg" becomes "100%.jpg". An encoded zero byte is refused, since system calls would end
  // the path there. An empty host and localhost count as this machine, in any letter case.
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
    // ASSERT leaves the test on a mismatch, so below this line both sides have a value or neither
    // has one.
    ASSERT_EQ(got.has_value(), c.path.has_value());
    if (got) {
      // native() compares the raw bytes, which matters for names that are not valid UTF-8.
      EXPECT_EQ(got->native(), *c.path);
    }
  }
}

TEST(LocalPathUrl, RoundTripsAnyPath) {
  // The paths hold characters with a meaning in URLs, bytes that are not UTF-8 and a control
  // character, besides one plain name that needs no escape.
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
  // Slashes stay as separators while the space is escaped.
  EXPECT_EQ(local_path_url("/a b/c", "lumora-file"), "lumora-file://localhost/a%20b/c");
}

TEST(UriListPaths, TakesTheLocalFilesOfADroppedList) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
  };
  // Entries may end in CRLF, in a bare LF or with the end of the text, and blanks around them are
  // dropped. Comments, empty lines and URLs that are not local are skipped one by one, so a web
  // address does not cost the files listed beside it.
  const Case cases[] = {
      {"file:///home/ana/Roster%20A.xlsx\r\nfile:///media/ana/CARD/b.csv\r\n",
       {"/home/ana/Roster A.xlsx", "/media/ana/CARD/b.csv"}},
      {"file:///a.csv", {"/a.csv"}}, // no line end after the last entry
      {"# dragged from a file manager\nfile:///a.csv\n\n  file:///b.tsv  \n", {"/a.csv", "/b.tsv"}},
      {"https://example.com/a.csv\r\nfile://otherhost/b.csv\r\nfile:///c.txt", {"/c.txt"}},
      {"file:///a%00b.csv\r\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string> got;
    for (const auto& p : uri_list_paths(c.list))
      got.push_back(p.native());
    EXPECT_EQ(got, c.paths);
  }
}

TEST(PageDragFileUris, SplitsTheListWebKitRunsTogether) {
  struct Case {
    const char* data;
    std::vector<std::string> uris;
  };
  const Case cases[] = {
      // as WebKit hands a script's two-line list to GTK: one line, no breaks
      {"file:///s/100%25%20crop.JPGfile:///s/Final%20%232%20%28%C3%A9%29.JPG",
       {"file:///s/100%25%20crop.JPG", "file:///s/Final%20%232%20%28%C3%A9%29.JPG"}},
      {"file:///s/a.jpg", {"file:///s/a.jpg"}},
      // a list that kept its breaks stays as it is
      {"file:///s/a.jpg\r\nfile:///s/b.jpg\r\n", {"file:///s/a.jpg", "file:///s/b.jpg"}},
      {"# from the page\nfile:///s/a.jpgfile:///s/b.jpg\n", {"file:///s/a.jpg", "file:///s/b.jpg"}},
      // anything that is not only local files is not ours to rewrite
      {"https://example.com/a.jpg", {}},
      {"file:///s/a.jpghttps://example.com/b.jpg", {}},
      {"file://otherhost/a.jpg", {}},
      {"lumora-file://localhost/s/a.jpg", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(page_drag_file_uris(c.data), c.uris);
  }
}

// A small tree with one allowed root and two folders next to it. The name "rootsibling" begins
// with "root", which catches a check that compares path strings without regard to where a
// component ends.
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
    // The root is passed as created, so resolve_in_scope has to resolve it in the same way as the
    // path.
    const fs::path roots[] = {root()};
    return resolve_in_scope(p, roots);
  }
  TempDir dir_;
};

TEST_F(ScopeTest, AcceptsCanonicalPathsInsideARoot) {
  // The ".." leads back to shoot, which is still inside, so the spelling alone is no reason to
  // refuse.
  auto got = check(root() / "shoot" / "sub" / ".." / "a.jpg");
  ASSERT_TRUE(got);
  // The answer is the resolved path and not the one asked for, so a caller can open exactly what
  // was checked.
  EXPECT_EQ(*got, fs::canonical(root() / "shoot" / "a.jpg"));
  EXPECT_TRUE(check(root() / "shoot")); // a folder inside is inside
}

TEST_F(ScopeTest, RefusesEverythingElse) {
  // Both links sit inside the root and lead out of it, so a check of the path's text alone would
  // let them pass.
  fs::create_symlink(dir_.path() / "outside" / "secret.txt", root() / "shoot" / "escape.txt");
  fs::create_directory_symlink(dir_.path() / "outside", root() / "shoot" / "door");
  // The targets exist except for missing.jpg and possibly the relative path, so the other refusals
  // come from the scope and not from a file that is not there.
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
  // The link's own name, alias.jpg, is replaced by the name of its target.
  EXPECT_EQ(got->filename(), "a.jpg");

  // Here the root is the link. The file's real path does not begin with "root-link", so this
  // passes only if the roots are resolved as well.
  fs::create_directory_symlink(root(), dir_.path() / "root-link");
  const fs::path linked_roots[] = {dir_.path() / "root-link"};
  EXPECT_TRUE(resolve_in_scope(root() / "shoot" / "a.jpg", linked_roots));
}

TEST_F(ScopeTest, PercentEscapesAreDecodedBeforeTheCheck) {
  const std::string base = local_path_url(root(), "lumora-file");
  // Decodes to root/../outside/secret.txt, a file that exists. The decoding accepts it, and the
  // refusal has to come from the scope check that follows.
  auto dots = url_to_local_path(base + "/%2E%2E/outside/secret.txt", "lumora-file");
  ASSERT_TRUE(dots);
  EXPECT_FALSE(check(*dots));
  // "%61" is the letter a, so this names shoot/a.jpg.
  auto fine = url_to_local_path(base + "/shoot/%61.jpg", "lumora-file");
  ASSERT_TRUE(fine);
  EXPECT_TRUE(check(*fine));
}

TEST(DefaultScopeRoots, NameHomeAndDrivesButNoFolderOfTheApplication) {
  TempHome home;
  const fs::path extra[] = {"/srv/card"};
  auto roots = default_scope_roots(extra);
  // Compares whole paths, so a folder somewhere below a root does not count as listed.
  auto has = [&](const fs::path& p) {
    return std::find(roots.begin(), roots.end(), p) != roots.end();
  };
  for (const char* p : {"/media", "/run/media", "/mnt", "/srv/card"})
    EXPECT_TRUE(has(p)) << p;
  // HOME is expected among the roots only when it is set and absolute.
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    EXPECT_TRUE(has(h));
  }
  // The data and cache folders must not be roots themselves; the images in them are reached
  // through the derived folders of the scope.
  EXPECT_FALSE(has(*platform::data_dir()));
  EXPECT_FALSE(has(*platform::cache_dir()));
  EXPECT_FALSE(has("/Users"));
  EXPECT_FALSE(has("/Volumes"));
}

// The application's folders under a temporary LUMORA_HOME, a drive beside
// them, and the whole default scope over both.
class LocalFileScopeTest : public ::testing::Test {
protected:
  LocalFileScopeTest() {
    // Covers own files, derived images, a drive with media and other types, and two folders that
    // belong to no scope. The content is a single "x" throughout, so the expected answers rest on
    // location and name.
    const fs::path files[] = {
        data() / "lumora-local.db",
        data() / "lumora-local.db-wal",
        data() / "secrets.dat",
        data() / "activity-logs" / "2024-05-01.log",
        data() / "webview" / "storage.sqlite",
        data() / "photo.jpg",
        data() / "thumbnails" / "7.jpg",
        data() / "ref_thumbs" / "12.jpg",
        data() / "catalog-derivatives" / "ab" / "abcdef.jpg",
        data() / "restore-pending-thumbnails" / "7.jpg",
        config() / "secrets-vault-key",
        config() / "defaults.ini",
        config() / "cover.png",
        state() / "desktop.log",
        state() / "desktop.log.1",
        cache() / "browse-thumbs" / "0123456789abcdef.jpg",
        cache() / "browse-previews" / "0123456789abcdef.jpg",
        cache() / "adjust-previews" / "preview-1-0.jpg",
        cache() / "adjust-previews" / "before-1-0.jpg",
        cache() / "cloud-roster-import" / "b-1.png",
        cache() / "tmp" / "upload.jpg",
        drive() / "DCIM" / "a.jpg",
        drive() / "DCIM" / "A.JPEG",
        drive() / "DCIM" / "b.nef",
        drive() / "DCIM" / "clip.mp4",
        drive() / "DCIM" / "clip.mov",
        drive() / "memo.wav",
        drive() / "memo.m4a",
        drive() / "report.pdf",
        drive() / "roster.csv",
        drive() / "notes.txt",
        drive() / "page.html",
        drive() / "script.js",
        drive() / "noext",
        home_.path() / "moved-store" / "ab" / "abcdef.jpg",
        home_.path() / "elsewhere" / "x.jpg",
    };
    for (const fs::path& f : files) {
      fs::create_directories(f.parent_path());
      write_file(f, "x");
    }
    // Three ways to reach own files by another route: an image name in a derived folder, an image
    // name on the drive, and a link on the drive to the whole data folder.
    fs::create_symlink(data() / "secrets.dat", data() / "thumbnails" / "8.jpg");
    fs::create_symlink(data() / "lumora-local.db", drive() / "DCIM" / "db.jpg");
    fs::create_directory_symlink(data(), drive() / "appdata");
  }
  fs::path data() const { return home_.path() / "data" / "com.lumora.local"; }
  fs::path config() const { return home_.path() / "config" / "com.lumora.local"; }
  fs::path state() const { return home_.path() / "state" / "com.lumora.local"; }
  fs::path cache() const { return home_.path() / "cache" / "com.lumora.local"; }
  fs::path drive() const { return home_.path() / "drive"; }
  // The scope is built while home_ is in place, with the drive handed in as an extra root, so the
  // fixture has to outlive what the tests ask of it.
  LocalFileScope scope() const {
    const fs::path mounts[] = {drive()};
    return default_local_file_scope(mounts);
  }
  TempHome home_;
};

struct ReachCase {
  fs::path path;
  Reach reach;
};

// Names make a failed comparison readable. The switch has no default, so a compiler can warn when
// a new Reach value is not handled here; a value outside the enumeration gives "?".
std::string reach_name(Reach r) {
  switch (r) {
  case Reach::Inside: return "Inside";
  case Reach::Missing: return "Missing";
  case Reach::Outside: return "Outside";
  case Reach::OwnFile: return "OwnFile";
  case Reach::NotMedia: return "NotMedia";
  }
  return "?";
}

TEST_F(LocalFileScopeTest, ServesDerivedImagesAndMediaButNeverTheApplicationsOwnFiles) {
  // Being an own file outweighs the type: secrets.dat is OwnFile and not NotMedia, and photo.jpg
  // is refused although it is an image. Links are resolved first, so thumbnails/8.jpg is judged as
  // secrets.dat, while appdata/thumbnails/7.jpg on the drive ends in a derived folder and is
  // served. A path with nothing behind it is Missing even inside a derived folder, and so is a
  // relative one.
  const ReachCase cases[] = {
      // The application's own data, state, cache and config: never.
      {data() / "lumora-local.db", Reach::OwnFile},
      {data() / "lumora-local.db-wal", Reach::OwnFile},
      {data() / "secrets.dat", Reach::OwnFile},
      {data() / "activity-logs" / "2024-05-01.log", Reach::OwnFile},
      {data() / "webview" / "storage.sqlite", Reach::OwnFile},
      {data() / "photo.jpg", Reach::OwnFile}, // an image, but not in a derived folder
      {data() / "restore-pending-thumbnails" / "7.jpg", Reach::OwnFile},
      {data(), Reach::OwnFile},
      {config() / "secrets-vault-key", Reach::OwnFile},
      {config() / "defaults.ini", Reach::OwnFile},
      {config() / "cover.png", Reach::OwnFile},
      {state() / "desktop.log", Reach::OwnFile},
      {state() / "desktop.log.1", Reach::OwnFile},
      {cache() / "tmp" / "upload.jpg", Reach::OwnFile},
      // Through a derived folder, a link or a drive, the own files stay refused.
      {data() / "thumbnails" / ".." / "secrets.dat", Reach::OwnFile},
      {data() / "thumbnails" / "8.jpg", Reach::OwnFile}, // a link to secrets.dat
      {drive() / "DCIM" / "db.jpg", Reach::OwnFile},     // a link to the database
      {drive() / "appdata" / "secrets.dat", Reach::OwnFile},
      {drive() / "appdata" / "thumbnails" / "7.jpg", Reach::Inside},
      // The derived-image folders the screens show.
      {data() / "thumbnails" / "7.jpg", Reach::Inside},
      {data() / "ref_thumbs" / "12.jpg", Reach::Inside},
      {data() / "catalog-derivatives" / "ab" / "abcdef.jpg", Reach::Inside},
      {cache() / "browse-thumbs" / "0123456789abcdef.jpg", Reach::Inside},
      {cache() / "browse-previews" / "0123456789abcdef.jpg", Reach::Inside},
      {cache() / "adjust-previews" / "preview-1-0.jpg", Reach::Inside},
      {cache() / "adjust-previews" / "before-1-0.jpg", Reach::Inside},
      {cache() / "cloud-roster-import" / "b-1.png", Reach::Inside},
      // Images, video, audio and PDF on a drive; nothing else.
      {drive() / "DCIM" / "a.jpg", Reach::Inside},
      {drive() / "DCIM" / "A.JPEG", Reach::Inside},
      {drive() / "DCIM" / "clip.mp4", Reach::Inside},
      {drive() / "DCIM" / "clip.mov", Reach::Inside},
      {drive() / "memo.wav", Reach::Inside},
      {drive() / "memo.m4a", Reach::Inside},
      {drive() / "report.pdf", Reach::Inside},
      {drive() / "DCIM" / "b.nef", Reach::NotMedia}, // the screens show a rendered preview
      {drive() / "roster.csv", Reach::NotMedia},
      {drive() / "notes.txt", Reach::NotMedia},
      {drive() / "page.html", Reach::NotMedia},
      {drive() / "script.js", Reach::NotMedia},
      {drive() / "noext", Reach::NotMedia},
      {drive() / "DCIM", Reach::NotMedia},
      // Elsewhere, or nothing there.
      {home_.path() / "elsewhere" / "x.jpg", Reach::Outside},
      {home_.path() / "moved-store" / "ab" / "abcdef.jpg", Reach::Outside},
      {data() / "thumbnails" / "missing.jpg", Reach::Missing},
      {fs::path("thumbnails/7.jpg"), Reach::Missing},
  };
  const LocalFileScope s = scope();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const ScopeAnswer got = reach_local_file(c.path, s);
    EXPECT_EQ(reach_name(got.reach), reach_name(c.reach));
    if (got.reach == Reach::Inside) {
      // The path handed back has links and ".." resolved; it is compared only for files that may
      // be served.
      EXPECT_EQ(got.real, fs::canonical(c.path));
    }
  }
}

TEST_F(LocalFileScopeTest, TheMovedPreviewStoreIsServedWhereverItIs) {
  LocalFileScope s = scope();
  const fs::path store_file = home_.path() / "moved-store" / "ab" / "abcdef.jpg";
  // Before the folder is added, the store belongs neither to a root nor to a derived folder.
  EXPECT_EQ(reach_name(reach_local_file(store_file, s).reach), "Outside");
  s.derived.push_back(home_.path() / "moved-store");
  EXPECT_EQ(reach_name(reach_local_file(store_file, s).reach), "Inside");
  // Adding a derived folder must not change the answer for own files.
  EXPECT_EQ(reach_name(reach_local_file(data() / "secrets.dat", s).reach), "OwnFile");
}

TEST_F(LocalFileScopeTest, ADerivedFolderAroundTheApplicationsFoldersOpensNoneOfThem) {
  // A preview store set to a folder that holds the data folder (here the
  // temporary home, as "/" would be) serves images, never the own files.
  LocalFileScope s = scope();
  // This derived folder contains the data, config, state and cache folders of the application.
  s.derived.push_back(home_.path());
  for (const fs::path& own : {data() / "photo.jpg", config() / "cover.png", data() / "secrets.dat",
                              cache() / "tmp" / "upload.jpg"}) {
    SCOPED_TRACE(own.string());
    EXPECT_EQ(reach_name(reach_local_file(own, s).reach), "OwnFile");
  }
  // Covered by the wide folder and outside the application's folders, so it is now served; in the
  // default scope the same file is Outside.
  EXPECT_EQ(reach_name(reach_local_file(home_.path() / "elsewhere" / "x.jpg", s).reach), "Inside");
  // The narrower derived folder inside the data folder still counts beside the wide one.
  EXPECT_EQ(reach_name(reach_local_file(data() / "thumbnails" / "7.jpg", s).reach), "Inside");
}

TEST_F(LocalFileScopeTest, OpeningTakesAnyEntryInScopeButNoOwnFile) {
  const LocalFileScope s = scope();
  // Unlike reach_local_file, reach_in_scope does not ask for a media type, so a CSV file and a
  // folder are Inside. Own files stay refused, and a root itself is Outside, although the entries
  // in it are not.
  const ReachCase cases[] = {
      {drive() / "roster.csv", Reach::Inside},
      {drive() / "DCIM", Reach::Inside},
      {data() / "thumbnails", Reach::Inside},
      {data() / "secrets.dat", Reach::OwnFile},
      {data(), Reach::OwnFile},
      {config() / "secrets-vault-key", Reach::OwnFile},
      {state() / "desktop.log", Reach::OwnFile},
      {home_.path() / "elsewhere" / "x.jpg", Reach::Outside},
      {drive(), Reach::Outside}, // a root itself
      {fs::path("/bin/sh"), Reach::Outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(reach_name(reach_in_scope(c.path, s).reach), reach_name(c.reach));
  }
}

TEST_F(LocalFileScopeTest, FoldersOpenedThisRunAreServedButNothingBesideThem) {
  const fs::path opened = home_.path() / "srv" / "shoot";
  const fs::path photo = opened / "day1" / "a.jpg";
  const fs::path beside = home_.path() / "srv" / "other" / "b.jpg";
  for (const fs::path& f : {photo, beside}) {
    fs::create_directories(f.parent_path());
    write_file(f, "x");
  }
  // Grants are kept outside the fixture, so those of an earlier test could still be there.
  clear_granted_folders();
  LocalFileScope before = scope();
  EXPECT_EQ(reach_name(reach_local_file(photo, before).reach), "Outside");

  grant_folder(opened);
  // Has to come out as the folder already granted and add no second entry.
  grant_folder(opened / "." / "day1" / ".."); // the same folder, written otherwise
  grant_folder("relative/folder");
  grant_folder(home_.path()); // around the application's folders
  const auto granted = granted_folders();
  // The relative folder is dropped, and the rest keep the order in which they were granted.
  EXPECT_EQ(granted, (std::vector<fs::path>{opened, home_.path()}));

  LocalFileScope after = scope();
  // The granted folders are not part of the default scope; they are added to its roots by hand
  // here.
  const auto more = run_scope_roots();
  after.roots.insert(after.roots.end(), more.begin(), more.end());
  EXPECT_EQ(reach_name(reach_local_file(photo, after).reach), "Inside");
  // The granted home contains the database, yet the grant does not open it.
  EXPECT_EQ(reach_name(reach_local_file(data() / "lumora-local.db", after).reach), "OwnFile");
  // The folder lies inside the home that was granted too, so it is in scope, but a folder is not
  // media.
  EXPECT_EQ(reach_name(reach_local_file(opened, after).reach), "NotMedia");
  // Starts again with one grant, because the home would cover the neighbouring folder as well.
  clear_granted_folders();
  grant_folder(opened);
  LocalFileScope only = scope();
  const auto opened_only = run_scope_roots();
  only.roots.insert(only.roots.end(), opened_only.begin(), opened_only.end());
  EXPECT_EQ(reach_name(reach_local_file(beside, only).reach), "Outside");
  EXPECT_EQ(reach_name(reach_local_file(photo, only).reach), "Inside");
  // Leaves no grants behind for tests that run later in the same process.
  clear_granted_folders();
}

// Both ends are inclusive, as in the HTTP header, and are compared only when the kind is Partial.
struct RangeCase {
  const char* header;
  std::uint64_t size;
  ByteRange::Kind kind;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

TEST(ParseByteRange, ServesOneRangeAndIgnoresWhatItCannotRead) {
  using K = ByteRange::Kind;
  // For 1000 bytes, "bytes=-10" asks for the last ten: 1000 - 10 = 990 up to 999. A longer suffix
  // than the file starts at 0 instead of wrapping below it, and an end past the file is cut to
  // 999. A start at or past the size, a suffix of zero and any range of an empty file are
  // Unsatisfiable. A header that cannot be read, lists several ranges or runs backwards is ignored
  // and gives Whole, as does a twenty-digit number too large for 64 bits.
  const RangeCase cases[] = {
      {"bytes=0-99", 1000, K::Partial, 0, 99},
      {"bytes=100-", 1000, K::Partial, 100, 999},
      {"bytes=0-", 1000, K::Partial, 0, 999},
      {"bytes=990-5000", 1000, K::Partial, 990, 999}, // clamped to the file
      {"bytes=-10", 1000, K::Partial, 990, 999},
      {"bytes=-5000", 1000, K::Partial, 0, 999},
      {" Bytes=5-9 ", 1000, K::Partial, 5, 9},
      {"bytes=999-999", 1000, K::Partial, 999, 999},
      {"bytes=1000-", 1000, K::Unsatisfiable},
      {"bytes=2000-3000", 1000, K::Unsatisfiable},
      {"bytes=-0", 1000, K::Unsatisfiable},
      {"bytes=0-", 0, K::Unsatisfiable},
      {"bytes=-1", 0, K::Unsatisfiable},
      {"", 1000, K::Whole},
      {"bytes=9-5", 1000, K::Whole},
      {"bytes=0-1,5-9", 1000, K::Whole},
      {"bytes=x-9", 1000, K::Whole},
      {"bytes=+1-9", 1000, K::Whole},
      {"bytes=1", 1000, K::Whole},
      {"bytes=-", 1000, K::Whole},
      {"bytes=99999999999999999999-", 1000, K::Whole},
      {"items=0-9", 1000, K::Whole},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.header);
    const ByteRange r = parse_byte_range(c.header, c.size);
    // Cast to int so that a failure prints a plain number.
    EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(c.kind));
    if (c.kind == K::Partial) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.last, c.last);
    }
  }
}

TEST(MimeTypeFor, KnowsTheFrontEndsFilesByExtension) {
  // The extension is what follows the last dot, in any letter case. An unknown or absent one gives
  // an empty string, which leaves the fallback to the caller.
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

TEST(LocalMediaType, OnlyImagesVideoAudioAndPdf) {
  // A narrower list than mime_type_for: pages, scripts, styles and fonts have a type there but get
  // an empty string here, so a file of that kind on a drive is not served as media. The
  // application's own file names come out empty too.
  const std::pair<const char*, const char*> cases[] = {
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.webp", "image/webp"},
      {"a.gif", "image/gif"},
      {"a.avif", "image/avif"},
      {"a.svg", "image/svg+xml"},
      {"a.tif", "image/tiff"},
      {"a.heic", "image/heic"},
      {"a.mp4", "video/mp4"},
      {"a.mov", "video/quicktime"},
      {"a.webm", "video/webm"},
      {"a.mp3", "audio/mpeg"},
      {"a.wav", "audio/wav"},
      {"a.m4a", "audio/mp4"},
      {"a.ogg", "audio/ogg"},
      {"a.flac", "audio/flac"},
      {"a.pdf", "application/pdf"},
      {"a.html", ""},
      {"a.js", ""},
      {"a.mjs", ""},
      {"a.css", ""},
      {"a.json", ""},
      {"a.txt", ""},
      {"a.woff2", ""},
      {"a.wasm", ""},
      {"lumora-local.db", ""},
      {"secrets.dat", ""},
      {"secrets-vault-key", ""},
      {"desktop.log", ""},
      {"defaults.ini", ""},
      {"a.nef", ""},
      {".jpg", ""}, // a hidden file named ".jpg" has no extension
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(local_media_type(name), type);
  }
}

} // namespace
} // namespace lumora::shell
