// Fetching gallery photos into a folder against the fake service: paging and
// batches, names that clash with files and links already there, a refused
// file, replies without addresses, names that try to leave the folder, and a
// destination that is no folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cloud/transfer/download.hpp"
#include "platform/paths.hpp"
#include "refused_port.hpp"
#include "transfer_fixture.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::HttpAnswer;
using testing::json_reply;

class Download : public testing::TransferCommandTest {
protected:
  // The directory comes from the base class, which is built first, so it is already set when this
  // initialiser runs.
  fs::path dest = dir / "dest";
  Download() { fs::create_directories(dest); }

  // Lists the names in the folder, dot files and links included, so a pending file left behind
  // changes the result.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dest))
      out.push_back(e.path().filename().string());
    // directory_iterator promises no order; sorting lets a test compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Download, AGalleryOfManyPhotosLandsBesideWhatIsThereWithoutReplacingAnything) {
  // 450 photos pass both limits and end on a part-filled piece: listing pages of 200, 200 and 50,
  // and address batches of 100 four times and then 50.
  for (int i = 1; i <= 450; ++i)
    transfers.add_file(fmt::format("p-{}", i), fmt::format("P_{:04}.jpg", i),
                       fmt::format("cloud {}", i));
  // Photo 1 finds its name taken and goes to P_0001-1.jpg. Photo 2 finds both P_0002.jpg and
  // P_0002-1.jpg taken and goes on to P_0002-2.jpg.
  testing::write_file(dest / "P_0001.jpg", "mine 1");
  testing::write_file(dest / "P_0002.jpg", "mine 2");
  testing::write_file(dest / "P_0002-1.jpg", "mine 2-1");
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  // fs::exists follows links and answers false for this one, so a check made that way would take
  // the name as free, and a plain open for writing would create elsewhere/target.jpg.
  fs::create_symlink(elsewhere / "target.jpg", dest / "P_0003.jpg"); // dangling
  HttpAnswer gone;
  gone.status = 404;
  gone.reason = "Not Found";
  // One refused file in the middle of the run must cost only itself: the command still succeeds,
  // with 449 downloads and one line under "failed".
  transfers.set_file_answer("p-100", gone);

  const json r = ok("cloud_download_gallery", {{"galleryId", "g-1"}, {"destDir", dest.string()}});
  EXPECT_EQ(r["downloaded"], 449);
  EXPECT_EQ(r["failed"], json::array({"P_0100.jpg: server returned 404 Not Found"}));
  EXPECT_EQ(r["dest_dir"], dest.string());

  std::vector<std::string> offsets;
  // The text from "offset=" to the end is compared, so the offset has to be the last query
  // parameter. The page of 50 must end the listing: a request for offset=600 would fail the
  // comparison.
  for (auto& q : cloud.requests_to("GET", "/api/galleries/g-1/photos"))
    offsets.push_back(q.target.substr(q.target.find("offset=")));
  EXPECT_EQ(offsets, (std::vector<std::string>{"offset=0", "offset=200", "offset=400"}));
  std::vector<std::size_t> batches;
  for (auto& q : cloud.requests_to("POST", "/api/download/batch-urls"))
    batches.push_back(json::parse(q.body)["photo_ids"].size());
  EXPECT_EQ(batches, (std::vector<std::size_t>{100, 100, 100, 100, 50}));

  EXPECT_EQ(testing::read_file(dest / "P_0001.jpg"), "mine 1");
  EXPECT_EQ(testing::read_file(dest / "P_0001-1.jpg"), "cloud 1");
  EXPECT_EQ(testing::read_file(dest / "P_0002.jpg"), "mine 2");
  EXPECT_EQ(testing::read_file(dest / "P_0002-1.jpg"), "mine 2-1");
  EXPECT_EQ(testing::read_file(dest / "P_0002-2.jpg"), "cloud 2");
  // The link has to survive as a link. Replacing it with a regular file would leave its target
  // untouched and still lose something of the user's.
  EXPECT_TRUE(fs::is_symlink(dest / "P_0003.jpg"));
  EXPECT_FALSE(fs::exists(elsewhere / "target.jpg")) << "written through the link";
  EXPECT_EQ(testing::read_file(dest / "P_0003-1.jpg"), "cloud 3");
  EXPECT_EQ(testing::read_file(dest / "P_0450.jpg"), "cloud 450");
  EXPECT_FALSE(fs::exists(dest / "P_0100.jpg"));
  // 450 new files, 3 files and a link of the user's, no pending file left.
  EXPECT_EQ(entries().size(), 449u + 4u);

  const auto progress = events("cloud-download-progress");
  // One event per photo, the refused one included, so "done" reaches "total" even when files fail.
  // ASSERT, because back() on an empty list is undefined.
  ASSERT_EQ(progress.size(), 450u);
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(progress.back().dump(), R"({"kind":"download","done":450,"total":450,"failed":1,)"
                                    R"("filename":"P_0450.jpg"})");
}

TEST_F(Download, RepliesAreReadEntryByEntry) {
  // One element of a batch-urls reply and its outcome. Exactly one of failure and stored is set: a
  // failure is the whole line expected under "failed", a stored name is relative to the
  // destination.
  struct Case {
    const char* name;
    json element;
    const char* failure; // nullptr: written
    const char* stored;  // the file it lands in
  };
  const std::string file = cloud.base_url() + "/files/p-1";
  // Gives an address whose port refuses connections, for the case that needs a network failure
  // rather than an HTTP status.
  const testing::RefusedPort nobody;
  // The cases share one folder and their files stay there, so their order matters. The name ".."
  // falls back to photo.jpg; the name with the NUL falls back to the same and, finding it taken,
  // lands in photo-1.jpg. Moving or adding a case can shift such numbers.
  const Case cases[] = {
      {"a name that climbs out",
       {{"filename", "../../x.jpg"}, {"signed_url", file}},
       nullptr,
       "x.jpg"},
      {"an absolute name", {{"filename", "/tmp/y.jpg"}, {"signed_url", file}}, nullptr, "y.jpg"},
      {"a name of two dots", {{"filename", ".."}, {"signed_url", file}}, nullptr, "photo.jpg"},
      {"a name without a dot", {{"filename", "scan"}, {"signed_url", file}}, nullptr, "scan"},
      // Shown as "exe.jpg" while it is an .exe.
      {"a right-to-left override",
       {{"filename", "\u202Egpj.exe"}, {"signed_url", file}},
       nullptr,
       "gpj.exe"},
      {"controls around the extension",
       {{"filename", "IMG_7\u2066.jpg\u2069\u200F"}, {"signed_url", file}},
       nullptr,
       "IMG_7.jpg"},
      // The system would end the name at the NUL and make it "a.exe".
      {"a NUL before the extension",
       {{"filename", std::string("a.exe\0.jpg", 10)}, {"signed_url", file}},
       nullptr,
       "photo-1.jpg"},
      {"a leading dot", {{"filename", ".bashrc.jpg"}, {"signed_url", file}}, nullptr, "bashrc.jpg"},
      {"dots and blanks in front",
       {{"filename", ". ..\u202E. k.jpg"}, {"signed_url", file}},
       nullptr,
       "k.jpg"},
      {"only dots", {{"filename", "..."}}, "photo.jpg: no download URL", nullptr},
      {"a failure names what is shown",
       {{"filename", "\u202Efdp.exe"}},
       "fdp.exe: no download URL",
       nullptr},
      {"no address", {{"filename", "z.jpg"}}, "z.jpg: no download URL", nullptr},
      {"not an object", 7, "photo.jpg: no download URL", nullptr},
      {"a file address",
       {{"filename", "f.jpg"}, {"signed_url", "file:///etc/hostname"}},
       "f.jpg: refused the download address: only https, or http to this computer, is allowed",
       nullptr},
      {"nothing listens",
       {{"filename", "n.jpg"}, {"signed_url", nobody.base_url() + "/x"}},
       "n.jpg: network error",
       nullptr},
      {"an answer that never ends (cut by the time limit)",
       {{"filename", "e.jpg"}, {"signed_url", cloud.base_url() + "/files/endless"}},
       "e.jpg: network error",
       nullptr},
  };
  // Chunked, so the server's hang-up is no end of the body either.
  HttpAnswer endless;
  endless.headers = {{"Transfer-Encoding", "chunked"}};
  endless.body = std::string(64 * 1024, 'x');
  endless.endless = true;
  cloud.route("GET", "/files/endless", endless);
  // The name given here plays no part: the routed replies below bring their own names, and only
  // the bytes behind /files/p-1 are fetched.
  transfers.add_file("p-1", "unused.jpg", "cloud bytes");
  // umask can be read only by setting it, so the first call returns the real mask while storing
  // 022, and the second call puts the real one back.
  const mode_t process_umask = ::umask(022);
  ::umask(process_umask);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the previous case's reply. The element carries no photo id, so it can't say which
    // of the two requested photos it is for.
    cloud.route("POST", "/api/download/batch-urls",
                json_reply(200, json::array({c.element}).dump()));
    const json r =
        ok("cloud_download_photos",
           {{"galleryId", "g-1"}, {"photoIds", {"p-1", "p-2"}}, {"destDir", dest.string()}});
    // One element for two ids: the photo the reply leaves out fails too.
    if (c.failure) {
      // The element's own failure comes first, then the photo without an element. That one is
      // reported as p-2, so an element without an id uses up the first requested id.
      EXPECT_EQ(r["failed"], json::array({c.failure, "p-2: no download URL"}));
      EXPECT_EQ(r["downloaded"], 0);
    } else {
      EXPECT_EQ(r["failed"], json::array({"p-2: no download URL"}));
      EXPECT_EQ(testing::read_file(dest / c.stored), "cloud bytes");
      // A new file of the user's, as any program makes one; not the pending file's 0600.
      struct stat st {};
      ASSERT_EQ(::stat((dest / c.stored).c_str(), &st), 0);
      // 07777 strips the file type and keeps the permission and set-id bits. Under a mask of 022
      // the expected mode is 0666 & ~022 = 0644.
      EXPECT_EQ(st.st_mode & 07777, 0666u & ~process_umask) << c.stored;
    }
    // Both photos count as done whether the element was written or failed, since a failed photo is
    // also finished.
    const json last = events("cloud-download-progress").back();
    EXPECT_EQ(last["done"], 2);
    EXPECT_EQ(last["total"], 2);
  }
  // None of the expected names starts with a dot, so a dot name here can only be an unfinished
  // download. The endless and refused cases are the ones likely to leave one.
  for (const std::string& name : entries())
    EXPECT_NE(name[0], '.') << "a partial file was left behind: " << name;
  // The endless answer delivers bytes before it is cut off; those must not end up under the final
  // name.
  EXPECT_FALSE(fs::exists(dest / "e.jpg"));
  EXPECT_FALSE(fs::exists(dir / "x.jpg"));
  EXPECT_FALSE(fs::exists(dest / "a.exe"));
  // The path lies outside the test's directory and may hold a stranger's file, so only one with
  // the downloaded bytes counts as a failure.
  EXPECT_FALSE(fs::exists("/tmp/y.jpg") && testing::read_file("/tmp/y.jpg") == "cloud bytes");
  // A second scan takes the next numbered name.
  cloud.route("POST", "/api/download/batch-urls",
              json_reply(200, json::array({{{"filename", "scan"}, {"signed_url", file}}}).dump()));
  ok("cloud_download_photos",
     {{"galleryId", "g-1"}, {"photoIds", {"p-1"}}, {"destDir", dest.string()}});
  // Without an extension the number goes at the very end: "scan" is taken by the earlier case, so
  // this one becomes "scan-1".
  EXPECT_EQ(testing::read_file(dest / "scan-1"), "cloud bytes");
}

TEST_F(Download, PhotosTheReplyLeavesOutFailInsteadOfVanishing) {
  transfers.add_file("p-1", "A.jpg", "a");
  transfers.add_file("p-3", "C.jpg", "c");
  // The service answers only for the photos it holds: p-2 and the second p-4 get nothing.
  const json r = ok("cloud_download_photos", {{"galleryId", "g-1"},
                                              {"photoIds", {"p-1", "p-2", "p-3", "p-4", "p-4"}},
                                              {"destDir", dest.string()}});
  // Five requested ids give two files and three failures. The repeated p-4 isn't merged: it fails
  // once for each time it was asked for, which keeps downloads plus failures equal to the number
  // of ids.
  EXPECT_EQ(r["downloaded"], 2);
  EXPECT_EQ(r["failed"],
            json::array({"p-2: no download URL", "p-4: no download URL", "p-4: no download URL"}));
  EXPECT_EQ(entries(), (std::vector<std::string>{"A.jpg", "C.jpg"}));
  // 2 written and 3 left out make 5, so photos the reply omits also move the progress forward.
  EXPECT_EQ(events("cloud-download-progress").back()["done"], 5);

  // A full reply adds nothing, even when its elements name no photo.
  cloud.route("POST", "/api/download/batch-urls",
              json_reply(200, json::array({{{"filename", "B.jpg"},
                                            {"signed_url", cloud.base_url() + "/files/p-1"}}})
                                  .dump()));
  // One id and one element: the numbers match, so p-9 must not be reported as missing although the
  // element never mentions it.
  const json one =
      ok("cloud_download_photos",
         {{"galleryId", "g-1"}, {"photoIds", {"p-9"}}, {"destDir", dest.string()}});
  EXPECT_EQ(one["downloaded"], 1);
  EXPECT_EQ(one["failed"], json::array());
}

TEST_F(Download, WhenEveryNameIsTakenTheEntryFailsAndNothingIsReplaced) {
  testing::write_file(dest / "A.jpg", "mine");
  // Uses up A-1.jpg to A-999.jpg, the whole numbered range. With A.jpg and A-dup.jpg that makes 1
  // + 999 + 1 = 1001 files, the count expected again at the end.
  for (int i = 1; i <= 999; ++i)
    testing::write_file(dest / fmt::format("A-{}.jpg", i), "mine");
  testing::write_file(dest / "A-dup.jpg", "mine dup");
  transfers.add_file("p-1", "A.jpg", "cloud");
  const json r = ok("cloud_download_photos",
                    {{"galleryId", "g-1"}, {"photoIds", {"p-1"}}, {"destDir", dest.string()}});
  EXPECT_EQ(r["failed"], json::array({"A.jpg: no free name left: the name, its numbered forms "
                                      "and the -dup name are all taken"}));
  EXPECT_EQ(testing::read_file(dest / "A-dup.jpg"), "mine dup");
  EXPECT_EQ(entries().size(), 1001u) << "a pending file was left behind";
}

// These problems stop the whole command with an error, unlike the single-photo failures that are
// listed in an otherwise successful answer.
TEST_F(Download, RunLevelFailures) {
  // Exists but is a regular file, so a check for mere existence would let it through. The answer
  // is the same as for a missing folder.
  testing::write_file(dir / "a-file", "x");
  transfers.add_file("p-1", "A.jpg", "cloud");
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"cloud_download_photos",
       {{"galleryId", "g-1"}, {"photoIds", {"p-1"}}, {"destDir", (dir / "a-file").string()}},
       "Destination folder doesn't exist"},
      {"cloud_download_gallery",
       {{"galleryId", "g-1"}, {"destDir", (dir / "a-file").string()}},
       "Destination folder doesn't exist"},
      {"cloud_download_photos",
       {{"galleryId", "g-1"}, {"photoIds", json::array()}, {"destDir", dest.string()}},
       "No photos selected."},
      {"cloud_download_photos",
       {{"galleryId", "g/1"}, {"photoIds", {"p-1"}}, {"destDir", dest.string()}},
       "Invalid gallery id"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(err(c.command, c.args), c.error) << c.args.dump();
  // Nothing lands in the application's own folders.
  testing::TempHome home;
  // The folder is really created, so that a "doesn't exist" answer can't stand in for the refusal
  // being tested.
  fs::create_directories(*platform::data_dir());
  const std::string own = platform::data_dir()->string();
  const std::string refused =
      "This folder can't be used here: it belongs to the application's own data, settings or "
      "logs";
  // The data folder, and the cache's thumbnails the page may show but not fill.
  const std::string thumbs = (*platform::cache_dir() / "browse-thumbs").string();
  fs::create_directories(thumbs);
  for (const std::string& target : {own, thumbs}) {
    EXPECT_EQ(err("cloud_download_photos",
                  {{"galleryId", "g-1"}, {"photoIds", {"p-1"}}, {"destDir", target}}),
              refused);
    EXPECT_EQ(err("cloud_download_gallery", {{"galleryId", "g-1"}, {"destDir", target}}), refused);
  }
  // Covers the runs above together: a refused destination, an empty selection or a bad gallery id
  // must be noticed before download addresses are requested.
  EXPECT_TRUE(cloud.requests_to("POST", "/api/download/batch-urls").empty());

  // The reply must be an array at the top level. An object fails the run, while a bad element
  // inside an array fails only its own photo.
  cloud.route("POST", "/api/download/batch-urls", json_reply(200, R"({"urls":[]})"));
  EXPECT_EQ(err("cloud_download_photos",
                {{"galleryId", "g-1"}, {"photoIds", {"p-1"}}, {"destDir", dest.string()}}),
            "batch-urls: unexpected response shape");
  // An existing gallery without photos is an error, not a success with zero downloads.
  service.add_gallery(R"({"gallery_id":"g-2","gallery_title":"Empty"})");
  EXPECT_EQ(err("cloud_download_gallery", {{"galleryId", "g-2"}, {"destDir", dest.string()}}),
            "This gallery has no photos.");
}

} // namespace
} // namespace lumora
