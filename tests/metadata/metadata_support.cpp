/*
 * Builds the photos the metadata tests work on and reads them back through ExifTool, apart from
 * the commands under test. Photos are created in the test's own folder, with tags prepared by a
 * separate ExifTool run, and reads go through the batch reader. Construction starts from an empty
 * facts cache, and destruction waits for metadata work still running.
 */
#include "metadata_support.hpp"

#include <gtest/gtest.h>

#include "commands/metadata/apply_common.hpp"
#include "dng_fixture.hpp"
#include "exif/batch_read.hpp"
#include "platform/child_process.hpp"
#include "processing/file_facts.hpp"
#include "write_support.hpp"

namespace lumora::metadata::testing {

// The metadata commands are registered first; more may be null, which adds nothing.
MetadataCommandTest::MetadataCommandTest(void (*more)(CommandTable&))
    : CommandDbTest([more](CommandTable& t) {
        register_metadata(t);
        if (more) more(t);
      }) {
  browse::clear_facts_cache();
}

// Runs before the base class is torn down, so leftover work ends while the fixture still exists.
MetadataCommandTest::~MetadataCommandTest() { wait_for_metadata_tails(); }

std::string MetadataCommandTest::jpeg(const std::string& name) {
  const auto p = dir / name;
  exif::testing::write_camera_jpeg(p);
  return p.string();
}

std::string MetadataCommandTest::dng(const std::string& name, const std::string& camera_time) {
  const auto p = dir / name;
  lumora::testing::write_dng(p, 8, 6, 1);
  // The time is added after the file is written, so a test comparing bytes must take its copy
  // after this call.
  set_tags(p.string(), {"-ExifIFD:DateTimeOriginal=" + camera_time});
  return p.string();
}

std::vector<std::map<std::string, std::string>>
MetadataCommandTest::read(const std::vector<std::string>& paths,
                          const std::vector<std::string>& tags) {
  std::vector<std::map<std::string, std::string>> out;
  for (auto& r : exif::run_chunks_parallel(exif::testing::exiftool(), paths, tags))
    out.push_back(r.fields);
  return out;
}

std::string MetadataCommandTest::read_one(const std::string& path, const std::string& tag) {
  auto r = read({path}, {tag});
  // A missing tag becomes a marker text, which keeps it apart from a tag that is present but
  // empty.
  auto it = r.at(0).find(tag);
  return it == r.at(0).end() ? "<absent>" : it->second;
}

void MetadataCommandTest::set_tags(const std::string& path,
                                   const std::vector<std::string>& assignments) {
  // -overwrite_original keeps ExifTool from leaving a backup copy in the test's folder, and -m
  // lets it go on past minor errors.
  std::vector<std::string> args = {"-overwrite_original", "-m"};
  args.insert(args.end(), assignments.begin(), assignments.end());
  args.push_back("--");
  args.push_back(path);
  auto r = platform::run_child(exif::testing::exiftool(), args);
  // A fatal assertion leaves only this helper: the test is marked failed, but its caller carries
  // on.
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

json MetadataCommandTest::field(const std::string& tag, const std::string& value, bool list) {
  return json{{"tag", tag}, {"value", value}, {"list", list}};
}

json MetadataCommandTest::item(const std::string& path, const std::vector<json>& fields) {
  json o = json::object();
  o["file_path"] = path;
  o["fields"] = json(fields);
  return o;
}

std::vector<json> MetadataCommandTest::events_named(const std::string& name) {
  std::vector<json> out;
  for (auto& [n, payload] : h.sink->events())
    if (n == name) out.push_back(payload);
  return out;
}

std::string file_bytes(const std::string& path) { return lumora::testing::read_file(path); }

} // namespace lumora::metadata::testing
