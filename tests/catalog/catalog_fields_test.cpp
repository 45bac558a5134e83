// The catalog's metadata reader against the installed ExifTool.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/batch_read.hpp"
#include "exif/read.hpp"
#include "read_support.hpp"
#include "temp_home.hpp"
#include "write_support.hpp"

namespace lumora::exif {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempHome;
using testing::write_tagged_jpeg;
using Texts = std::vector<std::string>;

// Each test writes real JPEGs with photo() into its own temporary home and hands their paths to
// exif_read_catalog_fields. The tests that expect a failure replace program with a missing or
// scripted one.
class CatalogFieldsRead : public ::testing::Test {
protected:
  // The name may contain folders, which are created first. The returned string is the exact path
  // to ask for, and the tests compare it with the path in the record.
  std::string photo(const std::string& name, const std::vector<std::string>& assignments) {
    const fs::path p = home / name;
    fs::create_directories(p.parent_path());
    write_tagged_jpeg(p, assignments);
    return p.string();
  }
  TempHome home;
  const fs::path program = testing::exiftool();
};

// All the files are tagged first and then read in a single call, so the cases also check that the
// records do not mix.
TEST_F(CatalogFieldsRead, MapsEachFieldXmpFirstThenIptc) {
  struct Case {
    std::string name;
    std::vector<std::string> tags;
    std::function<void(const CatalogFields&)> check;
  };
  // Two cases have their whole check on one line. In number.jpg the title is 12, which ExifTool's
  // JSON prints as a bare number, yet it must arrive as text and win over the IPTC name. In
  // blank.jpg the XMP description is only spaces, which counts as absent, so the IPTC caption is
  // used, with its outer spaces trimmed.
  const std::vector<Case> cases = {
      {"split.jpg",
       {"-IPTC:Keywords=red, blue", "-IPTC:Keywords=,, green ,"},
       [](const CatalogFields& f) {
         // Each IPTC value is split at its commas, the pieces are trimmed and blank ones dropped:
         // "red, blue" gives two keywords and ",, green ," gives one.
         EXPECT_EQ(f.keywords, (Texts{"red", "blue", "green"}));
       }},
      {"merge.jpg",
       {"-IPTC:Keywords=A", "-IPTC:Keywords=B", "-XMP-dc:Subject=B", "-XMP-dc:Subject=C",
        "-XMP-dc:Subject=C"},
       [](const CatalogFields& f) {
         // Keywords are merged from both sources instead of XMP replacing IPTC. IPTC gives A and
         // B, then XMP adds only C, since B is already there and the second C is a repeat.
         EXPECT_EQ(f.keywords, (Texts{"A", "B", "C"}));
       }},
      {"number.jpg",
       {"-XMP-dc:Title=12", "-IPTC:ObjectName=Other"},
       [](const CatalogFields& f) { EXPECT_EQ(f.title, "12"); }},
      {"iptc.jpg",
       {"-IPTC:ObjectName=Final", "-IPTC:Caption-Abstract=Kick-off", "-IPTC:City=Leeds",
        "-IPTC:Province-State=West Yorkshire", "-IPTC:Sub-location=Elland Road",
        "-IPTC:By-line=Ann Lee", "-IPTC:Headline=Late goal", "-IPTC:Category=SPO",
        "-IPTC:SupplementalCategories=Soccer", "-IPTC:SupplementalCategories=Cup"},
       [](const CatalogFields& f) {
         // With no XMP tags in the file, each field falls back to its IPTC counterpart.
         EXPECT_EQ(f.title, "Final");
         EXPECT_EQ(f.caption, "Kick-off");
         EXPECT_EQ(f.city, "Leeds");
         EXPECT_EQ(f.state, "West Yorkshire");
         EXPECT_EQ(f.location, "Elland Road");
         EXPECT_EQ(f.creator, "Ann Lee");
         EXPECT_EQ(f.headline, "Late goal");
         EXPECT_EQ(f.category, "SPO");
         EXPECT_EQ(f.supp_categories, (Texts{"Soccer", "Cup"}));
       }},
      {"xmp.jpg",
       {"-XMP-dc:Description=Header", "-IPTC:Caption-Abstract=old", "-XMP-photoshop:City=York",
        "-IPTC:City=Hull", "-XMP-photoshop:Headline=X head", "-IPTC:Headline=I head",
        "-XMP-iptcExt:PersonInImage=Ann Lee", "-XMP-iptcExt:PersonInImage=Bo Kim",
        "-XMP-getty:Personality=Coach Carter", "-XMP-iptcExt:Event=Cup final", "-XMP-dc:Creator=Cy",
        "-XMP-photoshop:State=Kent", "-XMP-iptcCore:Location=Pitch"},
       [](const CatalogFields& f) {
         // Caption, city and headline are present in both forms with different text, so these
         // three lines show XMP winning. The remaining fields are given in XMP only.
         EXPECT_EQ(f.caption, "Header");
         EXPECT_EQ(f.city, "York");
         EXPECT_EQ(f.headline, "X head");
         EXPECT_EQ(f.people, (Texts{"Ann Lee", "Bo Kim"}));
         EXPECT_EQ(f.personality, (Texts{"Coach Carter"}));
         EXPECT_EQ(f.event, "Cup final");
         EXPECT_EQ(f.creator, "Cy");
         EXPECT_EQ(f.state, "Kent");
         EXPECT_EQ(f.location, "Pitch");
       }},
      {"blank.jpg",
       {"-XMP-dc:Description=   ", "-IPTC:Caption-Abstract= Fallback "},
       [](const CatalogFields& f) { EXPECT_EQ(f.caption, "Fallback"); }},
      {"details.jpg",
       {"-XMP-iptcExt:PersonInImageWDetails={PersonName=Dee Fox}"},
       [](const CatalogFields& f) { EXPECT_EQ(f.people, (Texts{"Dee Fox"})); }},
      {"none.jpg",
       {},
       [](const CatalogFields& f) {
         // Without tags, the lists are empty and the single values are unset, not set to an empty
         // text.
         EXPECT_TRUE(f.people.empty() && f.keywords.empty() && f.supp_categories.empty() &&
                     f.personality.empty());
         EXPECT_FALSE(f.caption || f.headline || f.title || f.city || f.state || f.location ||
                      f.creator || f.event || f.category);
       }},
  };
  // Filled in the order of cases, because the loop below pairs paths, records and checks by index.
  std::vector<std::string> paths;
  for (const Case& c : cases)
    paths.push_back(photo(c.name, c.tags));
  const auto fields = exif_read_catalog_fields(program, paths);
  // Must stop the test on a mismatch: the loop indexes fields by the size of cases.
  ASSERT_EQ(fields.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fields[i].path, paths[i]);
    cases[i].check(fields[i]);
  }
}

// The files share one name, so a record can be matched to its request only by the full path.
// Missing and repeated paths still take a place of their own in the result.
TEST_F(CatalogFieldsRead, SameNamedFilesAndMissingFilesKeepTheirOwnRecordsInOrder) {
  const std::string a = photo("day1/DSC_0001.JPG", {"-XMP-dc:Title=Day one"});
  const std::string b = photo("day2/DSC_0001.JPG", {"-XMP-dc:Title=Day two"});
  const std::string gone = (home / "day3/DSC_0001.JPG").string();
  // Another spelling of b, relative to the working directory; it must find the same file.
  const std::string relative = fs::relative(b, fs::current_path()).string();
  const auto fields = exif_read_catalog_fields(program, {gone, b, a, gone, relative, a});
  ASSERT_EQ(fields.size(), 6u);
  // The titles expected for gone, b, a, gone, relative, a, in that order. A missing file gives no
  // title, and a and the day-two file each answer twice.
  const std::vector<std::optional<std::string>> titles = {std::nullopt, "Day two", "Day one",
                                                          std::nullopt, "Day two", "Day one"};
  for (std::size_t i = 0; i < fields.size(); ++i)
    EXPECT_EQ(fields[i].title, titles[i]) << i << " " << fields[i].path;
  // The record carries the path as the caller wrote it, not the absolute form.
  EXPECT_EQ(fields[4].path, relative);

  // Alone, a missing file is the empty record, not a failed read.
  const auto lone = exif_read_catalog_fields(program, {gone});
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_EQ(lone[0].path, gone);
  EXPECT_FALSE(lone[0].title);
}

TEST_F(CatalogFieldsRead, ManyFilesAreReadInChunksNotOneCommandLine) {
  const std::string a = photo("a.jpg", {"-XMP-dc:Title=A"});
  std::vector<std::string> paths;
  // Two full chunks and a last one of three paths, so both the boundaries between chunks and a
  // partly filled chunk are covered.
  for (std::size_t i = 0; i < 2 * kReadChunkPaths + 3; ++i) {
    const fs::path p = home / "many" / ("p" + std::to_string(i) + ".jpg");
    fs::create_directories(p.parent_path());
    // Copying one tagged file avoids running the tagging step for every path.
    fs::copy_file(a, p);
    paths.push_back(p.string());
  }
  const auto fields = exif_read_catalog_fields(program, paths);
  // The size shows that no chunk was lost or added twice; the titles show that each path got a
  // filled record.
  ASSERT_EQ(fields.size(), paths.size());
  for (const auto& f : fields)
    EXPECT_EQ(f.title, "A") << f.path;
}

TEST_F(CatalogFieldsRead, NoFilesStartNoProcess) {
  // The program does not exist, so trying to start it would throw. An empty result therefore shows
  // that nothing was started.
  EXPECT_TRUE(exif_read_catalog_fields("/nonexistent/exiftool", {}).empty());
  // Files that are all gone are not asked for either.
  EXPECT_EQ(exif_read_catalog_fields("/nonexistent/exiftool", {(home / "gone").string()}).size(),
            1u);
  // The file has to exist this time: missing files are dropped before the program is started, and
  // no error would come.
  const std::string a = photo("a.jpg", {});
  try {
    exif_read_catalog_fields("/nonexistent/exiftool", {a});
    // Reached only when the read did not throw.
    ADD_FAILURE() << "read without a program";
  } catch (const JsonReadError& e) {
    EXPECT_STREQ(e.what(), "spawning exiftool");
  }
}

// A stand-in for ExifTool's persistent mode that answers every command with
// fixed output, status and standard error.
fs::path fake_exiftool(const fs::path& dir, const std::string& out, int status,
                       const std::string& err) {
  // The script reads its arguments a line at a time and reacts only to -execute lines. For
  // -execute5 it prints the output, {status N} and {ready5}, then writes the error text and
  // {done5} to standard error. The markers come last so that the text before them is complete. It
  // ends when its input closes.
  fs::create_directories(dir);
  const fs::path program = dir / "exiftool";
  // The texts are kept in files and printed with cat, so the shell never interprets their quotes
  // or backslashes. Only the directory path goes into the script, in single quotes, and must not
  // contain one itself.
  lumora::testing::write_file(dir / "out", out);
  lumora::testing::write_file(dir / "err", err);
  lumora::testing::write_file(program, "#!/bin/sh\n"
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
  // owner_all includes the execute bit, without which the script could not be started.
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

TEST_F(CatalogFieldsRead, AnswersThatAreNotAListOfRecordsFailTheRead) {
  // A real file is needed, because a missing one would be skipped without running the fake. Its
  // path also goes into the last case's SourceFile, so that the record matches the request.
  const std::string a = photo("a.jpg", {});
  // The JSON reader's own wording sits between the line and column and the
  // standard error, so only both ends of the text are pinned.
  struct Case {
    std::string out;
    int status;
    std::string err;
    std::string starts, ends; // both "" when the read succeeds
  } cases[] = {
      {"", 1, "Error: boom",
       "exiftool failed ([json.exception.parse_error.101] parse error at line 1, column 1: ",
       "): Error: boom"},
      {"not json", 0, "odd",
       "exiftool failed ([json.exception.parse_error.101] parse error at line 1, column 2: ",
       "): odd"},
      {R"({"SourceFile": "x"})", 0, "", "exiftool returned non-array JSON", ""},
      {R"([{"SourceFile": ")" + a + R"(", "XMP-dc:Title": " T "}, 7])", 1, "Warning: odd", "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The counter gives each case its own folder (fake1, fake2 and so on), so no script or answer
    // file is overwritten by the next case.
    const fs::path program =
        fake_exiftool(home / ("fake" + std::to_string(++n)), c.out, c.status, c.err);
    try {
      const auto fields = exif_read_catalog_fields(program, {a});
      // Runs only when the read returned, so it fails for a case that expected an error; the first
      // check in the catch block covers the reverse.
      EXPECT_EQ(c.starts, "") << "read succeeded";
      ASSERT_EQ(fields.size(), 1u);
      EXPECT_EQ(fields[0].title, "T");
    } catch (const JsonReadError& e) {
      const std::string text = e.what();
      EXPECT_FALSE(c.starts.empty()) << text;
      EXPECT_TRUE(text.starts_with(c.starts) && text.ends_with(c.ends)) << text;
    }
  }
}

} // namespace
} // namespace lumora::exif
