// The preview pipeline over real files: ExifTool for embedded previews, our
// renderers, the decode path, and the atomic write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "dng_fixture.hpp"
#include "imaging/icc.hpp"
#include "imaging/preview.hpp"
#include "imaging/render.hpp"
#include "platform/temp_files.hpp"
#include "preview_fixtures.hpp"
#include "temp_home.hpp"

namespace lumora::imaging {
namespace {

namespace pf = preview_fixtures;
using fixtures::Bytes;
using lumora::testing::TempDir;
using lumora::testing::TempHome;

const std::filesystem::path kExifTool = "exiftool";

// Pixel (x, y) of an 8-bit RGB image.
std::array<int, 3> rgb_at(const DecodedImage& img, std::uint32_t x, std::uint32_t y) {
  const int c = channels_of(img.layout);
  // The row is widened before the multiplication so that the offset is worked out in std::size_t.
  // Rows follow each other without padding.
  const std::uint8_t* p = img.samples8.data() + (std::size_t(y) * img.width + x) * c;
  // Grey images have one value per pixel, which stands for all three colours.
  return c >= 3 ? std::array<int, 3>{p[0], p[1], p[2]} : std::array<int, 3>{p[0], p[0], p[0]};
}

// The margin of 60 leaves room for what resizing and JPEG compression do to the colours.
bool reddish(std::array<int, 3> p) { return p[0] > p[2] + 60; }
bool bluish(std::array<int, 3> p) { return p[2] > p[0] + 60; }

TEST(PortraitDng, ComesOutUprightExactlyOnce) {
  TempHome home;
  // Stored 48 × 32, left half red; orientation 6 turns it 90° clockwise, so
  // the upright picture is 32 × 48 with red on top.
  lumora::testing::write_dng(home / "portrait.dng", 48, 32, 6);
  // The box of 256 is larger than the picture, which is not enlarged: the size stays 32 × 48.
  const RenderedSize size =
      render_preview_file(home / "portrait.dng", home / "out.jpg", kExifTool, 256, 90);
  EXPECT_EQ(size.width, 32u);
  EXPECT_EQ(size.height, 48u);
  const DecodedImage out = decode_image_bytes(fixtures::read(home / "out.jpg"));
  ASSERT_EQ(out.width, 32u);
  ASSERT_EQ(out.height, 48u);
  // Red meets blue at row 24. Rows 5 and 42 are well away from that edge, and a turn the wrong way
  // would swap their colours.
  EXPECT_TRUE(reddish(rgb_at(out, 16, 5))) << rgb_at(out, 16, 5)[0];
  EXPECT_TRUE(bluish(rgb_at(out, 16, 42))) << rgb_at(out, 16, 42)[2];

  // The renderer itself answers the stored pixels.
  const DecodedImage stored = system_render_preview(home / "portrait.dng", 256);
  // The turn is therefore made after the renderer; if it turned the picture as well, the DNG would
  // be rotated twice.
  EXPECT_EQ(stored.width, 48u);
  EXPECT_EQ(stored.height, 32u);
}

TEST(PortraitDng, SidecarOrientationWinsOverTheFile) {
  TempHome home;
  // The file itself says 1, so the 8 expected below can only come from the .xmp with the same
  // stem.
  lumora::testing::write_dng(home / "IMG_7.dng", 48, 32, 1);
  lumora::testing::write_file(home / "IMG_7.xmp",
                              "<rdf:Description xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
                              "tiff:Orientation='8'/>");
  const PreviewSource src = load_preview_source(home / "IMG_7.dng", kExifTool, 256);
  EXPECT_EQ(src.orientation, 8u);
  EXPECT_EQ(exif_orientation_read(kExifTool, home / "IMG_7.dng"), 8u);
}

// A design document with an embedded TIFF preview of a size and colour of
// our choosing, over PostScript that Ghostscript draws green.
struct EpsCase {
  const char* name;
  std::uint32_t preview_side; // 0: no preview
  std::size_t preview_bytes;  // exact size of the embedded TIFF, 0: natural
  // When false, the text keeps its header and bounding box but cannot be drawn, so the renderer
  // fails.
  bool postscript_ok;
  // The longer side asked for, in pixels.
  std::uint32_t ask;
  const char* want; // "preview" (red), "render" (green) or "error"
};

TEST(PreviewSourceChoice, EmbeddedOrRendererOrFallback) {
  const EpsCase cases[] = {
      // Large enough: used without the renderer.
      {"large-preview", 64, 0, true, 64, "preview"},
      // Smaller than asked: the renderer's picture replaces it.
      {"small-preview", 24, 0, true, 64, "render"},
      // Smaller than asked and the renderer fails: the small one, no error.
      {"fallback", 24, 0, false, 64, "preview"},
      // 1,024 bytes are a placeholder and skipped; 1,025 are taken.
      {"1024-bytes", 16, 1024, true, 16, "render"},
      {"1025-bytes", 16, 1025, true, 16, "preview"},
      {"nothing", 0, 0, false, 64, "error"},
  };
  TempHome home;
  for (const EpsCase& c : cases) {
    // A 16 × 16 RGB picture has only 768 bytes of pixels, so its TIFF can be padded to exactly
    // 1,024 or 1,025 bytes.
    const Bytes tiff =
        c.preview_side ? pf::solid_tiff(c.preview_side, c.preview_side, 230, 0, 0, c.preview_bytes)
                       : Bytes();
    // One byte decides between the two outcomes, so the size is checked before it is relied on.
    if (c.preview_bytes) {
      ASSERT_EQ(tiff.size(), c.preview_bytes);
    }
    const std::string ps = c.postscript_ok ? pf::eps_rectangle(100, 50, 0, 0.8, 0)
                                           : "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 50\n"
                                             "this is not postscript } {\n";
    const auto path = home / (std::string(c.name) + ".eps");
    fixtures::write(path, pf::dos_eps(ps, tiff));
    const std::string want = c.want;
    if (want == "error") {
      try {
        load_preview_source(path, kExifTool, c.ask);
        ADD_FAILURE() << c.name;
      } catch (const PreviewError& e) {
        // The whole message is compared, path included, so a change of wording has to be made here
        // too.
        EXPECT_EQ(std::string(e.what()), fmt::format("no preview for {}: no embedded one and no "
                                                     "system renderer",
                                                     path.string()));
      }
      continue;
    }
    const PreviewSource src = load_preview_source(path, kExifTool, c.ask);
    EXPECT_EQ(src.orientation, 1u) << c.name;
    // The centre pixel tells the source: red comes from the embedded TIFF, green from the
    // PostScript.
    const auto p = rgb_at(src.image, src.image.width / 2, src.image.height / 2);
    if (want == "preview") {
      EXPECT_TRUE(p[0] > 200 && p[1] < 40) << c.name;
      // An embedded preview keeps its own size, even the 24 pixels of the fallback when 64 were
      // asked for.
      EXPECT_EQ(src.image.width, c.preview_side) << c.name;
    } else {
      EXPECT_TRUE(p[1] > 150 && p[0] < 60) << c.name << " " << p[0] << "," << p[1];
      // The renderer fills the size: the 100 × 50 point box asked at 64 has a longer side of 64
      // pixels.
      EXPECT_EQ(std::max(src.image.width, src.image.height), c.ask) << c.name;
    }
  }
}

TEST(PreviewSourceChoice, WithoutExifToolTheFileIsDecodedShrunk) {
  TempDir dir;
  const Bytes exif = fixtures::exif_block({.orientation = 6});
  fixtures::write(dir / "big.jpg",
                  fixtures::jpeg(640, 480, pf::solid_rgb(640, 480, 0, 90, 200), exif));
  // Without a tool no embedded preview is looked for. The image comes back as stored and shrunk,
  // with the orientation and the full size beside it for the caller to apply.
  const PreviewSource src = load_preview_source(dir / "big.jpg", std::nullopt, 100);
  EXPECT_EQ(src.orientation, 6u);
  EXPECT_EQ(src.full_width, 640u);
  EXPECT_EQ(src.full_height, 480u);
  // 1/4 is the smallest DCT scale whose longer side (160) still reaches 100.
  EXPECT_EQ(src.image.width, 160u);
  // Scale 1/8 would give 80 × 60, too small for 100.
  EXPECT_EQ(src.image.height, 120u);
  // The reported size is the full upright one.
  const RenderedSize size =
      render_preview_file(dir / "big.jpg", dir / "p.jpg", std::nullopt, 100, 80);
  // Orientation 6 swaps the sides, so 640 × 480 is reported as 480 × 640.
  EXPECT_EQ(size.width, 480u);
  EXPECT_EQ(size.height, 640u);
  const DecodedImage out = decode_image_bytes(fixtures::read(dir / "p.jpg"));
  // The written file is brought to the exact size: 160 × 120 becomes 100 × 75, and upright that is
  // 75 × 100.
  EXPECT_EQ(out.width, 75u);
  EXPECT_EQ(out.height, 100u);

  try {
    load_preview_source(dir / "missing.jpg", std::nullopt, 100);
    FAIL();
  } catch (const PreviewError& e) {
    // A missing file gives the system's own error text after the path, not the message about
    // having no preview.
    EXPECT_EQ(std::string(e.what()),
              (dir / "missing.jpg").string() + ": No such file or directory");
  }
}

TEST(RenderPreviewFile, AdobeRgbJpegGetsTheSystemProfile) {
  TempDir dir;
  fixtures::write(dir / "a.jpg", fixtures::jpeg(32, 16, pf::solid_rgb(32, 16, 50, 60, 70),
                                                fixtures::exif_block({.orientation = std::nullopt,
                                                                      .interop_index = "R03"})));
  // The source has only the R03 mark and no profile, so the one read back below was added during
  // rendering.
  render_preview_file(dir / "a.jpg", dir / "a-preview.jpg", std::nullopt, 16, 80);
  EXPECT_EQ(read_source_icc_profile(dir / "a-preview.jpg"), system_adobe_rgb_profile());
}

// Bytes no renderer reads under a camera raw name, as a card's stand-in RAW.
TEST(PreviewSourceChoice, ARefusedRawIsRememberedUntilItChanges) {
  TempHome home;
  // ExifTool behind a wrapper that keeps every request it is sent.
  const std::filesystem::path asked = home / "asked";
  const std::filesystem::path tool = home / "recording-exiftool";
  // ExifTool takes its commands on standard input, so tee records each of them on the way through
  // without changing the answers.
  lumora::testing::write_file(
      tool, fmt::format("#!/bin/sh\ntee -a '{}' | exiftool \"$@\"\n", asked.string()));
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  // Counts the requests sent so far: each command to the kept process ends with "-execute". The
  // file appears only once the wrapper has started, so no file means none.
  auto run_count = [&] {
    if (!std::filesystem::exists(asked)) return std::ptrdiff_t(0);
    const Bytes b = fixtures::read(asked);
    const std::string text(b.begin(), b.end());
    std::ptrdiff_t n = 0;
    for (std::size_t at = text.find("-execute"); at != std::string::npos;
         at = text.find("-execute", at + 1))
      ++n;
    return n;
  };
  const std::filesystem::path raw = home / "IMG_0001.CR2";
  lumora::testing::write_file(raw, std::string(4096, 'x'));

  struct Ask {
    std::string change; // done to the file before the ask
    bool tried;         // ExifTool and LibRaw run again
  };
  // The refusal is remembered twice, forgotten when the size changes, remembered again, forgotten
  // when only the time changes, and remembered once more.
  const std::vector<Ask> asks = {
      {"", true}, {"", false}, {"", false}, {"grow", true}, {"", false}, {"touch", true}, {"", false},
  };
  std::string first_text;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    if (asks[i].change == "grow") lumora::testing::write_file(raw, std::string(5000, 'y'));
    if (asks[i].change == "touch") {
      // UTIME_OMIT leaves the access time alone. The size stays at 5,000 bytes, so the
      // modification time by itself must be enough to bring a new try.
      const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, raw.c_str(), times, 0), 0);
    }
    const auto before = run_count();
    try {
      load_preview_source(raw, tool, 256);
      // FAIL returns from the test at once, so the later asks, which depend on this one, are not
      // run.
      FAIL() << "ask " << i << " gave a preview";
    } catch (const PreviewError& e) {
      // The exception itself says whether it is a remembered refusal or a fresh one.
      EXPECT_EQ(refused_before(e), !asks[i].tried) << "ask " << i;
      EXPECT_NE(std::string(e.what()).find("libraw"), std::string::npos) << e.what();
      if (i == 0) first_text = e.what();
      if (i == 1) {
        // A remembered refusal repeats the first message word for word, so the user sees the same
        // reason each time.
        EXPECT_EQ(e.what(), first_text);
      }
    }
    // Proves by the recorded requests that a remembered refusal does not reach ExifTool.
    EXPECT_EQ(run_count() > before, asks[i].tried) << "ask " << i;
  }
}

TEST(Renderers, VectorDocumentsFillTheWantedSize) {
  TempHome home;
  // The EPS has no TIFF part, so the picture must come from the PostScript.
  fixtures::write(home / "r.eps", pf::dos_eps(pf::eps_rectangle(200, 100, 0, 0, 1), {}));
  const DecodedImage eps = system_render_preview(home / "r.eps", 300);
  // The longer side fills the wanted size even when that means enlarging: 200 × 100 points become
  // 300 × 150 pixels.
  EXPECT_EQ(eps.width, 300u);
  EXPECT_EQ(eps.height, 150u);
  EXPECT_TRUE(bluish(rgb_at(eps, 150, 75)));
  // Ghostscript's output file went away with the render.
  EXPECT_TRUE(std::filesystem::is_empty(platform::private_temp_dir()));

  const std::string pdf_body = "q 1 0 0 rg 0 0 100 200 re f Q";
  // A minimal PDF without a cross-reference table, so the renderer has to find the objects by
  // itself. Its syntax has no braces, so the only two in the text are the places for the length
  // and the body.
  const std::string pdf = fmt::format(
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 200]/Contents 4 0 R>>endobj\n"
      "4 0 obj<</Length {}>>stream\n{}\nendstream endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n",
      pdf_body.size(), pdf_body);
  lumora::testing::write_file(home / "r.pdf", pdf);
  const DecodedImage page = system_render_preview(home / "r.pdf", 400);
  // The page is 100 × 200 points, so a longer side of 400 gives a width of 200.
  EXPECT_EQ(page.width, 200u);
  EXPECT_EQ(page.height, 400u);
  EXPECT_TRUE(reddish(rgb_at(page, 100, 200)));

  lumora::testing::write_file(home / "broken.pdf", "%PDF-1.4 nothing here");
  // A PDF header with nothing behind it raises an error and does not give a blank page.
  EXPECT_THROW(system_render_preview(home / "broken.pdf", 400), RenderError);
}

TEST(ExifToolOrientation, OutputParsing) {
  // A plus sign and surrounding spaces are accepted. Negative, non-numeric, empty and overflowing
  // text gives 1, the upright orientation. A 9 passes through although EXIF defines only 1 to 8,
  // so a caller must not take the result to be in that range.
  struct Case {
    const char* out;
    std::uint32_t want;
  } cases[] = {{"6\n", 6}, {"+6", 6}, {" 3 ", 3},         {"-6", 1},
               {"six", 1}, {"", 1},   {"99999999999", 1}, {"9", 9}};
  for (const Case& c : cases)
    EXPECT_EQ(parse_exiftool_orientation(c.out), c.want) << c.out;
}

TEST(WriteFileAtomic, TemporaryNameCounterAndFailures) {
  TempDir dir;
  const Bytes data = {1, 2, 3};
  write_file_atomic(dir / "x.jpg", data);
  EXPECT_EQ(fixtures::read(dir / "x.jpg"), data);
  // The failing write names its temporary file, whose counter has moved on.
  const auto missing = dir / "no-such-folder" / "x.jpg";
  // The folder does not exist, so both writes fail while creating the temporary file, and their
  // messages reveal its name.
  std::string first, second;
  try {
    write_file_atomic(missing, data);
  } catch (const FileWriteError& e) {
    first = e.what();
  }
  try {
    write_file_atomic(missing, data);
  } catch (const FileWriteError& e) {
    second = e.what();
  }
  // The temporary file lies beside its target, as a dot, the target's name, the process id, a
  // counter and ".tmp". Being in the same folder keeps the final rename on one file system.
  const std::string prefix =
      fmt::format("write {}/.x.jpg.{}.", (dir / "no-such-folder").string(), getpid());
  // Asserted first, because the counter is cut out of the message at the length of this prefix.
  ASSERT_TRUE(first.starts_with(prefix)) << first;
  ASSERT_TRUE(second.starts_with(prefix)) << second;
  const auto counter = [&](const std::string& s) {
    // Reads the digits between the prefix and ".tmp", so a name ending in ".7.tmp" gives 7.
    return std::stoull(s.substr(prefix.size(), s.find(".tmp") - prefix.size()));
  };
  // The counter moves on after a failure too, so a name is not used twice within the process.
  EXPECT_EQ(counter(second), counter(first) + 1);

  // A rename onto a non-empty folder fails and leaves no temporary file behind.
  std::filesystem::create_directories(dir / "taken" / "inside");
  // Here the temporary file is written in full and only the last step fails, hence the different
  // start of the message.
  try {
    write_file_atomic(dir / "taken", data);
    FAIL();
  } catch (const FileWriteError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("rename ")) << e.what();
  }
  // The target is directly in this folder, so a leftover temporary file would be here as well.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
  }
}

TEST(TempFiles, PrivateFolderAndExclusiveFiles) {
  TempHome home;
  const auto folder = platform::private_temp_dir();
  // Masking with perms::all leaves out the set-id and sticky bits. The folder must be open to its
  // owner and to nobody else.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::filesystem::path kept;
  {
    // Both live at once with the same prefix and suffix, so what lies between must keep their
    // names apart.
    platform::TempFile a("t", ".ppm"), b("t", ".ppm");
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(std::filesystem::status(a.path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The path is copied out because the object is gone after the block, and its destructor is
    // what deletes the file.
    kept = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(ExtensionSets, DesignAndWebView) {
  // Extensions are compared without regard to case, and the path need not exist: only the name is
  // looked at.
  EXPECT_TRUE(is_design_document_ext("/a/B.INDD"));
  EXPECT_TRUE(is_design_document_ext("x.jxl"));
  EXPECT_FALSE(is_design_document_ext("x.psd"));
  EXPECT_TRUE(is_webview_image_ext("/a/b.SVG"));
  EXPECT_FALSE(is_webview_image_ext("/a/b.png"));
  EXPECT_EQ(embedded_preview_tags("a.indd"), std::vector<std::string_view>{"PageImage"});
  // No tags means that a PDF has no embedded preview to ask ExifTool for.
  EXPECT_TRUE(embedded_preview_tags("a.pdf").empty());
  // The order of the tags matters, so the first one is checked and not merely its presence.
  EXPECT_EQ(embedded_preview_tags("a.NEF").front(), "JpgFromRaw");
}

} // namespace
} // namespace lumora::imaging
