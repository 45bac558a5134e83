// Sending files into a gallery against the fake service: retries, stops in
// the middle of a chunk and during a finalize, the skip of what an unfinished
// send delivered, the listing's refusals, short address lists, finalize
// counts, content types and names, and addresses that must not be used.
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cloud/transfer/stop_flag.hpp"
#include "cloud/transfer/upload.hpp"
#include "platform/paths.hpp"
#include "transfer_fixture.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::HttpAnswer;
using testing::json_reply;
using Clock = std::chrono::steady_clock;

// The transfer that meets this answer gets no reply, so it ends through its own time limit or
// through a stop.
HttpAnswer hang() {
  HttpAnswer a;
  a.hang = true;
  return a;
}
HttpAnswer status(int code, const char* reason) {
  HttpAnswer a;
  a.status = code;
  a.reason = reason;
  return a;
}

// The helpers run the real commands through their JSON arguments and answers, so the tests see
// what a caller of the command sees. The fake service, the photo folder, the mark and the event
// log come from the base fixture; a test scripts the service first, then sends.
class Upload : public testing::TransferCommandTest {
protected:
  // An extra argument with the name of a default one replaces it. The command itself has to
  // succeed here: files that fail alone come back in "failed", not as an error of the command.
  json upload(const std::vector<std::string>& paths, json extra = json::object()) {
    json args = {{"galleryId", "g-1"}, {"paths", paths}};
    for (auto& [k, v] : extra.items())
      args[k] = v;
    return ok("cloud_upload_files", args);
  }
  // Returns while the send still runs, so that the test can cancel it midway. The run id is a
  // parameter because cloud_upload_cancel finds the send by it.
  std::future<Answer> start_upload(const std::vector<std::string>& paths,
                                   const std::string& run_id) {
    return h.start("cloud_upload_files",
                   json{{"galleryId", "g-1"}, {"paths", paths}, {"runId", run_id}}.dump());
  }
  // get() uses the future up, so this can be called once for each started send.
  static json answer_of(std::future<Answer>& f) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Answer a = f.get();
    EXPECT_TRUE(a.ok) << a.text;
    return json::parse(a.text);
  }
  // Four-digit names keep the order of the paths, so paths[0] is IMG_0001.jpg. The bytes differ
  // from file to file, which shows up contents sent under the wrong name.
  std::vector<std::string> numbered(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i)
      out.push_back(photo(fmt::format("IMG_{:04}.jpg", i), fmt::format("jpeg bytes of {}", i)));
    return out;
  }
  // A set drops order and duplicates: two files called F.jpg count once here. Where the number of
  // transfers matters, look at uploads() itself.
  std::set<std::string> uploaded_names() const {
    std::set<std::string> out;
    for (auto& u : transfers.uploads())
      out.insert(u.filename);
    return out;
  }
};

// One file is refused once and another runs into the transfer time limit; a second attempt has to
// deliver both without disturbing the other 28.
TEST_F(Upload, ARefusedAndAHungTransferAreRetriedAndTheSendCompletes) {
  const auto paths = numbered(30);
  // The list holds one answer for each attempt. With a single entry the first PUT is refused and
  // the next one of the same name is accepted.
  transfers.script_put("IMG_0005.jpg", {status(503, "Service Unavailable")});
  transfers.script_put("IMG_0017.jpg", {hang()});
  // The mark is sampled from inside the twentieth PUT, when ten files are still to go. After the
  // send it would be too late, as a clean end removes it.
  std::optional<std::string> mark_during;
  transfers.on_put([&](const std::string& name) {
    if (name == "IMG_0020.jpg") mark_during = mark();
  });

  const json r = upload(paths, {{"runId", "run-30"}});
  // Comparing the dumped text pins the names and the order of the fields as well as their values,
  // and leaves no room for further ones.
  EXPECT_EQ(r.dump(), R"({"uploaded":30,"photos_added":30,"failed":[],"already_there":0,)"
                      R"("unsaved":0,"unsaved_error":null,"stopped":false})");
  const auto sent = transfers.uploads();
  ASSERT_EQ(sent.size(), 30u);
  // The i-th upload must carry the bytes of the i-th path, so a retried file keeps its place:
  // IMG_0006.jpg may not get ahead of IMG_0005.jpg.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].bytes, testing::read_file(paths[i])) << sent[i].filename;
    EXPECT_EQ(sent[i].content_type, "image/jpeg");
  }
  // All 30 files fit into one request for addresses, and the two retries reuse the address they
  // had instead of asking again.
  EXPECT_EQ(cloud.requests_to("POST", "/api/upload/presigned-urls").size(), 1u);
  ASSERT_EQ(transfers.finalize_bodies().size(), 1u);
  // The arguments say nothing about skipProcessing, so true is the default. The next test passes
  // false and finds it in the finalize body.
  EXPECT_EQ(json::parse(transfers.finalize_bodies()[0])["skipProcessing"], true);
  // Written while the send ran, gone once it ended cleanly.
  EXPECT_EQ(mark_during, "run-30");
  EXPECT_EQ(mark(), std::nullopt);
  EXPECT_EQ(cloud::transfer::testing::registered_runs(), 0u);
  // One event for each file: the retries of files 5 and 17 add none of their own.
  const auto progress = events("cloud-upload-progress");
  ASSERT_EQ(progress.size(), 30u); // no skip check without a mark
  EXPECT_EQ(progress.back().dump(), R"({"kind":"upload","done":30,"total":30,"failed":0,)"
                                    R"("filename":"IMG_0030.jpg","run_id":"run-30"})");
}

TEST_F(Upload, AFileRefusedTwiceFailsAloneWithTheStatus) {
  const auto paths = numbered(2);
  // Two refusals use up the first attempt and its one retry, so the file is given up while
  // IMG_0002.jpg still goes through.
  transfers.script_put("IMG_0001.jpg", {status(503, "Busy"), status(503, "Busy")});
  const json r = upload(paths, {{"skipProcessing", false}});
  // The fake gives the reason "Busy", yet the message says "Service Unavailable": the words are
  // taken from the status code, not from the reply.
  EXPECT_EQ(r["failed"], json::array({"IMG_0001.jpg: upload rejected (503 Service Unavailable)"}));
  EXPECT_EQ(r["uploaded"], 1);
  EXPECT_EQ(json::parse(transfers.finalize_bodies().at(0))["skipProcessing"], false);
  EXPECT_TRUE(mark().has_value()) << "a send with failures keeps its mark";
}

// The stop lands while the third file's bytes are on their way: that file is
// dropped at once, the two before it are finalised; the next send skips them.
TEST_F(Upload, AStopInTheMiddleOfAChunkKeepsWhatWasSentAndTheNextSendSkipsIt) {
  Limits l = short_limits();
  l.transfer_timeout = std::chrono::seconds(60); // only the stop can end the hung one
  limits(l);
  const auto paths = numbered(5);
  transfers.script_put("IMG_0003.jpg", {hang()});
  // Fulfilled when the third PUT has reached the service. Waiting for it before the cancel makes
  // sure that the stop falls into a running transfer and not between two files.
  std::promise<void> third;
  transfers.on_put([&](const std::string& name) {
    if (name == "IMG_0003.jpg") third.set_value();
  });
  auto send = start_upload(paths, "run-stop");
  ASSERT_EQ(third.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto stopped_at = Clock::now();
  EXPECT_TRUE(ok("cloud_upload_cancel", {{"runId", "run-stop"}}).is_null());
  const json r = answer_of(send);
  // Five seconds is far below the 60 second transfer limit set above, so an early end proves that
  // the stop itself broke off the hung transfer.
  EXPECT_LT(Clock::now() - stopped_at, std::chrono::seconds(5));
  // The dropped third file is neither uploaded nor failed, and the same holds for the fourth and
  // fifth, which were not reached.
  EXPECT_EQ(r.dump(), R"({"uploaded":2,"photos_added":2,"failed":[],"already_there":0,)"
                      R"("unsaved":0,"unsaved_error":null,"stopped":true})");
  EXPECT_EQ(uploaded_names(), (std::set<std::string>{"IMG_0001.jpg", "IMG_0002.jpg"}));
  // The mark stays because the send did not finish. It is what makes the next send ask the gallery
  // for its photos first.
  EXPECT_EQ(mark(), "run-stop");
  EXPECT_EQ(events("cloud-upload-progress").back()["done"], 2);

  // The old hook has to go: the second send puts IMG_0003.jpg again, and calling set_value on a
  // promise that is already fulfilled throws.
  transfers.on_put({});
  const json again = upload(paths, {{"runId", "run-again"}});
  EXPECT_EQ(again["already_there"], 2);
  EXPECT_EQ(again["uploaded"], 3);
  EXPECT_EQ(again["stopped"], false);
  // Two transfers from the first send and three from the second make five, so no file was
  // delivered twice.
  EXPECT_EQ(transfers.uploads().size(), 5u);
  EXPECT_EQ(mark(), std::nullopt);
  const auto progress = events("cloud-upload-progress");
  // The event log still holds the events of the stopped send, so the second send is found by
  // counting back from the end.
  const auto first_of_second = progress.size() - 5; // note, skip result, three files
  EXPECT_EQ(progress[first_of_second].dump(),
            R"({"kind":"upload","done":0,"total":5,"failed":0,"filename":"",)"
            R"("run_id":"run-again","note":"Checking what's already in the gallery"})");
  // Files found in the gallery count as done at once: the bar goes from 0 to 2 of 5 before any
  // bytes are sent.
  EXPECT_EQ(progress[first_of_second + 1]["done"], 2);
}

// The stop arrives when the bytes are delivered and the finalize request is already out. Giving up
// at once would lose a send that is nearly saved, so the answer gets a short grace, and after that
// the files are reported as unsaved.
TEST_F(Upload, AFinalizeAfterAStopHasTheGraceAndNoMore) {
  struct Case {
    const char* name;
    HttpAnswer finalize;
    const char* result;
  };
  HttpAnswer late = json_reply(200, R"({"photos_added":1,"photos_skipped":0})");
  // The delay leaves time for the cancel to come in while the finalize is unanswered, and still
  // ends within the grace.
  late.delay = std::chrono::milliseconds(150);
  const Case cases[] = {
      {"hangs", hang(),
       R"({"uploaded":0,"photos_added":0,"failed":[],"already_there":0,"unsaved":1,)"
       R"("unsaved_error":"finalizing upload: Cloud didn't answer in time after the send was )"
       R"(stopped","stopped":true})"},
      {"answers within the grace", late,
       R"({"uploaded":1,"photos_added":1,"failed":[],"already_there":0,"unsaved":0,)"
       R"("unsaved_error":null,"stopped":false})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transfers.set_finalize_answer(c.finalize);
    // The cancel below waits for this, so it cannot land during the file transfer, where the
    // outcome would be that of a stop in a chunk.
    std::promise<void> finalizing;
    transfers.on_finalize([&] { finalizing.set_value(); });
    const std::string run = fmt::format("run-fin-{}", ++n);
    auto send = start_upload({photo(fmt::format("fin{}/A.jpg", n), "a")}, run);
    ASSERT_EQ(finalizing.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    const auto stopped_at = Clock::now();
    ok("cloud_upload_cancel", {{"runId", run}});
    EXPECT_EQ(answer_of(send).dump(), c.result);
    EXPECT_LT(Clock::now() - stopped_at, std::chrono::seconds(5));
    // The hook refers to this round's promise, which ends with the loop body, so it must not stay
    // registered.
    transfers.on_finalize({});
  }
}

// A cancel can overtake the send it is meant for. The run id is remembered although no such send
// exists yet, and the send that comes with it stops before it asks for addresses.
TEST_F(Upload, ACancelBeforeTheSendStopsItBeforeAnythingIsSent) {
  EXPECT_TRUE(ok("cloud_upload_cancel", {{"runId", "early"}}).is_null());
  const json r = upload({photo("A.jpg", "a")}, {{"runId", "early"}});
  EXPECT_EQ(r["stopped"], true);
  EXPECT_EQ(r["uploaded"], 0);
  EXPECT_TRUE(cloud.requests_to("POST", "/api/upload/presigned-urls").empty());
  // The mark is written even though nothing was sent. The stopped run has also left the register,
  // so the early cancel is used up.
  EXPECT_EQ(mark(), "early");
  EXPECT_EQ(cloud::transfer::testing::registered_runs(), 0u);
}

// Names compare exactly; the size is upload_size (a number or a text of
// digits), else file_size; one gallery photo absorbs one local file.
TEST_F(Upload, TheSkipCheckMatchesNameAndSize) {
  // A matches by number and B by text. "-7" is no text of digits, so C falls back to file_size 7
  // and matches. 8.5 is not usable either, and D's file_size 99 differs from its 8 bytes. E
  // differs in the case of its extension. F is one record for two local files.
  for (const char* record : {
           R"({"photo_id":"a","original_filename":"A.jpg","upload_size":5})",
           R"({"photo_id":"b","original_filename":"B.jpg","upload_size":"6"})",
           R"({"photo_id":"c","original_filename":"C.jpg","upload_size":"-7","file_size":7})",
           R"({"photo_id":"d","original_filename":"D.jpg","upload_size":8.5,"file_size":99})",
           R"({"photo_id":"e","original_filename":"E.jpg","upload_size":9})",
           R"({"photo_id":"f","original_filename":"F.jpg","upload_size":4})",
       })
    service.add_photo("g-1", record);
  // Without a mark the gallery is not asked at all and all seven files would be sent.
  set_mark("an earlier send");
  const std::vector<std::string> paths = {photo("A.jpg", "aaaaa"),     photo("B.jpg", "bbbbbb"),
                                          photo("C.jpg", "ccccccc"),   photo("D.jpg", "dddddddd"),
                                          photo("E.JPG", "eeeeeeeee"), photo("x/F.jpg", "ffff"),
                                          photo("y/F.jpg", "FFFF")};
  const json r = upload(paths);
  // A, B, C and x/F.jpg are found, which makes 4; D.jpg, E.JPG and y/F.jpg are left to send, which
  // makes 3.
  EXPECT_EQ(r["already_there"], 4);
  EXPECT_EQ(r["uploaded"], 3);
  EXPECT_EQ(uploaded_names(), (std::set<std::string>{"D.jpg", "E.JPG", "F.jpg"}));
  // The capital letters belong to y/F.jpg: the first local file took the gallery's only F.jpg and
  // the second had to be sent.
  EXPECT_EQ(transfers.uploads().back().bytes, "FFFF");
  EXPECT_EQ(mark(), std::nullopt);
}

// A 404 is read as nothing to skip. With another refusal it is unknown what is already there, and
// sending on could store photos twice, so the command fails.
TEST_F(Upload, AListingRefusedWith404SendsEverythingAnd500FailsTheSend) {
  struct Case {
    int status;
    const char* error; // empty: the send goes on
  };
  const Case cases[] = {
      {404, ""},
      {500, "checking which photos are already in the gallery: Gallery is down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    cloud.route("GET", "/api/galleries/g-1/photos",
                json_reply(c.status, R"({"message":"Gallery is down"})"));
    // Set again in each round, because the check runs only with a mark and the first round ends by
    // removing it.
    set_mark("an earlier send");
    const json args = {{"galleryId", "g-1"},
                       {"paths", {photo(fmt::format("{}/A.jpg", c.status), "a")}},
                       {"runId", fmt::format("run-{}", c.status)}};
    if (*c.error == 0) {
      EXPECT_EQ(ok("cloud_upload_files", args)["uploaded"], 1);
      EXPECT_EQ(mark(), std::nullopt);
    } else {
      EXPECT_EQ(err("cloud_upload_files", args), c.error);
      // The mark now carries the id of the failed run instead of "an earlier send", so it is
      // written before the listing is asked for.
      EXPECT_EQ(mark(), fmt::format("run-{}", c.status));
    }
  }
}

// Addresses belong to files by position. Of five files A gets a usable entry, B an entry with an
// error, C an entry without an address, and D and E have no entry.
TEST_F(Upload, FilesWithoutAnAddressFailAndAreCounted) {
  cloud.route("POST", "/api/upload/presigned-urls", [&](const testing::HttpRequestSeen&) {
    return json_reply(200, json{{"urls",
                                 {{{"uploadUrl", cloud.base_url() + "/put/1"}, {"key", "k1"}},
                                  {{"error", "quota exceeded"}},
                                  {{"key", "no address"}}}}}
                               .dump());
  });
  cloud.route("PUT", "/put/1", HttpAnswer{});
  const json r = upload({photo("A.jpg", "a"), photo("B.jpg", "b"), photo("C.jpg", "c"),
                         photo("D.jpg", "d"), photo("E.jpg", "e")});
  // An error text in the entry is passed on as it stands; a missing address and a missing entry
  // give the same message.
  EXPECT_EQ(r["failed"],
            json::array({"B.jpg: quota exceeded", "C.jpg: no upload URL returned",
                         "D.jpg: no upload URL returned", "E.jpg: no upload URL returned"}));
  EXPECT_EQ(r["uploaded"], 1);
  // "done" counts files that are dealt with, not files that arrived: one upload and four failures
  // give 5.
  EXPECT_EQ(events("cloud-upload-progress").back()["done"], 5);
  EXPECT_EQ(events("cloud-upload-progress").back()["failed"], 4);
}

TEST_F(Upload, AReplyShorterThanTheChunkFailsTheFilesItLeavesOutAndKeepsTheMark) {
  cloud.route("POST", "/api/upload/presigned-urls", [&](const testing::HttpRequestSeen&) {
    return json_reply(
        200, json{{"urls", {{{"uploadUrl", cloud.base_url() + "/put/1"}, {"key", "k1"}}}}}.dump());
  });
  cloud.route("PUT", "/put/1", HttpAnswer{});
  const json r = upload({photo("A.jpg", "a"), photo("B.jpg", "b"), photo("C.jpg", "c")});
  // A file without an entry must still be named here. Were it passed over, 1 uploaded and 0 failed
  // would look like a complete send of three.
  EXPECT_EQ(r["failed"],
            json::array({"B.jpg: no upload URL returned", "C.jpg: no upload URL returned"}));
  EXPECT_EQ(r["uploaded"], 1);
  EXPECT_EQ(r["stopped"], false);
  EXPECT_EQ(cloud.requests_to("PUT", "/put/1").size(), 1u);
  EXPECT_EQ(events("cloud-upload-progress").back()["done"], 3);
  // Not a finished send: the next one checks what is already there.
  EXPECT_TRUE(mark().has_value());
}

// Each case sends two files. The skipped count, held to the number of files, is what is unsaved,
// and the rest is uploaded; photos_added is only handed through.
TEST_F(Upload, TheFinalizeCountsAreReadAsTheServiceGivesThem) {
  struct Case {
    const char* reply;
    std::int64_t added;
    int uploaded, unsaved;
    json unsaved_error;
  };
  // Skipped 3 is cut to 2, which leaves 0 uploaded. A skipped count given as text is not read, so
  // both files count as uploaded. In the last case 1.5 is no whole number and becomes 0, while
  // skipped 1 leaves 1 uploaded and 1 unsaved.
  const Case cases[] = {
      {R"({"photos_added":-2,"photos_skipped":3})", -2, 0, 2,
       "Cloud didn't receive the whole file"},
      {R"({"photos_added":2,"photos_skipped":"1"})", 2, 2, 0, nullptr},
      {R"({"photos_added":1.5,"photos_skipped":1})", 0, 1, 1,
       "Cloud didn't receive the whole file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    transfers.set_finalize_answer(json_reply(200, c.reply));
    ++n;
    // Names of their own: the unsaved files of one case would be skipped by the next.
    const json r =
        upload({photo(fmt::format("A{}.jpg", n), "a"), photo(fmt::format("B{}.jpg", n), "b")});
    EXPECT_EQ(r["photos_added"], c.added);
    EXPECT_EQ(r["uploaded"], c.uploaded);
    EXPECT_EQ(r["unsaved"], c.unsaved);
    EXPECT_EQ(r["unsaved_error"], c.unsaved_error);
  }
}

// Upper and lower case are the same, and an unlisted extension gets the general type. A name that
// merely starts with a dot, such as ".jpg", has no extension, and "x.tar.png" is judged by "png"
// alone.
TEST(UploadContentType, ByTheLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/IMG_1.jpg", "image/jpeg"},         {"IMG_1.JPG", "image/jpeg"},
      {"scan.TIFF", "image/tiff"},           {"shot.heif", "image/heic"},
      {"shot.heic", "image/heic"},           {"raw.CR3", "application/octet-stream"},
      {"photo", "application/octet-stream"}, {".jpg", "application/octet-stream"},
      {"..", "application/octet-stream"},    {"x.tar.png", "image/png"},
  };
  for (auto [name, type] : cases)
    EXPECT_EQ(cloud::transfer::upload_content_type(name), type) << name;
}

// Only a path from the file system can be such a name (command arguments are JSON).
TEST_F(Upload, ANameThatIsNotUtf8IsSentAsPhoto) {
  cloud::transfer::UploadRequest request;
  request.gallery_id = "g-1";
  // The bytes ff and fe occur nowhere in UTF-8, so the name could not be put into a JSON body as
  // it is.
  request.paths = {photo("\xff\xfe.jpg", "odd bytes")};
  const auto r = cloud::transfer::cloud_upload_files(h.app, *h.app.db, request);
  EXPECT_EQ(r.uploaded, 1u);
  const auto asked = cloud.requests_to("POST", "/api/upload/presigned-urls");
  ASSERT_EQ(asked.size(), 1u);
  // The extension is still readable, so the content type stays image/jpeg and the name asked for
  // becomes "photo.jpg". The finalize body below has plain "photo", with size 9 for the nine bytes
  // of "odd bytes".
  EXPECT_EQ(asked[0].body,
            R"({"files":[{"contentType":"image/jpeg","filename":"photo.jpg"}],"galleryId":"g-1"})");
  EXPECT_EQ(json::parse(transfers.finalize_bodies().at(0))["photos"][0].dump(),
            R"({"filename":"photo","size":9,"url":"k-1"})");
}

// A FIFO would block a plain open for ever, a folder is no file: each fails
// alone and the send goes on.
TEST_F(Upload, AFifoOrAFolderFailsItsOwnFile) {
  const fs::path fifo = photos / "pipe.jpg";
  // Mode 0600 lets the test's own user read the pipe, so the failure comes from its kind and not
  // from its permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(photos / "folder.jpg");
  const json r = upload({fifo.string(), (photos / "folder.jpg").string(), photo("A.jpg", "a")});
  EXPECT_EQ(r["failed"], json::array({"pipe.jpg: reading " + fifo.string(),
                                      "folder.jpg: reading " + (photos / "folder.jpg").string()}));
  EXPECT_EQ(r["uploaded"], 1);
}

// The file shrinks after it was opened (its first attempt refused, the second
// reads it again): it fails alone as a read, and the send goes on to the rest.
TEST_F(Upload, AFileThatShrinksDuringItsSendFailsAsAReadAndTheOthersGo) {
  const auto paths = numbered(3);
  transfers.script_put("IMG_0002.jpg", {status(503, "Busy")});
  // paths[1] is IMG_0002.jpg. It drops from 15 bytes to 1 while its first PUT is being refused, so
  // the retry finds less than the send started with.
  transfers.on_put([&](const std::string& name) {
    if (name == "IMG_0002.jpg") fs::resize_file(paths[1], 1);
  });
  const json r = upload(paths, {{"runId", "run-shrink"}});
  // The last attempt decides the text: a failed read, not the 503 of the attempt before it.
  EXPECT_EQ(r["failed"], json::array({"IMG_0002.jpg: reading " + paths[1]}));
  EXPECT_EQ(r["uploaded"], 2);
  EXPECT_EQ(r["stopped"], false);
  EXPECT_EQ(uploaded_names(), (std::set<std::string>{"IMG_0001.jpg", "IMG_0003.jpg"}));
  EXPECT_EQ(mark(), "run-shrink") << "a send with a failure keeps its mark";
}

TEST_F(Upload, AddressesOtherThanHttpsOrLoopbackAreRefusedAndRedirectsNotFollowed) {
  const std::vector<std::string> addresses = {
      "file:///etc/passwd", "http://example.com/put", "http://127.0.0.1.example.com/put",
      "ftp://127.0.0.1/put", cloud.base_url() + "/redirect"};
  cloud.route("POST", "/api/upload/presigned-urls", [&](const testing::HttpRequestSeen&) {
    json urls = json::array();
    for (auto& a : addresses)
      urls.push_back({{"uploadUrl", a}, {"key", "k"}});
    return json_reply(200, json{{"urls", urls}}.dump());
  });
  HttpAnswer redirect = status(307, "Temporary Redirect");
  redirect.headers = {{"Location", "file:///tmp/elsewhere"}};
  cloud.route("PUT", "/redirect", redirect);
  std::vector<std::string> paths;
  for (int i = 1; i <= 5; ++i)
    paths.push_back(photo(fmt::format("P{}.jpg", i), "p"));
  const json r = upload(paths);
  const std::string refused =
      ": refused the upload address: only https, or http to this computer, is allowed";
  EXPECT_EQ(r["failed"],
            json::array({"P1.jpg" + refused, "P2.jpg" + refused, "P3.jpg" + refused,
                         "P4.jpg" + refused, "P5.jpg: upload rejected (307 Temporary Redirect)"}));
  // A 307 is handled like any refusal, with one retry. Both requests went to the given address and
  // neither to the Location.
  EXPECT_EQ(cloud.requests_to("PUT", "/redirect").size(), 2u);
}

TEST_F(Upload, ArgumentsAreCheckedBeforeAnythingIsMarked) {
  // The first case also names a path "x" that nothing here creates, so the gallery id is judged
  // before the files are looked for. A null text stands for the message that contains the folder
  // of this run.
  const std::pair<json, const char*> cases[] = {
      {{{"galleryId", "g 1"}, {"paths", {"x"}}}, "Invalid gallery id"},
      {{{"galleryId", "g-1"}, {"paths", json::array()}}, "No files selected."},
      {{{"galleryId", "g-1"}, {"paths", {(photos / "missing.jpg").string()}}}, nullptr},
  };
  for (auto& [args, text] : cases) {
    const std::string expected =
        text ? text : "File not found: " + (photos / "missing.jpg").string();
    EXPECT_EQ(err("cloud_upload_files", args), expected);
  }
  EXPECT_EQ(mark(), std::nullopt);
  EXPECT_TRUE(cloud.requests_to("POST", "/api/upload/presigned-urls").empty());
}

TEST_F(Upload, TheApplicationsOwnFilesAreNeverSent) {
  // The temporary home has to be in place before data_dir() is asked, so that the secrets file is
  // made there.
  testing::TempHome home;
  const fs::path data = *platform::data_dir();
  fs::create_directories(data);
  const fs::path own = data / "secrets.dat";
  testing::write_file(own, "sealed");
  // The link lies among the photos under a harmless name, so the check has to go by the file it
  // leads to.
  fs::create_symlink(own, photos / "innocent.jpg");
  // A.jpg comes first and could be sent, but one forbidden path refuses the whole command before
  // any address is requested.
  for (const fs::path& path : {own, photos / "innocent.jpg"})
    EXPECT_EQ(err("cloud_upload_files",
                  {{"galleryId", "g-1"}, {"paths", {photo("A.jpg", "a"), path.string()}}}),
              "This file can't be opened here: it belongs to the application's own data, "
              "settings or logs")
        << path;
  EXPECT_TRUE(cloud.requests_to("POST", "/api/upload/presigned-urls").empty());
}

TEST_F(Upload, AnUnreadableTokenRefreshIsAnsweredWithoutWhatItRead) {
  // Due at once, and the refresh reply quotes a token where a number belongs.
  cloud::cloud_tokens_store("old-access", "old-refresh", kNow + 10, "ana@example.com");
  cloud.route(
      "POST", "/auth/v1/token",
      json_reply(200, R"({"access_token":"a","refresh_token":"r","expires_in":"tok-3e9"})"));
  // The message ends without its cause, because the parse error would quote "tok-3e9". Compare the
  // next test, where the cause follows the colon.
  EXPECT_EQ(err("cloud_upload_files", {{"galleryId", "g-1"}, {"paths", {photo("A.jpg", "a")}}}),
            "requesting upload URLs");
  EXPECT_TRUE(mark().has_value());
}

// Signing in is not among the argument checks: the send is marked first and fails at its first
// request, so the mark stays.
TEST_F(Upload, NotSignedInFailsTheFirstRequestAndKeepsTheMark) {
  ok("cloud_sign_out");
  EXPECT_EQ(err("cloud_upload_files", {{"galleryId", "g-1"}, {"paths", {photo("A.jpg", "a")}}}),
            "requesting upload URLs: Not signed in to Lumora Cloud");
  EXPECT_TRUE(mark().has_value());
}

} // namespace
} // namespace lumora
