// The preview commands, the pipeline preview and the cache maintenance commands.
#include <cstdlib>

#include <fmt/format.h>

#include "fixture.hpp"
#include "images.hpp"
#include "imaging/decode.hpp"
#include "log_capture.hpp"
#include "processing/browse_previews.hpp"
#include "scoped_env.hpp"

namespace lumora::browse_test {
namespace {

namespace fx = imaging::fixtures;

// file() writes bytes that need not decode, for tests where the name decides; jpeg() writes a real
// picture.
class Previews : public CommandsTest {
protected:
  fs::path file(const std::string& name, const std::string& content = "x") {
    fs::path p = home.path() / "photos" / name;
    fs::create_directories(p.parent_path());
    testing::write_file(p, content);
    return p;
  }
  fs::path jpeg(const std::string& name, JpegShape shape) {
    fs::path p = home.path() / "photos" / name;
    write_jpeg(p, shape);
    return p;
  }
  // Runs f with no ExifTool on the search path.
  template <class F> void without_exiftool(F f) {
    // The setting is scoped to this call, so f has to run its commands before it returns.
    lumora::testing::ScopedEnv none("LUMORA_EXIFTOOL", "");
    f();
  }
};

TEST_F(Previews, FilesTheLinuxWebViewDrawsAreAnsweredAsTheyAre) {
  for (const char* name : {"a.jpg", "a.png", "a.webp", "a.avif", "a.svg", "a.gif", "a.bmp"}) {
    // Each file holds just the letter x, which no decoder accepts, so the answer has to come from
    // the extension.
    fs::path p = file(name);
    EXPECT_EQ(path_of("browse_preview", p), p.string()) << name;
  }
  // files_in also answers 0 when the folder does not exist, so this holds whether or not the
  // command created it.
  EXPECT_EQ(files_in("browse-previews"), 0u);
}

TEST_F(Previews, TiffGetsARenderedPreviewBecauseWebKitGtkCannotDrawIt) {
  // The capital extension also checks that the format is recognised whatever the case of its
  // letters.
  fs::path tif = home.path() / "photos/scan.TIF";
  fs::create_directories(tif.parent_path());
  fx::write_tiff(tif, 80, 60, 3, textured_rgb(80, 60));
  std::string preview = path_of("browse_preview", tif);
  EXPECT_EQ(fs::path(preview).parent_path(), root / "browse-previews");
  EXPECT_EQ(fs::path(preview).extension(), ".jpg");
  auto img = imaging::open_image_any(preview);
  // 80 pixels is far below the 2,560 limit, and the preview keeps that width: it is converted, not
  // enlarged.
  EXPECT_EQ(img.width, 80u);
  auto made = fs::last_write_time(preview);
  EXPECT_EQ(path_of("browse_preview", tif), preview); // found, not rendered again
  EXPECT_EQ(fs::last_write_time(preview), made);
  // Two requests leave one row, filed under the preview's limit of 2,560 pixels.
  EXPECT_EQ(count("SELECT COUNT(*) FROM browse_thumb_cache WHERE max_dim = 2560"), 1);
}

TEST_F(Previews, RawAndEmbeddedFormatsNeedExifTool) {
  // Neither content could be converted anyway; what counts is that the answer names the absent
  // tool and not a decoding error.
  fs::path nef = file("DSC.NEF", "raw");
  fs::path eps = file("logo.eps", "%!PS");
  without_exiftool([&] {
    for (const fs::path& p : {nef, eps})
      EXPECT_EQ(
          error_of("browse_preview", p),
          "exiftool binary not found. Install it with: sudo apt install libimage-exiftool-perl");
  });
}

TEST_F(Previews, FitPreviewOnlyForPhotosLargerThan3072) {
  // The limit applies to the long side and is inclusive: 3,072 needs no fit preview, one pixel
  // more does.
  fs::path exact = jpeg("exact.jpg", {3072, 100});
  fs::path larger = jpeg("larger.jpg", {3073, 100});
  // Orientation 6 turns 4000x300 into 300x4000, so the height becomes the long side: 3,072 high
  // and about 300 * 3072 / 4000 = 230 wide.
  fs::path sideways = jpeg("sideways.jpg", {4000, 300, 6u});
  EXPECT_EQ(path_of("browse_fit_preview", exact), "null");
  std::string fit = path_of("browse_fit_preview", larger);
  auto img = imaging::open_image_any(fit);
  EXPECT_EQ(img.width, 3072u);
  std::string upright = path_of("browse_fit_preview", sideways);
  auto u = imaging::open_image_any(upright);
  EXPECT_EQ(u.height, 3072u);
  EXPECT_LT(u.width, u.height);
  // The larger and the sideways photo have a row each; the exact one, answered with null, left
  // none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM browse_thumb_cache WHERE max_dim = 3072"), 2);

  // HEIC gets its 2,560-px preview from browse_preview; never a fit preview.
  for (const char* name : {"a.NEF", "a.psd", "a.gif", "a.heic", "broken.jpg"})
    EXPECT_EQ(path_of("browse_fit_preview", file(name, "junk")), "null") << name;
}

TEST_F(Previews, ManagedPreviewOnlyForAdobeRgbJpegsWithoutAProfile) {
  // The two JPEGs differ only in the interoperability index; R03 is the EXIF mark of Adobe RGB. At
  // 64x48 neither needs shrinking, so the managed preview is made for the colours and not for the
  // size.
  fs::path adobe = jpeg("adobe.jpg", {64, 48, std::nullopt, std::string("R03")});
  fs::path plain = jpeg("plain.jpg", {64, 48});
  fs::path raw = file("a.nef");
  EXPECT_EQ(path_of("browse_managed_preview", raw), "null");
  EXPECT_EQ(path_of("browse_managed_preview", plain), "null");
  std::string managed = path_of("browse_managed_preview", adobe);
  EXPECT_EQ(fs::path(managed).parent_path(), root / "browse-previews");
  // The 2,560-px entry is one file for all its users.
  EXPECT_EQ(
      managed,
      (root / "browse-previews" / browse::cache_key_for_file(adobe, 2560).cache_key).string());
}

TEST_F(Previews, PipelinePreviewFallsBackToThePhoto) {
  testing::LogCapture logs;
  fs::path jpg = jpeg("a.jpg", {});
  // This calls the function directly and not through the dispatcher: a JPEG is handed back as its
  // own path.
  EXPECT_EQ(browse::preview_path_for_pipeline(h.app, jpg), jpg);
  fs::path nef = file("b.NEF", "raw");
  // The same lack of the tool is an error from browse_preview; here it becomes a log line and the
  // photo's own path.
  without_exiftool([&] { EXPECT_EQ(browse::preview_path_for_pipeline(h.app, nef), nef); });
  EXPECT_TRUE(logs.contains(fmt::format("preview_path_for_pipeline: {} — using original: exiftool "
                                        "binary not found",
                                        nef.string())));
  // A cached preview is used as it is, without a row.
  fs::path cached = root / "browse-previews" / browse::cache_key_for_file(nef, 2560).cache_key;
  // The file is planted under the name the key gives this photo at 2,560 pixels. The three bytes
  // of the NEF could not yield a preview, so getting this path back proves that the cache is
  // looked at before any conversion.
  fs::create_directories(cached.parent_path());
  write_jpeg(cached, {});
  EXPECT_EQ(browse::preview_path_for_pipeline(h.app, nef), cached);
  EXPECT_EQ(path_of("browse_preview", nef), cached.string());
  // Rows are written when a preview is produced; the two hits above must not add one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM browse_thumb_cache"), 0);
}

// --- Maintenance -------------------------------------------------------------------

class Maintenance : public CommandsTest {
protected:
  // Adds a file without a row, an hour old unless told otherwise. The age matters for names that
  // look like unfinished writes: at 5 seconds they are spared, at 3,600 they count as leftovers.
  void cache_file(std::string_view sub, const std::string& name, std::size_t size,
                  std::int64_t age_s = 3600) {
    fs::create_directories(root / sub);
    testing::write_file(root / sub / name, std::string(size, 'x'));
    // Set after the write, which would otherwise reset the time to now.
    set_mtime(root / sub / name, std::time(nullptr) - age_s);
  }
  // Adds a row without a file. Photo path, time and size are fixed dummies, so a test using it
  // cannot depend on the photo being there.
  void row(const std::string& key, std::string_view sub = "browse-thumbs") {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO browse_thumb_cache (cache_key, sub_dir, file_path, mtime_ms, "
                "file_size, max_dim) VALUES (?1, ?2, '/p.jpg', 0, 0, 512)",
                {key, sub});
  }
  // Runs a command without arguments. On an error it records the failure and returns a null value,
  // so the test carries on and its comparisons fail too.
  json ok(const std::string& name) {
    Answer a = call(name, json::object());
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? json::parse(a.text) : json();
  }
};

TEST_F(Maintenance, AnEmptyCacheCountsOnlyRows) {
  row("0000000000000001.jpg");
  json s = ok("browse_cache_stats");
  // Comparing the whole text fixes the names and the order of the fields as well as the values.
  // The path goes through json so that it is quoted and escaped the same way.
  EXPECT_EQ(s.dump(), fmt::format(R"({{"dir":{},"files":0,"bytes":0,"tracked":1,)"
                                  R"("untracked_files":0,"untracked_bytes":0}})",
                                  json(root.string()).dump()));
}

TEST_F(Maintenance, StatsAndClearingJudgeFilesByTheirNameOnly) {
  // The row names browse-thumbs while the file lies in browse-previews; the match must ignore the
  // folder.
  row("aaaaaaaaaaaaaaaa.jpg", "browse-thumbs");
  cache_file("browse-previews", "aaaaaaaaaaaaaaaa.jpg", 10); // tracked, though in the other folder
  cache_file("browse-thumbs", "old1.jpg", 1000);
  cache_file("browse-thumbs", "old2.jpg", 2000);
  cache_file("browse-previews", "old3.jpg", 3000);
  cache_file("browse-thumbs", ".x.jpg.123.1.tmp", 7, 5);       // a write in progress
  cache_file("browse-thumbs", "0123456789abcdef.part", 9, 5);  // a poster being stored
  cache_file("browse-thumbs", ".stale.jpg.1.1.tmp", 40, 3600); // a leftover
  // A folder and a symbolic link are neither counted nor deleted.
  fs::create_directories(root / "browse-thumbs/sub");
  fs::create_symlink(root / "browse-thumbs/old1.jpg", root / "browse-thumbs/link.jpg");

  json s = ok("browse_cache_stats");
  // Counted are the tracked file, old1 to old3 and the stale leftover. The two fresh partial files
  // of 7 and 9 bytes are left out.
  EXPECT_EQ(s["files"], 5);
  EXPECT_EQ(s["bytes"], 10 + 1000 + 2000 + 3000 + 40);
  EXPECT_EQ(s["tracked"], 1);
  EXPECT_EQ(s["untracked_files"], 4);
  // The total of 6,050 bytes less the 10 of the tracked file.
  EXPECT_EQ(s["untracked_bytes"], 6040);

  // The answer is the number of bytes freed, which equals the untracked bytes reported just
  // before.
  EXPECT_EQ(ok("browse_cache_clear_untracked"), 6040);
  EXPECT_TRUE(fs::exists(root / "browse-previews/aaaaaaaaaaaaaaaa.jpg"));
  EXPECT_TRUE(fs::exists(root / "browse-thumbs/.x.jpg.123.1.tmp"));
  EXPECT_TRUE(fs::exists(root / "browse-thumbs/0123456789abcdef.part"));
  EXPECT_TRUE(fs::is_directory(root / "browse-thumbs/sub"));
  // The link's target old1.jpg has just been deleted. is_symlink looks at the link itself, whereas
  // exists would follow it and answer false.
  EXPECT_TRUE(fs::is_symlink(root / "browse-thumbs/link.jpg"));
  json after = ok("browse_cache_stats");
  EXPECT_EQ(after["untracked_files"], 0);
  EXPECT_EQ(after["tracked"], 1);
}

TEST_F(Maintenance, ClearingDeletesNothingWhenTheIndexCannotBeRead) {
  cache_file("browse-thumbs", "old1.jpg", 1000);
  // The writer is a temporary released at the end of this statement, before the command below
  // needs the database.
  h.app.db->writer()->exec_script("DROP TABLE browse_thumb_cache");
  Answer a = call("browse_cache_clear_untracked", json::object());
  EXPECT_FALSE(a.ok);
  // rfind from position 0 matches only at the start, so the text after the prefix is left open.
  EXPECT_EQ(a.text.rfind("reading cache index: ", 0), 0u) << a.text;
  EXPECT_TRUE(fs::exists(root / "browse-thumbs/old1.jpg"));
}

TEST_F(Maintenance, ReclaimAnswersItsCountersInOrder) {
  // With no files and no rows every counter is 0, and the text comparison pins their names and
  // order.
  EXPECT_EQ(ok("browse_cache_reclaim").dump(),
            R"({"superseded":0,"gone":0,"skipped_offline":0,"bytes_freed":0})");
}

} // namespace
} // namespace lumora::browse_test
