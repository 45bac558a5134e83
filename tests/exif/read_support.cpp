/*
 * Prepares photos and sidecars for tests that read metadata. The JPEG helper gets its base image
 * from write_support and passes it to tag_files, which runs ExifTool as a child process. The
 * sidecar helper needs no ExifTool and writes the XMP text itself.
 */
#include "read_support.hpp"

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "temp_home.hpp"
#include "write_support.hpp"

namespace lumora::exif::testing {

void tag_files(const std::vector<std::filesystem::path>& files,
               const std::vector<std::string>& assignments) {
  std::vector<std::string> args = {"-overwrite_original", "-charset", "filename=utf8"};
  args.insert(args.end(), assignments.begin(), assignments.end());
  // Ends ExifTool's options, so a path that starts with a dash is taken as a file.
  args.emplace_back("--");
  for (const auto& f : files)
    args.push_back(f.native());
  auto r = platform::run_child(exiftool(), args);
  // A fatal gtest assertion leaves this function but not its caller, which goes on with an
  // untagged photo.
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

void write_tagged_jpeg(const std::filesystem::path& path,
                       const std::vector<std::string>& assignments) {
  write_camera_jpeg(path);
  if (!assignments.empty()) tag_files({path}, assignments);
}

void write_title_sidecar(const std::filesystem::path& path, const std::string& title) {
  // The title goes into the XML as it stands, so it must already be valid XML text.
  lumora::testing::write_file(
      path, "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
            "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
            "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
            "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>" +
                title +
                "</rdf:li></rdf:Alt></dc:title>\n"
                "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>\n");
}

} // namespace lumora::exif::testing
