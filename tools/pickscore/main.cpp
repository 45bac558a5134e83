// pickscore: replays the kit-colour identity picker over labelled rows and
// prints one CSV line per scored row, then the totals and rates.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "eval_row.hpp"
#include "imaging/codec.hpp"
#include "processing/detect/kit_picker.hpp"

namespace {

namespace imaging = lumora::imaging;
namespace detect = lumora::processing::detect;

// Lines of a file as bytes, without their line feed; a failed read is told
// apart from the end of the file.
class LineReader {
public:
  // Takes over the descriptor: the destructor closes it, so the caller must not. Copying is
  // deleted because two readers would close the same descriptor twice.
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader() { ::close(fd_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  enum class Result { kLine, kEnd, kError, kTooLong };

  // A line longer than this is no row: /dev/zero or a binary file would
  // otherwise grow one line until memory runs out.
  static constexpr std::size_t kMaxLine = std::size_t{1} << 20;

  // Clears line and fills it up to the next line feed, which is consumed but not stored; a
  // carriage return stays in. The error argument is set only for kError. After kTooLong the rest
  // of the long line is still unread, so another call would continue in its middle.
  Result next(std::string& line, int& error) {
    line.clear();
    for (;;) {
      // Tested on each pass before more bytes are appended, so the string can pass the limit by no
      // more than one buffer.
      if (line.size() > kMaxLine) return Result::kTooLong;
      if (pos_ == len_) {
        const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n < 0) {
          if (errno == EINTR) continue;
          error = errno;
          return Result::kError;
        }
        // A last line without a line feed still counts. For "a\nb" the calls give "a", then "b"
        // when the read returns 0, then kEnd because nothing was gathered.
        if (n == 0) return line.empty() ? Result::kEnd : Result::kLine;
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const void* lf = std::memchr(buffer_ + pos_, '\n', len_ - pos_);
      const std::size_t stop =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_) : len_;
      line.append(buffer_ + pos_, stop - pos_);
      // Steps over the line feed when there was one. Otherwise pos_ now equals len_, which makes
      // the next pass refill the buffer and go on with the same line.
      pos_ = lf ? stop + 1 : stop;
      if (lf) return Result::kLine;
    }
  }

private:
  // The bytes of buffer_ from pos_ up to len_ have been read but not yet handed out; they carry
  // over from one call to the next.
  int fd_;
  char buffer_[65536];
  std::size_t pos_ = 0, len_ = 0;
};

// Length of the Unicode white space (as str.trim knows it) that starts or
// ends s: the ASCII spaces, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
std::size_t space_at_front(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  if (b(0) == ' ' || (b(0) >= '\t' && b(0) <= '\r')) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    // Packs three UTF-8 bytes into one number, first byte highest, so encoded characters can be
    // compared directly: U+3000 is E3 80 80 and becomes 0xE38080.
    const unsigned c = (b(0) << 16) | (b(1) << 8) | b(2);
    if (c == 0xE19A80 || (c >= 0xE28080 && c <= 0xE2808A) || c == 0xE280A8 || c == 0xE280A9 ||
        c == 0xE280AF || c == 0xE2819F || c == 0xE38080)
      return 3;
  }
  return 0;
}

// Tries the last one, two and three bytes and accepts a suffix only when one white space character
// fills it exactly. With U+3000 at the end, the one-byte and two-byte suffixes hold only
// continuation bytes and give 0, and the three-byte one matches.
std::size_t space_at_back(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (space_at_front(s.substr(s.size() - n)) == n) return n;
  return 0;
}

// Returns a view into the caller's bytes. Both loops end on an empty string, since the helpers
// return 0 for it.
std::string_view trim(std::string_view s) {
  while (std::size_t n = space_at_front(s))
    s.remove_prefix(n);
  while (std::size_t n = space_at_back(s))
    s.remove_suffix(n);
  return s;
}

// The extension without its dot, with only ASCII letters lowered: "a/B.JPG" gives "jpg", and a
// name without an extension gives an empty string.
std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// The file's bytes, up to the decode ceiling; a FIFO or device is refused
// without blocking on it.
std::vector<std::uint8_t> read_image_file(const std::string& path) {
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer. The type is
  // then checked on the open descriptor, so the file examined is the file read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw imaging::DecodeError(std::strerror(errno));
  // Closes the descriptor on every way out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw imaging::DecodeError(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw imaging::DecodeError(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) throw imaging::DecodeError("not a regular file");
  const std::uint64_t ceiling = imaging::detail::kDefaultLimits.max_alloc;
  const auto too_large = [&] {
    return imaging::DecodeError("image file is larger than the memory limit of " +
                                std::to_string(ceiling) + " bytes");
  };
  // Refuses by the reported size before the buffer is allocated.
  if (static_cast<std::uint64_t>(st.st_size) > ceiling) throw too_large();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    // A full buffer does not prove the end of the file, and a read into no space would return 0
    // either way, so room is added first. A 100-byte file fills its buffer, which grows to 65636
    // bytes; the next read returns 0 and ends the loop.
    if (got == bytes.size()) {
      if (bytes.size() >= ceiling) throw too_large();
      bytes.resize(std::min<std::uint64_t>(ceiling + 1, bytes.size() + 65536)); // the file grew
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw imaging::DecodeError(std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > ceiling) throw too_large();
  // Drops the spare room added above, and the unread tail if the file shrank after its size was
  // taken.
  bytes.resize(got);
  return bytes;
}

// The codec that the extension names, under the default ceilings, as 8-bit
// RGB with alpha dropped; the pixels as stored, never turned upright.
imaging::Rgb8Image decode_image(const std::string& path) {
  const imaging::detail::Format format =
      imaging::detail::format_of_extension(lower_extension(path));
  // Checked before the file is opened, so an unsupported name costs no reading and gives this
  // message even when the file does not exist.
  if (format == imaging::detail::Format::Unknown)
    throw imaging::DecodeError("the file name's extension names no supported image format");
  const std::vector<std::uint8_t> bytes = read_image_file(path);
  try {
    // A new budget for each image, so one photo's use does not count against the next.
    imaging::detail::DecodeBudget budget(imaging::detail::kDefaultLimits);
    imaging::detail::CodecResult result = imaging::detail::decode_format(format, bytes, budget);
    // Floating-point images are tone mapped first; any other result is taken as a DecodedImage.
    if (auto* hdr = std::get_if<imaging::detail::FloatImage>(&result))
      return imaging::to_rgb8_plain(imaging::detail::tone_map_float_image(*hdr));
    return imaging::to_rgb8_plain(std::get<imaging::DecodedImage>(result));
  } catch (const std::bad_alloc&) {
    throw imaging::DecodeError("image decode ran out of memory");
  }
}

void out(const std::string& line) {
  // A closed or full standard output does not stop the run.
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Each line is flushed as it is written, so rows appear as they are scored and keep their order
  // relative to the messages on standard error.
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Counts scored rows only. Each one adds to total and to exactly one of the other three.
struct Totals {
  std::uint32_t total = 0, correct = 0, no_pick = 0, wrong = 0;
};

// Stops at the largest value instead of wrapping to 0.
void bump(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// A zero whole gives 0.0 instead of NaN, which is what precision shows when nothing was picked.
double percent(double part, double whole) { return whole == 0 ? 0.0 : part / whole * 100.0; }

void score_row(const pickscore::EvalRow& row, const imaging::Rgb8Image& image, Totals& totals) {
  std::vector<std::int64_t> ids;
  detect::SubjectTeams teams;
  detect::TeamClusters clusters;
  std::size_t with_clusters = 0;
  // The maps keep the last entry for a key: if two candidates share a category_id, the later one's
  // clusters stand for both. ids still holds both, and with_clusters counts candidates, not
  // categories.
  for (const pickscore::EvalCandidate& c : row.candidates) {
    ids.push_back(c.sid);
    teams.insert_or_assign(c.sid, c.category_id);
    clusters.insert_or_assign(c.category_id, c.clusters);
    if (!c.clusters.empty()) ++with_clusters;
  }
  const detect::NormBox box{row.bbox_norm[0], row.bbox_norm[1], row.bbox_norm[2], row.bbox_norm[3]};
  const std::optional<std::int64_t> pick =
      detect::pick_by_kit_color(image, ids, teams, clusters, box);
  // The test of pick comes first because an empty optional must not be dereferenced. No pick
  // therefore gives false, and the row prints an empty prediction and a 0.
  const bool correct = pick && *pick == row.ground_truth_sid;
  bump(totals.total);
  bump(!pick ? totals.no_pick : correct ? totals.correct : totals.wrong);
  out(row.row_id + "," + row.image_path + "," + std::to_string(row.ground_truth_sid) + "," +
      (pick ? std::to_string(*pick) : std::string()) + "," + (correct ? "1" : "0") + "," +
      std::to_string(with_clusters));
}

constexpr const char* kUsage = "usage: pickscore <eval.jsonl>\n";

constexpr const char* kHelp =
    "Replays the kit-colour picker over labelled rows and prints one CSV line per\n"
    "scored row (row_id,image,gt_sid,predicted_sid,correct,n_cands_with_clusters),\n"
    "then the totals and rates.\n"
    "\n"
    "Input: UTF-8 text, one JSON row per line; empty lines and lines starting\n"
    "with # are skipped. A row is an object with these five keys (or an array of\n"
    "the five values in this order):\n"
    "  row_id            text, copied to the output\n"
    "  image_path        the photo (JPEG, PNG, WebP, TIFF, GIF, BMP, ICO, PNM, TGA,\n"
    "                    HDR or OpenEXR, chosen by the file name's extension)\n"
    "  bbox_norm         [x, y, w, h] of the person's box, fractions of the image\n"
    "  ground_truth_sid  the true subject id (integer)\n"
    "  candidates        [{\"sid\": 1, \"category_id\": 10, \"clusters\": [[0xRRGGBB, n]]}]\n"
    "                    (each candidate may also be [sid, category_id, clusters];\n"
    "                    a cluster is the colour packed as an integer and its count)\n"
    "\n"
    "Lines are numbered from 0 in messages. Exit status: 0 when the whole file\n"
    "was read (rows that fail to parse or decode are reported and skipped), 2\n"
    "for a wrong command line, a file that cannot be opened, or one that cannot\n"
    "be read to its end.\n";

} // namespace

int main(int argc, char** argv) {
  // With the signal ignored, writing to a closed pipe fails with an error instead of ending the
  // process, so the remaining rows are still scored.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string path = argv[1];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fmt::print(stderr, "pickscore: cannot open {}: {}\n", path, std::strerror(errno));
    return 2;
  }
  // From here on the reader owns fd, so the early return below closes it too.
  LineReader lines(fd);
  // A folder opens, but holds no lines: it is no file to score.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    fmt::print(stderr, "pickscore: cannot open {}: {}\n", path, std::strerror(EISDIR));
    return 2;
  }

  // Printed only once the input is known to be open and no folder, so a failed start leaves
  // standard output empty.
  out("row_id,image,gt_sid,predicted_sid,correct,n_cands_with_clusters");
  Totals totals;
  std::string raw;
  int status = 0;
  // The count rises for every line taken, including blank, comment and faulty ones, so the numbers
  // in messages match positions in the file, from 0.
  for (std::uint64_t at = 0;; ++at) {
    int error = 0;
    const LineReader::Result r = lines.next(raw, error);
    if (r == LineReader::Result::kEnd) break;
    if (r == LineReader::Result::kError || r == LineReader::Result::kTooLong) {
      // The next read would fail at the same place again: the file ends here,
      // and the totals are of a part of it only.
      const std::string why =
          r == LineReader::Result::kError
              ? std::string(std::strerror(error))
              : fmt::format("the line is longer than {} bytes", LineReader::kMaxLine);
      fmt::print(stderr, "pickscore: read error at line {}: {}\n", at, why);
      status = 2;
      break;
    }
    // A line of bad bytes is reported and skipped without changing the exit status; unlike a
    // failed read, it does not stop the lines after it.
    if (!pickscore::is_valid_utf8(raw)) {
      fmt::print(stderr, "pickscore: read error at line {}: stream did not contain valid UTF-8\n",
                 at);
      continue;
    }
    // A view into raw, valid only until the next call of next. Trimming also removes the carriage
    // return of CRLF files and lets an indented # start a comment. Places in parse messages refer
    // to this trimmed text.
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;

    pickscore::EvalRow row;
    try {
      row = pickscore::parse_eval_row(line);
    } catch (const pickscore::RowParseError& e) {
      fmt::print(stderr, "pickscore: parse error at line {}: {}\n", at, e.what());
      continue;
    }
    imaging::Rgb8Image image;
    try {
      // A photo that cannot be decoded skips the row before scoring, so it appears in no total and
      // lowers no rate.
      image = decode_image(row.image_path);
    } catch (const std::exception& e) {
      fmt::print(stderr, "pickscore: cannot decode {}: {}\n", row.image_path, e.what());
      continue;
    }
    score_row(row, image, totals);
  }

  out("");
  out("# total=" + std::to_string(totals.total) + " correct=" + std::to_string(totals.correct) +
      " no_pick=" + std::to_string(totals.no_pick) + " wrong=" + std::to_string(totals.wrong));
  // Without a scored row the rates line is left out; the totals line is still printed.
  if (totals.total != 0) {
    // Added as doubles so the sum cannot overflow 32 bits. With 6 correct, 2 wrong and 2 without a
    // pick, accuracy is 60.0%, pick rate 80.0% and precision 75.0%.
    const double picked = double(totals.correct) + double(totals.wrong);
    out(fmt::format("# accuracy={:.1f}%  pick_rate={:.1f}%  precision_when_picked={:.1f}%",
                    percent(totals.correct, totals.total), percent(picked, totals.total),
                    percent(totals.correct, picked)));
  }
  // Still 2 after a read error, although the totals of the part that was read have been printed.
  return status;
}
