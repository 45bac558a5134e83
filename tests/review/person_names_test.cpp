// Person names written in photos' XMP, read by the real ExifTool from small
// JPEGs the tests make: recorded per job photo, and read from loose files.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exif/exiftool_program.hpp"
#include "headshot_fixture.hpp"
#include "scoped_env.hpp"

namespace lumora::review_test {
namespace {

// Only `&` and `<` are escaped, which is enough for names placed as element text, for example
// `A&B<C` becomes `A&amp;B&lt;C`. Quotes pass through unchanged, so the result must not be put
// inside an attribute.
std::string xml_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

// What a photo's XMP says about its people: PersonInImage items and the
// names of PersonInImageWDetails (read back as PersonInImageName).
struct People {
  std::vector<std::string> in_image;
  std::vector<std::string> detail_names;
};

// Each property is written only when its list has names. A default `People` therefore gives a
// valid packet whose Description is empty, which is a photo with no person property at all rather
// than one with an empty bag.
std::string xmp_packet(const People& people) {
  std::string body;
  if (!people.in_image.empty()) {
    body += "<Iptc4xmpExt:PersonInImage><rdf:Bag>";
    for (const auto& n : people.in_image)
      body += "<rdf:li>" + xml_text(n) + "</rdf:li>";
    body += "</rdf:Bag></Iptc4xmpExt:PersonInImage>";
  }
  if (!people.detail_names.empty()) {
    body += "<Iptc4xmpExt:PersonInImageWDetails><rdf:Bag>";
    // Each item is a structure rather than plain text: the name sits in PersonName as a language
    // alternative with a single x-default entry. The name is escaped in the same way as the plain
    // items.
    for (const auto& n : people.detail_names)
      body += "<rdf:li rdf:parseType=\"Resource\"><Iptc4xmpExt:PersonName><rdf:Alt><rdf:li "
              "xml:lang=\"x-default\">" +
              xml_text(n) + "</rdf:li></rdf:Alt></Iptc4xmpExt:PersonName></rdf:li>";
    body += "</rdf:Bag></Iptc4xmpExt:PersonInImageWDetails>";
  }
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "rdf:about=\"\" xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\">" +
         body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// An 8 × 8 grey JPEG with the XMP in an APP1 segment right after SOI.
void write_jpeg_with_people(const fs::path& path, const People& people) {
  // Three bytes per pixel, all 128, give the even grey. The picture content plays no part in the
  // tests; only a well-formed JPEG around the metadata matters.
  auto bytes =
      imaging::fixtures::jpeg(8, 8, std::vector<std::uint8_t>(8 * 8 * 3, std::uint8_t{128}));
  // The literal has 28 characters, and the explicit length of 29 also takes in its terminating
  // zero byte. That zero belongs to the signature marking an APP1 segment as XMP, and building the
  // string without a length would drop it.
  const std::string payload = std::string("http://ns.adobe.com/xap/1.0/", 29) + xmp_packet(people);
  // A JPEG segment length counts its own two bytes but not the marker. It is stored high byte
  // first: a payload of 300 bytes gives 302, written as 01 2E. The field has 16 bits, so the
  // payload can be at most 65533 bytes.
  const std::size_t length = payload.size() + 2;
  std::vector<std::uint8_t> segment;
  segment.reserve(4 + payload.size());
  for (const std::uint8_t b : {std::uint8_t{0xFF}, std::uint8_t{0xE1}, std::uint8_t(length >> 8),
                               std::uint8_t(length & 0xFF)})
    segment.push_back(b);
  segment.insert(segment.end(), payload.begin(), payload.end());
  // The SOI marker takes the first two bytes and must stay first in the file, hence the offset of
  // 2.
  bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
  imaging::fixtures::write(path, bytes);
}

// Sets up one organization with one job, and a second organization whose subjects should stay out
// of reach. Tests add subjects and photos through the helpers, run the ingest, then read back what
// was recorded for each photo id.
class PersonNames : public HeadshotTest {
protected:
  PersonNames() {
    org = insert("INSERT INTO organizations (name) VALUES ('Club')");
    other_org = insert("INSERT INTO organizations (name) VALUES ('Rivals')");
    // The job is bound to `org`, so the organization has to be inserted first.
    job = insert("INSERT INTO jobs (external_id, name, organization_id) VALUES ('J1', 'Game', ?1)",
                 {org});
  }
  // Adds a subject and returns its id. The external id comes from a running counter (P1, P2 and so
  // on), so two subjects may share a display name without sharing an external id. `on_roster`
  // decides whether the subject is also assigned to the job; subject 4 would get the stamp value
  // E4.
  std::int64_t subject(const std::string& name, std::int64_t organization, bool on_roster) {
    const std::int64_t id =
        insert("INSERT INTO subjects (external_id, display_name, organization_id) VALUES (?1, ?2, "
               "?3)",
               {"P" + std::to_string(++people), name, organization});
    if (on_roster)
      insert("INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (?1, ?2, 'E' || "
             "?2)",
             {job, id});
    return id;
  }
  // Writes a real JPEG and then records its path as a photo of the job, returning the row id. The
  // parameter `people` hides the counter member of the same name here. The row does not depend on
  // the file afterwards, so a test can delete the file and keep the photo.
  std::int64_t photo(const fs::path& path, const People& people) {
    fs::create_directories(path.parent_path());
    write_jpeg_with_people(path, people);
    return insert("INSERT INTO job_photos (job_id, file_path) VALUES (?1, ?2)",
                  {job, path.string()});
  }
  json ingest() { return ok("processing_ingest_iptc_persons", {{"jobId", job}}); }
  // The photo's recorded (name, resolved subject or 0), by name.
  std::vector<std::pair<std::string, std::int64_t>> rows(std::int64_t photo_id) {
    // A null subject becomes 0, letting expected rows be written as plain pairs. The order of the
    // answer is kept, so comparisons with `Rows` check order too.
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const json& r : ok("processing_photo_iptc_persons", {{"photoId", photo_id}}))
      out.emplace_back(r["iptc_name"].get<std::string>(),
                       r["resolved_subject_id"].is_null() ? 0
                                                          : r["resolved_subject_id"].get<int>());
    return out;
  }

  std::int64_t org = 0, other_org = 0, job = 0;
  // Number of subjects added so far; `subject` raises it before use, so the first external id is
  // P1.
  int people = 0;
};

using Rows = std::vector<std::pair<std::string, std::int64_t>>;

TEST_F(PersonNames, IngestRecordsEachPhotosNamesOnce) {
  subject("Ann", org, false); // an earlier namesake off the roster
  // Same name as the subject above, but on the roster. The cases expect this id, so a roster
  // member is preferred to an older namesake.
  const std::int64_t ann = subject("Ann", org, true);
  const std::int64_t bo = subject("Bo", org, false);
  subject("Cy", other_org, false); // another organization's people never resolve
  // The stored name ends in a space. The photo's name `Di` does not match it, so the comparison
  // uses the display name as stored.
  subject("Di ", org, true);

  struct Case {
    std::string file;
    People people;
    Rows expected;
  };
  // Expected rows are in name order and free of repeats, while the totals below count every name
  // read. The names per file are 2, 0, 1, 2, 2, 1 and 0, which makes 8. Five resolve (two.jpg 2,
  // details.jpg 1, twice.jpg 2) and three do not: `ann` because case matters, `Cy` and `Di`. Only
  // 7 rows are stored, since twice.jpg keeps one.
  const std::vector<Case> cases = {
      {"two.jpg", {{" Ann , Bo"}, {}}, {{"Ann", ann}, {"Bo", bo}}},
      {"blank.jpg", {{" , "}, {}}, {}},
      {"details.jpg", {{}, {"Bo"}}, {{"Bo", bo}}},
      {"twice.jpg", {{"Ann", "Ann"}, {}}, {{"Ann", ann}}},
      {"case.jpg", {{"ann", "Cy"}, {}}, {{"ann", 0}, {"Cy", 0}}},
      {"trimmed.jpg", {{"Di"}, {}}, {{"Di", 0}}},
      {"none.jpg", {}, {}},
  };
  // Filled in the order of `cases`, so the same index finds a photo's id and its expected rows.
  std::vector<std::int64_t> ids;
  for (const Case& c : cases)
    ids.push_back(photo(home / "shoot" / c.file, c.people));

  const json r = ingest();
  EXPECT_EQ(r, json::parse(R"({"job_id":)" + std::to_string(job) +
                           R"(,"photos_scanned":7,"names_extracted":8,"names_resolved":5,)"
                           R"("names_unresolved":3})"));
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(rows(ids[i]), cases[i].expected) << cases[i].file;

  // Photos without names stay unscanned and are read again; the rest are not.
  const json again = ingest();
  // The two are blank.jpg and none.jpg, the photos that left no rows behind.
  EXPECT_EQ(again["photos_scanned"], 2);
  EXPECT_EQ(again["names_extracted"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_iptc_persons"), 7);
}

TEST_F(PersonNames, NamesFollowTheExactFileNotAnotherWithItsName) {
  const std::int64_t alpha = subject("Alpha", org, true);
  // Two folders hold files with the same name. A lookup by file name alone could give one photo
  // the other's people, so the photos carry different names.
  const std::int64_t kept = photo(home / "a" / "IMG_0001.JPG", {{"Alpha"}, {}});
  const std::int64_t gone = photo(home / "b" / "IMG_0001.JPG", {{"Beta"}, {}});
  // The file goes after its row was inserted, so the ingest meets a recorded path with nothing
  // behind it. Such a photo still counts as scanned, adds no names and does not fail the run.
  fs::remove(home / "b" / "IMG_0001.JPG");
  // A line feed in a path is awkward for a tool that takes its arguments one per line; the name
  // must still be read from this file.
  const fs::path odd = home / "c" / "line\nfeed.jpg";
  const std::int64_t line_feed = photo(odd, {{"Gamma"}, {}});

  const json r = ingest();
  EXPECT_EQ(r["photos_scanned"], 3);
  EXPECT_EQ(r["names_extracted"], 2);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments.
  EXPECT_EQ(rows(kept), (Rows{{"Alpha", alpha}}));
  EXPECT_EQ(rows(gone), Rows{});
  EXPECT_EQ(rows(line_feed), (Rows{{"Gamma", 0}}));
}

TEST_F(PersonNames, NothingToReadRunsNoExifTool) {
  testing::ScopedEnv no_exiftool("LUMORA_EXIFTOOL", "");
  // The constructor adds no photos, so the job has nothing to read. This ingest and the one for an
  // unknown job succeed under the override, while the loose read reports the missing program even
  // for an empty list.
  EXPECT_EQ(ingest()["photos_scanned"], 0);
  EXPECT_EQ(ok("processing_ingest_iptc_persons", {{"jobId", 999}})["names_extracted"], 0);
  EXPECT_EQ(err("processing_read_person_in_image", {{"filePaths", json::array()}}),
            std::string(exif::kExifToolMissing));
}

TEST_F(PersonNames, ReadingLooseFilesGivesTheFirstName) {
  const fs::path fifo = home / "pipe.jpg";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The read has to answer null for this path without waiting on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string file;
    std::optional<People> people; // none: no such file is written
    json expected;
  };
  // An empty string and null are different answers: `""` means a name was present but its first
  // part was blank, null that no name was obtained. A lone item is cut at its first comma, so `
  // Ann , Bo` gives `Ann`. With two items the blank one is passed over and the next is kept whole,
  // comma included.
  const std::vector<Case> cases = {
      {"two.jpg", People{{" Ann , Bo"}, {}}, "Ann"},
      {"comma-first.jpg", People{{", Bo"}, {}}, ""},
      {"blank-first.jpg", People{{"  ", "Bo, Cy"}, {}}, "Bo, Cy"},
      {"details.jpg", People{{}, {"Di"}}, "Di"},
      {"none.jpg", People{}, nullptr},
      {"missing.jpg", std::nullopt, nullptr},
      {"pipe.jpg", std::nullopt, nullptr},
      {"dollar\n$x.jpg", People{{"Ed"}, {}}, nullptr}, // a name ExifTool cannot be given
      {"line\nfeed.jpg", People{{"Flo"}, {}}, "Flo"},
  };
  json paths = json::array();
  for (const Case& c : cases) {
    if (c.people) write_jpeg_with_people(home / c.file, *c.people);
    // Every path is sent, including those with no file written, so answer i always belongs to case
    // i.
    paths.push_back((home / c.file).string());
  }
  const json r = ok("processing_read_person_in_image", {{"filePaths", paths}});
  // Fatal on a mismatch, because the loop below indexes the answer by case.
  ASSERT_EQ(r.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(keys_of(r[i]), (std::vector<std::string>{"file_path", "person_in_image"}));
    EXPECT_EQ(r[i]["file_path"], paths[i]);
    EXPECT_EQ(r[i]["person_in_image"], cases[i].expected) << cases[i].file;
  }
}

// A stand-in for ExifTool's persistent mode that answers every command with
// fixed output, status and standard error.
fs::path fake_exiftool(const fs::path& dir, const std::string& out, int status,
                       const std::string& err) {
  const fs::path program = dir / "exiftool";
  // The output and error text go to files that the script prints with `cat`, so quotes in them
  // need no shell escaping. The folder path itself is put in single quotes and must not contain
  // one.
  testing::write_file(dir / "out", out);
  testing::write_file(dir / "err", err);
  // Input lines are ignored until one starts with `-execute`; the rest of that line is echoed in
  // the end markers. For `-execute5` with status 1, standard output gets the fixed text, `{status
  // 1}` and `{ready5}`, and standard error gets its text and then `{done5}`. The loop continues,
  // so one process can answer several commands.
  testing::write_file(program, "#!/bin/sh\n"
                               "while IFS= read -r line; do\n"
                               "  case \"$line\" in\n"
                               "    -execute*) n=${line#-execute}\n"
                               "      cat '" +
                                   (dir / "out").string() +
                                   "'\n"
                                   "      printf '{status " +
                                   std::to_string(status) +
                                   "}\\n{ready%s}\\n' \"$n\"\n"
                                   "      cat '" +
                                   (dir / "err").string() +
                                   "' >&2\n"
                                   "      printf '{done%s}\\n' \"$n\" >&2;;\n"
                                   "  esac\n"
                                   "done\n");
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

TEST_F(PersonNames, AnswersThatAreNotAListOfFilesFailTheRead) {
  // The file really holds `Real`, so the `Ann` expected in the last case can only have come from
  // the script's output.
  write_jpeg_with_people(home / "a.jpg", {{"Real"}, {}});
  const std::string a = (home / "a.jpg").string();
  struct Case {
    std::string out;
    int status;
    std::string err;
    std::string error; // "" when the read succeeds
  };
  // The exit status alone does not decide the result. Empty or unparsable output fails with the
  // status and standard error, even at status 0, and valid JSON that is not an array has its own
  // message. An array is accepted despite status 1 and a warning; its stray `7` does no harm and
  // the blank first name is skipped.
  const std::vector<Case> cases = {
      {"", 1, "Error: boom\n", "exiftool failed (1): Error: boom\n"},
      {"not json", 0, "", "exiftool failed (0): "},
      {"{\"SourceFile\": \"x\"}", 0, "", "exiftool returned non-array JSON"},
      {"[{\"SourceFile\": \"" + a + "\", \"PersonInImage\": [\" \", \"Ann\"]}, 7]", 1,
       "Warning: odd\n", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh folder per case gives each script its own path and its own output files.
    const fs::path dir = home / ("fake" + std::to_string(++n));
    fs::create_directories(dir);
    testing::ScopedEnv program("LUMORA_EXIFTOOL",
                               fake_exiftool(dir, c.out, c.status, c.err).c_str());
    const json args = {{"filePaths", {a}}};
    if (c.error.empty()) {
      EXPECT_EQ(ok("processing_read_person_in_image", args)[0]["person_in_image"], "Ann");
    } else {
      EXPECT_EQ(err("processing_read_person_in_image", args), c.error) << c.out;
    }
  }

  // A program that ends at once never answers a command.
  const fs::path quits = home / "quits";
  testing::write_file(quits, "#!/bin/sh\nexit 3\n");
  fs::permissions(quits, fs::perms::owner_all);
  testing::ScopedEnv program("LUMORA_EXIFTOOL", quits.c_str());
  EXPECT_EQ(err("processing_read_person_in_image", {{"filePaths", {a}}}), "spawning exiftool");
}

} // namespace
} // namespace lumora::review_test
