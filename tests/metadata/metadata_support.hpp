#pragma once
// The fixture of the metadata read and apply tests: the commands behind the
// dispatcher over a migrated database, camera photos made on the fly, and
// ExifTool's own reading of what landed in them.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "command_test.hpp"
#include "commands/metadata/metadata.hpp"

namespace lumora::metadata::testing {

class MetadataCommandTest : public lumora::testing::CommandDbTest {
protected:
  // more: commands of another area the test drives beside these.
  explicit MetadataCommandTest(void (*more)(CommandTable&) = nullptr);
  ~MetadataCommandTest() override;

  // A camera JPEG (DateTimeOriginal 2024:05:06 07:08:09) in the test's folder.
  std::string jpeg(const std::string& name);
  // A camera DNG with an ExifIFD DateTimeOriginal of its own.
  std::string dng(const std::string& name, const std::string& camera_time = "2024:05:06 07:08:09");
  // Tags as ExifTool reads them (one persistent process), per path in order.
  std::vector<std::map<std::string, std::string>> read(const std::vector<std::string>& paths,
                                                       const std::vector<std::string>& tags);
  std::string read_one(const std::string& path, const std::string& tag);
  // Sets tags with a plain ExifTool run (fixture preparation).
  void set_tags(const std::string& path, const std::vector<std::string>& assignments);

  static json field(const std::string& tag, const std::string& value, bool list = false);
  static json item(const std::string& path, const std::vector<json>& fields);
  static json list(const std::vector<json>& values) { return json(values); }
  // The payloads of the events of that name recorded so far.
  std::vector<json> events_named(const std::string& name);
};

std::string file_bytes(const std::string& path);

} // namespace lumora::metadata::testing
