// textsight: prints the lines of text and the people of one image as one JSON
// document. Text comes from Tesseract (sparse text, one candidate per line),
// people from OpenCV's HOG people detector. Boxes are fractions of the stored
// pixel grid of the first image, origin bottom-left: no orientation tag is
// applied, since the caller maps boxes into its own upright image.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libheif/heif.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <tesseract/baseapi.h>

namespace {

// Files larger than any photo the application reads are not images to us.
constexpr off_t kMaxFileBytes = off_t(2) << 30;
// Text is read on a copy no larger than this on its long side: jersey digits
// stay tens of pixels high while a 24-megapixel frame costs a fraction.
constexpr int kTextLongSide = 2400;
// People are looked for on a smaller copy: the detector's window is 64 × 128.
constexpr int kPeopleLongSide = 1024;

struct Observation {
  std::string text;
  float confidence;
  double x, y, width, height;
};

struct PersonRect {
  double x, y, width, height;
};

class VisionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class EncodeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One line on standard error in one write.
void eprint(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += std::size_t(n);
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// The whole file, when it is a regular file: a FIFO or a device is never
// opened for blocking reads.
std::optional<std::vector<unsigned char>> read_regular_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes;
  if (ok) {
    bytes.resize(std::size_t(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += std::size_t(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

// HEIC/HEIF's primary image as stored: its rotation and mirror are not applied.
cv::Mat decode_heif_stored(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0) return {};
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(),
                                                             heif_context_free);
  if (!ctx ||
      heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr)
              .code != heif_error_Ok)
    return {};
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok)
    return {};
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
      raw_handle, heif_image_handle_release);
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(
      heif_decoding_options_alloc(), heif_decoding_options_free);
  options->ignore_transformations = 1;
  heif_image* raw_image = nullptr;
  if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                        options.get())
          .code != heif_error_Ok)
    return {};
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw_image, heif_image_release);
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (plane == nullptr || w <= 0 || h <= 0) return {};
  cv::Mat rgb(h, w, CV_8UC3, const_cast<std::uint8_t*>(plane), std::size_t(stride));
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

// The first image of the file in its stored orientation, or an empty matrix.
cv::Mat load_image(const char* path) {
  const auto bytes = read_regular_file(path);
  if (!bytes || bytes->empty()) return {};
  cv::Mat image;
  try {
    image = cv::imdecode(*bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    image.release();
  }
  if (image.empty()) image = decode_heif_stored(*bytes);
  return image;
}

// A copy whose long side is at most `long_side` (boxes are fractions, so they
// hold for the original too); a sliver keeps at least one pixel across.
cv::Mat shrunk(const cv::Mat& image, int long_side) {
  const int longer = std::max(image.cols, image.rows);
  if (longer <= long_side) return image;
  const double f = double(long_side) / longer;
  const cv::Size size(std::max(1, int(std::lround(image.cols * f))),
                      std::max(1, int(std::lround(image.rows * f))));
  cv::Mat out;
  cv::resize(image, out, size, 0, 0, cv::INTER_AREA);
  return out;
}

std::vector<Observation> recognise_text(const cv::Mat& grey) {
  tesseract::TessBaseAPI api;
  // Recognition of what is printed, not of dictionary words.
  std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
  std::vector<std::string> values = {"0", "0"};
  if (api.Init(nullptr, "eng", tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false) != 0)
    throw VisionError("the English text model (tesseract-ocr-eng) could not be loaded");
  api.SetVariable("debug_file", "/dev/null");
  api.SetVariable("user_defined_dpi", "300");
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
  if (api.Recognize(nullptr) != 0) throw VisionError("text recognition failed");

  std::vector<Observation> out;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return out;
  const double w = grey.cols, h = grey.rows;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!text) continue;
    std::string line(text.get());
    // Tesseract ends each line with a line feed that is not part of the text.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    const float confidence = it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f;
    out.push_back({std::move(line), std::clamp(confidence, 0.0f, 1.0f), left / w, 1.0 - bottom / h,
                   (right - left) / w, (bottom - top) / h});
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return out;
}

std::vector<PersonRect> find_people(const cv::Mat& grey) {
  cv::HOGDescriptor hog;
  hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
  std::vector<cv::Rect> found;
  std::vector<double> weights;
  if (grey.cols >= hog.winSize.width && grey.rows >= hog.winSize.height)
    hog.detectMultiScale(grey, found, weights, 0, cv::Size(8, 8), cv::Size(16, 16), 1.05, 2);
  std::vector<PersonRect> out;
  const cv::Rect frame(0, 0, grey.cols, grey.rows);
  const double w = grey.cols, h = grey.rows;
  for (const cv::Rect& r : found) {
    const cv::Rect in = r & frame;
    if (in.empty()) continue;
    out.push_back({in.x / w, 1.0 - (in.y + in.height) / h, in.width / w, in.height / h});
  }
  return out;
}

// The shortest text that reads back to the same value.
template <class T> std::string number_text(T v, std::string_view field) {
  if (!std::isfinite(v))
    throw EncodeError(std::string(field) + " is not a finite number (" + std::to_string(v) + ")");
  std::array<char, 64> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), r.ptr);
}

std::string string_text(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string encode(const std::vector<Observation>& observations,
                   const std::vector<PersonRect>& persons) {
  std::string out = "{\"observations\":[";
  for (std::size_t i = 0; i < observations.size(); ++i) {
    const Observation& o = observations[i];
    if (i > 0) out += ',';
    out += "{\"text\":" + string_text(o.text);
    out += ",\"confidence\":" + number_text(o.confidence, "confidence");
    out += ",\"x\":" + number_text(o.x, "x");
    out += ",\"y\":" + number_text(o.y, "y");
    out += ",\"width\":" + number_text(o.width, "width");
    out += ",\"height\":" + number_text(o.height, "height") + "}";
  }
  out += "],\"persons\":[";
  for (std::size_t i = 0; i < persons.size(); ++i) {
    const PersonRect& p = persons[i];
    if (i > 0) out += ',';
    out += "{\"x\":" + number_text(p.x, "x");
    out += ",\"y\":" + number_text(p.y, "y");
    out += ",\"width\":" + number_text(p.width, "width");
    out += ",\"height\":" + number_text(p.height, "height") + "}";
  }
  out += "]}";
  return out;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    eprint("usage: textsight <image-path>");
    return 64;
  }
  const char* path = argv[1];
  const cv::Mat image = load_image(path);
  if (image.empty()) {
    eprint(std::string("failed to load image at ") + path);
    return 1;
  }

  std::vector<Observation> observations;
  std::vector<PersonRect> persons;
  try {
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    observations = recognise_text(shrunk(grey, kTextLongSide));
    persons = find_people(shrunk(grey, kPeopleLongSide));
  } catch (const std::exception& e) {
    eprint(std::string("Vision request failed: ") + e.what());
    return 1;
  }

  std::string document;
  try {
    document = encode(observations, persons);
  } catch (const std::exception& e) {
    eprint(std::string("JSON encode failed: ") + e.what());
    return 1;
  }
  if (!write_all(1, document) || !write_all(1, "\n")) return 1;
  return 0;
}
