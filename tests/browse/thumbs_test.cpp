// browse_thumbnail and browse_thumb_store through the dispatcher.
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fixture.hpp"
#include "images.hpp"
#include "imaging/decode.hpp"
#include "imaging/jpeg_output.hpp"
#include "imaging/preview.hpp"
#include "imaging/video_poster.hpp"
#include "log_capture.hpp"
#include "processing/browse_thumbs.hpp"
#include "scoped_env.hpp"

namespace lumora::browse_test {
namespace {

namespace fx = imaging::fixtures;

// Equality and the stream operator let EXPECT_EQ compare sizes and print them as 512x341 on a
// failure.
struct Dims {
  std::uint32_t w, h;
  bool operator==(const Dims&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Dims& d) { return os << d.w << "x" << d.h; }

Dims dims_of(const std::string& path) {
  auto img = imaging::open_image_any(path);
  return {img.width, img.height};
}

// A JPEG poster of flat colour with `lit` grid samples brighter than the test's limit.
Bytes poster(std::uint32_t w, std::uint32_t h, int lit) {
  Bytes rgb = flat_rgb(w, h, 0, 0, 0);
  // Counts the lit samples over both loops, so the squares fill the 8x8 grid row by row and stop
  // at lit; 10 lights the first row and two squares of the second.
  int done = 0;
  for (int j = 0; j < 8 && done < lit; ++j)
    for (int i = 0; i < 8 && done < lit; ++i, ++done) {
      // The whole square around the sample, so JPEG keeps it bright.
      const std::uint32_t cx = (2 * i + 1) * w / 16, cy = (2 * j + 1) * h / 16;
      // Paints 5x5 pixels around the centre of a grid cell. At 320x180 the first centre is (20,
      // 11) and the next one is 40 pixels to the right. Both sides must exceed 32 pixels: with
      // smaller pictures the squares at the edges leave the buffer, or cx - 2 wraps around because
      // it is unsigned.
      for (std::uint32_t y = cy - 2; y <= cy + 2; ++y)
        for (std::uint32_t x = cx - 2; x <= cx + 2; ++x)
          for (int c = 0; c < 3; ++c)
            rgb[(y * w + x) * 3 + c] = 200;
    }
  return fx::jpeg(w, h, rgb);
}

class Thumbs : public CommandsTest {
protected:
  fs::path jpeg(const std::string& name, JpegShape shape) {
    fs::path p = home.path() / "photos" / name;
    write_jpeg(p, shape);
    return p;
  }
  // Sends a poster through the dispatcher and requires success. The assertion leaves only this
  // helper on a failure, not the test that called it.
  void store(const fs::path& video, const Bytes& bytes) {
    Answer a = call("browse_thumb_store", {{"filePath", video.string()}, {"bytes", bytes}});
    ASSERT_TRUE(a.ok) << a.text;
  }
};

TEST_F(Thumbs, FitsWithin512UprightAndMarked) {
  // 6000x4000 is scaled to 512 by 341.33, cut to 341. The sideways photo is turned first, to
  // 400x600, and then fitted, which gives 341x512.
  struct Case {
    JpegShape shape;
    Dims expected;
  } cases[] = {
      {{400, 300}, {400, 300}}, // never enlarged
      {{6000, 4000}, {512, 341}},
      {{600, 400, 6u}, {341, 512}}, // stored sideways
  };
  int n = 0;
  for (const Case& c : cases) {
    fs::path p = jpeg(fmt::format("p{}.jpg", n++), c.shape);
    std::string thumb = path_of("browse_thumbnail", p);
    ASSERT_FALSE(thumb.empty());
    EXPECT_EQ(fs::path(thumb).parent_path(), root / "browse-thumbs");
    EXPECT_EQ(dims_of(thumb), c.expected) << p;
    std::string bytes = testing::read_file(thumb);
    // The mark is a JPEG comment segment right after the start marker FF D8: FF FE, then the
    // length 00 0C, which is 12, for its own two bytes and the ten letters. The explicit length 6
    // is needed because the text contains a zero byte, where a plain C string would end.
    EXPECT_EQ(bytes.substr(0, 16), std::string("\xFF\xD8\xFF\xFE\x00\x0C", 6) + "VYN-SHARP1");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM browse_thumb_cache WHERE sub_dir = 'browse-thumbs' AND "
                  "max_dim = 512"),
            3);
}

TEST_F(Thumbs, TheSecondRequestFindsTheFileAndATouchMakesANewOne) {
  fs::path p = jpeg("a.jpg", {});
  std::string first = path_of("browse_thumbnail", p);
  auto made = fs::last_write_time(first);
  EXPECT_EQ(path_of("browse_thumbnail", p), first);
  EXPECT_EQ(fs::last_write_time(first), made);
  EXPECT_EQ(files_in("browse-thumbs"), 1u);
  // The cache name depends on the photo's modification time, so the old thumbnail is no longer
  // found although the pixels are the same.
  set_mtime(p, 1'800'000'000);
  EXPECT_NE(path_of("browse_thumbnail", p), first);
}

TEST_F(Thumbs, SimultaneousRequestsMakeOneFileAndOneRow) {
  fs::path p = jpeg("big.jpg", {3000, 2000});
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(h.start("browse_thumbnail", json{{"filePath", p.string()}}.dump()));
  // Equal answers collapse in the set, so a size of 1 means that all four calls named the same
  // file.
  std::set<std::string> answers;
  for (auto& f : calls) {
    // The wait has a limit, so requests that block each other are reported as a failure here.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Answer a = f.get();
    ASSERT_TRUE(a.ok) << a.text;
    answers.insert(a.text);
  }
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(files_in("browse-thumbs"), 1u); // no temporary file left either
  EXPECT_EQ(count("SELECT COUNT(*) FROM browse_thumb_cache"), 1);
  // The locks kept for cache entries have to go once their last user is done; otherwise their
  // number would grow with the photos viewed.
  EXPECT_EQ(browse::cache_entry_lock_count(), 0u);
}

TEST_F(Thumbs, MakingAThumbnailRecordsTheFrameScoreWithTheFilesTime) {
  fs::path p = jpeg("a.jpg", {800, 600});
  path_of("browse_thumbnail", p);
  // The score is stored with the same modification time as the cache key, so a score can be
  // matched to the state of the file it was made from.
  auto key = browse::cache_key_for_file(p, 512);
  auto w = h.app.db->writer();
  EXPECT_EQ(
      db::query_scalar<std::int64_t>(
          w.conn(), "SELECT scored_mtime_ms FROM photo_focus WHERE file_path = ?1", {p.string()}),
      key.mtime_ms);
  // The photo is 800 pixels wide, but it is scored at the thumbnail's width of 512.
  EXPECT_EQ(db::query_scalar<std::int64_t>(
                w.conn(), "SELECT scored_w FROM photo_focus WHERE file_path = ?1", {p.string()}),
            512);
}

TEST_F(Thumbs, ACacheHitRescoresAMissingFrameScoreInTheBackground) {
  fs::path p = jpeg("a.jpg", {800, 600});
  path_of("browse_thumbnail", p);
  { h.app.db->writer()->exec_script("DELETE FROM photo_focus"); }
  path_of("browse_thumbnail", p); // a hit
  // The hit answers before the rescore is done, so the result is polled. The in-flight count is
  // tested first, so the query takes the writer only once no rescore is pending.
  EXPECT_TRUE(eventually([&] {
    return browse::ride_along_in_flight() == 0 &&
           count("SELECT COUNT(*) FROM photo_focus WHERE frame_score IS NOT NULL") == 1;
  }));
  // The marked thumbnail is not what was scored: a fresh decode of the source.
  EXPECT_EQ(count("SELECT scored_w FROM photo_focus"), 512);
}

// A cold render holds the writer while it records its row: hits must not wait
// for it, and their stalled rescores must not each hold a thread of the pool.
TEST_F(Thumbs, HitsAnswerWhileTheWriterIsHeldAndTheirRescoresWaitWithoutAThreadEach) {
  constexpr int kHits = 24;
  fs::path p = jpeg("a.jpg", {800, 600});
  const std::string thumb = path_of("browse_thumbnail", p);
  { h.app.db->writer()->exec_script("DELETE FROM photo_focus"); }
  // Taken after the first thumbnail is made, so threads started for that are part of the baseline.
  const std::size_t threads_before = h.app.tasks.thread_count();

  // Two signals order the threads: held tells that the writer is taken, release lets the holder
  // give it up.
  std::promise<void> release;
  std::promise<void> held;
  std::thread holder([&] {
    auto w = h.app.db->writer();
    held.set_value();
    release.get_future().wait();
  });
  // Without this wait the hits could run before the writer is taken, and the test would prove
  // nothing.
  held.get_future().wait();
  // The hits run on a thread of their own, so that a blocked one shows up as a timeout below.
  auto hits = std::async(std::launch::async, [&] {
    std::vector<std::string> answers;
    for (int i = 0; i < kHits; ++i)
      answers.push_back(browse::browse_thumbnail(h.app, p.string()));
    return answers;
  });
  const bool answered = hits.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "a hit waited for the writer";
  // Asks for the result only if it is ready: the writer is still held here, so get() could
  // otherwise wait forever.
  const auto answers = answered ? hits.get() : std::vector<std::string>();
  EXPECT_EQ(answers, std::vector<std::string>(kHits, thumb));
  EXPECT_EQ(browse::ride_along_in_flight(), std::size_t(kHits)); // none can finish yet
  // If each of the 24 stalled rescores held a thread, the pool would grow by far more than the 4
  // allowed here.
  EXPECT_LE(h.app.tasks.thread_count(), threads_before + 4);
  // Has to come before the join, because the holder waits for this signal.
  release.set_value();
  holder.join();

  // All 24 rescores concern the same photo, so they end in a single row.
  EXPECT_TRUE(eventually([&] {
    return browse::ride_along_in_flight() == 0 &&
           count("SELECT COUNT(*) FROM photo_focus WHERE frame_score IS NOT NULL") == 1;
  }));
}

TEST_F(Thumbs, FilesWithoutAThumbnailAnswerTheirMarkerOrThemselves) {
  // ok tells whether the command succeeds. The markers arrive as errors, while a file that can be
  // shown as it is succeeds with its own path.
  struct Case {
    std::string name;
    std::string content;
    bool ok;
    std::string answer; // "" = the file's own path
  } cases[] = {
      {"song.MP3", "ID3", false, "no-thumbnail:audio"},
      {"logo.svg", "<svg/>", true, ""},
      {"pic.avif", "x", true, ""},
      {"notes.txt", "x", true, ""},
      {"broken.gif", "GIF89a broken", true, ""}, // the web view draws it
      {"broken.tga", "not a targa", false, "no-thumbnail:view"},
      {"clip.MOV", "moov", false, "no-thumbnail:video"},
  };
  for (const Case& c : cases) {
    fs::path p = home.path() / "files" / c.name;
    fs::create_directories(p.parent_path());
    testing::write_file(p, c.content);
    Answer a = call("browse_thumbnail", {{"filePath", p.string()}});
    EXPECT_EQ(a.ok, c.ok) << c.name << ": " << a.text;
    // A successful answer is JSON, so the path is compared in quotes; an error is compared as
    // plain text.
    if (c.ok)
      EXPECT_EQ(a.text, json(c.answer.empty() ? p.string() : c.answer).dump()) << c.name;
    else
      EXPECT_EQ(a.text, c.answer) << c.name;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus"), 0); // view-only files are never scored
}

TEST_F(Thumbs, ABrokenJpegAnswersTheDecodersError) {
  // The file starts with the JPEG marker FF D8, so it passes for a JPEG until it is decoded.
  fs::path p = home.path() / "bad.jpg";
  testing::write_file(p, "\xFF\xD8 not really");
  std::string err = error_of("browse_thumbnail", p);
  // Only the file's name is required in the message; the decoder's wording is left open.
  EXPECT_NE(err.find("bad.jpg"), std::string::npos) << err;
  // files_in counts every entry, so a partial or temporary file left by the failed decode would
  // show here too.
  EXPECT_EQ(files_in("browse-thumbs"), 0u);
}

TEST_F(Thumbs, RawFilesNeedExifToolOnAMissButACachedThumbnailIsStillServed) {
  fs::path nef = home.path() / "DSC_0001.NEF";
  testing::write_file(nef, "raw bytes");
  // An optional, so that the setting can be ended by reset() before the test does.
  std::optional<lumora::testing::ScopedEnv> no_exiftool;
  no_exiftool.emplace("LUMORA_EXIFTOOL", "");
  EXPECT_EQ(error_of("browse_thumbnail", nef),
            "exiftool binary not found. Install it with: sudo apt install libimage-exiftool-perl");
  auto key = browse::cache_key_for_file(nef, 512);
  fs::create_directories(root / "browse-thumbs");
  // Any valid JPEG will do: the cached file is found by the name made from the photo's key, and
  // its content is not compared with the raw file.
  write_jpeg(root / "browse-thumbs" / key.cache_key, {});
  EXPECT_EQ(path_of("browse_thumbnail", nef), (root / "browse-thumbs" / key.cache_key).string());
  no_exiftool.reset();
}

TEST_F(Thumbs, VideoPostersAreStoredOnceAndBlackOnesDropped) {
  testing::LogCapture logs;
  fs::path mov = home.path() / "clip.MOV";
  testing::write_file(mov, "moov");
  // The four bytes are no playable clip, so no frame can be taken from it and the request ends in
  // the video marker.
  EXPECT_EQ(error_of("browse_thumbnail", mov), "no-thumbnail:video");

  Bytes good = poster(320, 180, 64);
  store(mov, good);
  std::string stored = path_of("browse_thumbnail", mov);
  EXPECT_EQ(fx::read(stored), good); // byte for byte
  EXPECT_EQ(count("SELECT COUNT(*) FROM browse_thumb_cache"), 1);
  // The second store also succeeds, as store() requires, but it must not replace the poster
  // already there.
  store(mov, poster(320, 180, 10)); // the first one stays
  EXPECT_EQ(fx::read(stored), good);
  EXPECT_EQ(files_in("browse-thumbs"), 1u); // no temporary file left

  fs::path dark = home.path() / "dark.mp4";
  testing::write_file(dark, "x");
  // Two lit samples are one too few. The store itself is still answered with success; the
  // rejection shows only in the log and in the requests that follow.
  store(dark, poster(320, 180, 2));
  EXPECT_EQ(error_of("browse_thumbnail", dark), "no-thumbnail:video");
  EXPECT_TRUE(
      logs.contains(fmt::format("browse thumb: dropped black poster for {}", dark.string())));
  // Asked again to check that the dropped poster does not come back.
  EXPECT_EQ(error_of("browse_thumbnail", dark), "no-thumbnail:video");
}

TEST_F(Thumbs, PosterStoreRefusesWhatIsNotAJpeg) {
  fs::path mov = home.path() / "clip.mov";
  testing::write_file(mov, "moov");
  // Starts like a JPEG with FF D8 FF but is only 63 bytes long. The other buffer is longer, but
  // its second byte is D9 instead of D8.
  Bytes short_one(63, 0xFF);
  short_one[1] = 0xD8;
  Bytes not_jpeg(100, 0);
  not_jpeg[0] = 0xFF;
  not_jpeg[1] = 0xD9;
  for (const Bytes& b : {short_one, not_jpeg}) {
    Answer a = call("browse_thumb_store", {{"filePath", mov.string()}, {"bytes", b}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "poster is not a JPEG");
  }
}

TEST(PosterIsBlack, FewerThanThreeLitSamplesIsBlack) {
  testing::TempDir dir;
  // 2 and 3 are the values on either side of the limit; 0 and 64 are the ends of the 8x8 grid.
  struct Case {
    int lit;
    bool black;
  } cases[] = {{0, true}, {2, true}, {3, false}, {64, false}};
  for (const Case& c : cases) {
    fs::path p = dir / fmt::format("p{}.jpg", c.lit);
    fx::write(p, poster(160, 90, c.lit));
    EXPECT_EQ(browse::poster_is_black(p), c.black) << c.lit;
  }
  // (15, 15, 15) sums to 45: not lit.
  fs::path grey = dir / "grey.png";
  // A PNG keeps the values exactly, so each sample really is 15 in every channel; JPEG loss could
  // shift them.
  fx::write(grey, fx::png(16, 16, 3, 8, flat_rgb(16, 16, 15, 15, 15)));
  EXPECT_TRUE(browse::poster_is_black(grey));
  fs::path junk = dir / "junk.jpg";
  testing::write_file(junk, "nope");
  // A file that cannot be decoded is not called black, so a false answer does not prove that the
  // picture is readable.
  EXPECT_FALSE(browse::poster_is_black(junk));
}

// The 1024x768 pixels are passed in already decoded, and the score reports the size it was
// measured at: half of each side, 512x384.
TEST(ThumbFrameScore, ScoresTheImageAsA512PixelJpeg) {
  imaging::DecodedImage img;
  img.width = 1024;
  img.height = 768;
  img.layout = imaging::PixelLayout::Rgb8;
  img.samples8 = textured_rgb(1024, 768);
  auto s = browse::thumb_frame_score(img);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->scored_w, 512u);
  EXPECT_EQ(s->scored_h, 384u);
  // The checker gives the picture plenty of edges, so its score must be above zero.
  EXPECT_GT(s->score, 0.0f);
}

// The thumbnail's frame score is the score of the decoded photo itself, its
// transparency ignored: not of the Lanczos thumbnail, not of the photo over white.
TEST(ThumbFrameScore, TheThumbnailScoresTheDecodedPhotoInEveryLayout) {
  const testing::TempDir dir;
  const std::uint32_t w = 1024, h = 768;
  const Bytes rgb = textured_rgb(w, h);
  // One, four and six bytes per pixel: grey, RGB with alpha, and RGB with 16 bits per channel.
  Bytes grey(std::size_t(w) * h), rgba(std::size_t(w) * h * 4), rgb16(std::size_t(w) * h * 6);
  for (std::size_t p = 0; p < std::size_t(w) * h; ++p) {
    // Grey takes the green channel, the horizontal ramp.
    grey[p] = rgb[p * 3 + 1];
    for (int c = 0; c < 3; ++c) {
      rgba[p * 4 + c] = rgb[p * 3 + c];
      // Writing the byte twice scales it to 16 bits, 200 becoming 0xC8C8, and makes the byte order
      // irrelevant.
      rgb16[p * 6 + c * 2] = rgb16[p * 6 + c * 2 + 1] = rgb[p * 3 + c];
    }
    // Alpha rises from 0 in the first column to 1023 * 255 / 1024 = 254 in the last, so blending
    // over white would change the left side most and give another score.
    rgba[p * 4 + 3] = static_cast<std::uint8_t>((p % w) * 255 / w); // a ramp of transparency
  }
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"opaque.jpg", fx::jpeg(w, h, rgb)},
      {"rgb.png", fx::png(w, h, 3, 8, rgb)},
      {"grey.png", fx::png(w, h, 1, 8, grey)},
      {"rgb16.png", fx::png(w, h, 3, 16, rgb16)},
      {"rgba.png", fx::png(w, h, 4, 8, rgba)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const fs::path source = dir / name;
    fx::write(source, bytes);
    // The expected score comes from the decoded source itself, loaded for 512 pixels, with no
    // thumbnail in between.
    const auto expected =
        browse::thumb_frame_score(imaging::load_preview_source(source, std::nullopt, 512).image);
    ASSERT_TRUE(expected);
    const browse::ThumbResult got =
        browse::blur_score_via_thumb(source, dir / (name + ".thumb"), std::nullopt);
    ASSERT_TRUE(got.score);
    // Compared without a tolerance: both ways must score the very same pixels.
    EXPECT_EQ(got.score->score, expected->score);
    EXPECT_EQ(got.score->scored_w, 512u);
    EXPECT_EQ(got.score->scored_h, 384u);
    EXPECT_EQ(got.score->low_confidence, expected->low_confidence);
    EXPECT_EQ(dims_of((dir / (name + ".thumb")).string()), (Dims{512, 384}));
  }
}

// A short clip made with GStreamer's own tools, as a camera or a phone writes one.
fs::path make_clip(const fs::path& target, const std::string& pipeline) {
  fs::create_directories(target.parent_path());
  // The pipeline is inserted bare so that the shell splits it into words. The path is in single
  // quotes, which allows spaces but means it must not contain a single quote. The tool's output is
  // discarded, so a failure shows only as an exit status together with the command printed below.
  const std::string command = fmt::format(
      "gst-launch-1.0 -q {} ! filesink location='{}' >/dev/null 2>&1", pipeline, target.string());
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return target;
}

// Ends in the middle of the video format on purpose: each case continues it with its width,
// height, encoder and container. 30 frames at 30 a second make a clip of one second.
constexpr const char* kTestCard = "videotestsrc num-buffers=30 pattern=smpte ! "
                                  "video/x-raw,framerate=30/1,width=";

TEST_F(Thumbs, VideoClipsGetAPosterFromOneOfTheirFrames) {
  // Posters follow the thumbnail limit: 320x240 stays as it is, while 1280x720 and 640x360 both
  // become 512x288.
  struct Case {
    std::string name;
    std::string pipeline;
    Dims poster;
  } cases[] = {
      {"clip.webm", fmt::format("{}320,height=240 ! vp8enc ! webmmux", kTestCard), {320, 240}},
      {"CLIP.MOV", fmt::format("{}1280,height=720 ! jpegenc ! qtmux", kTestCard), {512, 288}},
      {"clip.mp4", fmt::format("{}640,height=360 ! avenc_mpeg4 ! mp4mux", kTestCard), {512, 288}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = make_clip(home.path() / "clips" / c.name, c.pipeline);
    const std::string stored = path_of("browse_thumbnail", clip);
    // A grabbed poster is stored under the same kind of key as a photo's thumbnail, at 512 pixels,
    // so later requests find it in the same way.
    EXPECT_EQ(stored,
              (root / "browse-thumbs" / browse::cache_key_for_file(clip, 512).cache_key).string());
    EXPECT_EQ(dims_of(stored), c.poster);
    EXPECT_FALSE(browse::poster_is_black(stored));
    EXPECT_EQ(path_of("browse_thumbnail", clip), stored); // served, not grabbed again
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM browse_thumb_cache WHERE sub_dir = 'browse-thumbs'"), 3);
  // One file per clip and nothing else, so grabbing leaves no temporary file behind.
  EXPECT_EQ(files_in("browse-thumbs"), 3u);
}

TEST_F(Thumbs, AVideoFileWithoutAPictureGetsTheKindsTile) {
  testing::LogCapture logs;
  // Both clips give the same marker; log is the text that tells the reasons apart, no picture
  // track in one and nothing but black frames in the other.
  struct Case {
    std::string name;
    std::string pipeline;
    std::string log;
  } cases[] = {
      {"voice.webm", "audiotestsrc num-buffers=20 ! audioconvert ! opusenc ! webmmux",
       "has no video stream"},
      {"dark.webm",
       "videotestsrc num-buffers=30 pattern=black ! video/x-raw,width=160,height=120 ! vp8enc ! "
       "webmmux",
       "only black frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = make_clip(home.path() / "clips" / c.name, c.pipeline);
    EXPECT_EQ(error_of("browse_thumbnail", clip), "no-thumbnail:video");
    // The path and the reason are looked for separately, so the text between them is not fixed.
    EXPECT_TRUE(logs.contains(fmt::format("browse thumb: {}", clip.string()))) << c.log;
    EXPECT_TRUE(logs.contains(c.log));
  }
  EXPECT_EQ(files_in("browse-thumbs"), 0u);
}

TEST(VideoPoster, TellsARecordingFromAClipAndGivesUpInTime) {
  lumora::testing::TempDir dir;
  const fs::path wav = make_clip(dir.path() / "memo.wav", "audiotestsrc num-buffers=40 ! wavenc");
  // Accepts every frame, so that the outcomes below do not depend on how dark the picture is.
  const auto never_black = [](const imaging::Rgb8Image&) { return false; };
  const imaging::PosterGrab recording =
      imaging::grab_video_poster(wav, std::chrono::seconds(10), never_black);
  EXPECT_EQ(recording.outcome, imaging::PosterGrab::Outcome::NoVideo) << recording.error;

  // No container at all: this must be a failure and not NoVideo, which is for files that were read
  // and hold only sound.
  const fs::path junk = dir.path() / "junk.mp4";
  lumora::testing::write_file(junk, std::string(4096, 'j'));
  EXPECT_EQ(imaging::grab_video_poster(junk, std::chrono::seconds(10), never_black).outcome,
            imaging::PosterGrab::Outcome::Failed);

  const fs::path clip =
      make_clip(dir.path() / "clip.webm",
                "videotestsrc num-buffers=30 ! video/x-raw,width=64,height=48 ! vp8enc ! webmmux");
  // The clip is good, so the failure comes from the limit of zero milliseconds alone.
  const imaging::PosterGrab late =
      imaging::grab_video_poster(clip, std::chrono::milliseconds(0), never_black);
  EXPECT_EQ(late.outcome, imaging::PosterGrab::Outcome::Failed);
  EXPECT_EQ(late.error, "timed out");
  int asked = 0;
  // The callback rejects each frame by answering true, which makes the grab move on to its next
  // position until it gives up with Black. The frames arrive in the clip's own size of 64x48.
  const imaging::PosterGrab refused =
      imaging::grab_video_poster(clip, std::chrono::seconds(10), [&](const imaging::Rgb8Image& f) {
        ++asked;
        EXPECT_EQ(f.width, 64u);
        EXPECT_EQ(f.height, 48u);
        return true;
      });
  EXPECT_EQ(refused.outcome, imaging::PosterGrab::Outcome::Black);
  EXPECT_EQ(asked, 3); // 0.1, 0.3 and 0.5 of the duration
}

} // namespace
} // namespace lumora::browse_test
