/*
 * Decides whether a metadata write should also fill in the capture dates, and builds the ExifTool
 * arguments that do so. One check looks only at the fields being written, and another drops photos
 * whose first and last bytes show that the date is already there. That second check keeps a photo
 * whenever it is in doubt: the copy expression tests for held dates itself, so a needless pass
 * copies nothing over them.
 */
#include "exif/capture_date.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/photo_files.hpp"
#include "vyn/carry.hpp"
#include "vyn/iim.hpp"
#include "vyn/tag_table.hpp"

namespace lumora::exif {
namespace {

// A JPEG whose segments before the image data do not fit in this many bytes is not recognised as
// plain, so its path stays in the pass.
constexpr std::size_t kHeadLimit = 262'144;

// The caller must have checked that at + 1 is inside s.
std::uint16_t be16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) |
                                    static_cast<unsigned char>(s[at + 1]));
}

// Whether the head shows exactly one APP13 with one IPTC block holding one
// eight-digit DateCreated, and no other IPTC carrier.
bool has_plain_iptc_date(std::string_view head) {
  if (head.size() < 4 || static_cast<unsigned char>(head[0]) != 0xFF ||
      static_cast<unsigned char>(head[1]) != 0xD8)
    return false;
  std::size_t at = 2;
  std::vector<std::string_view> exif, app13;
  for (;;) {
    if (at + 4 > head.size() || static_cast<unsigned char>(head[at]) != 0xFF) return false;
    const unsigned char marker = static_cast<unsigned char>(head[at + 1]);
    // Start of scan ends the metadata segments; reaching it inside the head is the only way on to
    // the checks below.
    if (marker == 0xDA) break;
    // These codes have no length field after them, or are fill, so reading one would send the walk
    // astray.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9) || marker == 0xFF)
      return false;
    const std::size_t length = be16(head, at + 2);
    if (length < 2 || at + 2 + length > head.size()) return false;
    std::string_view data = head.substr(at + 4, length - 2);
    if (marker == 0xE1 && data.starts_with(std::string_view("Exif\0\0", 6))) exif.push_back(data);
    if (marker == 0xED) app13.push_back(data);
    // The length counts its own two bytes but not the marker: a length of 16 means 14 data bytes
    // and a next marker 18 bytes on.
    at += 2 + length;
  }
  if (app13.size() != 1 || exif.size() > 1) return false;
  // The TIFF data starts after the six-byte Exif prefix. Anything but a definite No counts as a
  // second place for IPTC.
  if (!exif.empty() && vyn::tiff_has_embedded_iptc(exif[0].substr(6)) != vyn::EmbeddedIptc::No)
    return false;
  auto resources = vyn::parse_photoshop_irb(app13[0]);
  if (!resources) return false;
  const vyn::ImageResource* iptc = nullptr;
  for (const auto& r : *resources) {
    if (r.id != vyn::kIptcResourceId) continue;
    if (iptc) return false;
    iptc = &r;
  }
  if (!iptc) return false;
  auto datasets = vyn::parse_iim_datasets(vyn::as_text(iptc->data));
  if (!datasets) return false;
  int dates = 0;
  bool good = false;
  for (const auto& d : *datasets) {
    if (d.record != 2 || d.dataset != 55) continue;
    ++dates;
    good = d.data.size() == 8 && std::all_of(d.data.begin(), d.data.end(),
                                             [](unsigned char c) { return c >= '0' && c <= '9'; });
  }
  // With exactly one date seen, good can only describe that one.
  return dates == 1 && good;
}

} // namespace

bool fields_need_capture_date(const std::vector<vyn::WriteField>& fields) {
  bool twin = false;
  for (const auto& f : fields) {
    // This field settles the answer wherever it stands in the list, even after a twin was found.
    if (f.tag == "XMP-photoshop:DateCreated") return false;
    if (vyn::iim_twin(f.tag) && !vyn::is_blank(f.value)) twin = true;
  }
  return twin;
}

bool is_jpeg_path(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  // A dot in a directory name does no harm: "a.jpg/b" gives "jpg/b", which matches nothing.
  std::string ext(path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif";
}

std::optional<HeadAndTail> read_file_head_and_tail(const std::filesystem::path& path,
                                                   std::size_t limit) {
  try {
    struct stat st {};
    UniqueFd fd = open_user_file(path, &st);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The tail read below starts at size - 64, which would wrap for a smaller file. For files
    // between 64 bytes and the limit, head and tail overlap.
    if (size < 64) return std::nullopt;
    HeadAndTail r;
    r.head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit)));
    std::size_t got = 0;
    while (got < r.head.size()) {
      ssize_t n =
          ::pread(fd.get(), r.head.data() + got, r.head.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      // Zero means that the file became shorter after it was opened, so a partial head is never
      // returned.
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    r.tail.resize(64);
    got = 0;
    while (got < 64) {
      ssize_t n =
          ::pread(fd.get(), r.tail.data() + got, 64 - got, static_cast<off_t>(size - 64 + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::filesystem::path>
needs_capture_date_pass(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> kept;
  for (const auto& p : paths) {
    bool skip = false;
    if (db::photo_file_class(p.native()) == db::PhotoFileClass::Standard &&
        is_jpeg_path(p.native())) {
      if (auto ht = read_file_head_and_tail(p, kHeadLimit)) {
        const std::string_view tail = ht->tail;
        // The file must end with the JPEG end marker and show neither text in its last 64 bytes;
        // otherwise something may follow the image that the head cannot show.
        skip = static_cast<unsigned char>(tail[62]) == 0xFF &&
               static_cast<unsigned char>(tail[63]) == 0xD9 &&
               tail.find("AXS") == std::string_view::npos &&
               tail.find("CANON OPTIONAL DATA") == std::string_view::npos &&
               has_plain_iptc_date(ht->head);
      }
    }
    if (!skip) kept.push_back(p);
  }
  return kept;
}

std::vector<std::string> capture_date_copy_args() {
  // ExifTool reads the photo as it was before this command, so the copy is
  // dropped for a photo that already held either date.
  constexpr std::string_view kHeld =
      "$_=undef if grep { /^DateCreated( |$)/ and $self->GetGroup($_,1) =~ "
      "/^(IPTC|XMP-photoshop)$/ } keys %{$self->{VALUE}}";
  // Four copies follow these two options. The doubled braces come out single, so the first begins
  // -IPTC:DateCreated<${ExifIFD:CreateDate; and then carries the test for held dates.
  std::vector<std::string> args = {"-tagsFromFile", "@"};
  // Of two copies into one tag the later wins where its source exists.
  for (std::string_view source : {"ExifIFD:CreateDate", "ExifIFD:DateTimeOriginal"})
    for (std::string_view tag : {"IPTC:DateCreated", "XMP-photoshop:DateCreated"})
      args.push_back(fmt::format("-{}<${{{};{}}}", tag, source, kHeld));
  return args;
}

} // namespace lumora::exif
