#include "imaging/icc.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include <lcms2.h>

#include "core/extension.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "exif/exif_block.hpp"
#include "imaging/psd.hpp"
#include "logging/log.hpp"

namespace lumora::imaging {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::imaging::icc";
constexpr std::size_t kJpegScanLimit = 1048576;
constexpr std::uint64_t kMaxResourcesSection = 33554432;
constexpr std::uint8_t kIccId[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

std::optional<IccProfile> layered_profile(const std::filesystem::path& path) {
  auto section = read_layered_resources(path, 3, kMaxResourcesSection);
  if (!section) return std::nullopt;
  auto data = find_image_resource(*section, kResourceIccProfile);
  if (!data || data->size() < 128 || std::memcmp(data->data() + 36, "acsp", 4) != 0 ||
      std::memcmp(data->data() + 16, "RGB ", 4) != 0) {
    return std::nullopt;
  }
  return data;
}

std::optional<IccProfile> jpeg_profile(const std::filesystem::path& path) {
  UniqueFile file = open_user_stdio(path);
  std::vector<std::uint8_t> b(kJpegScanLimit);
  const std::size_t n = std::fread(b.data(), 1, b.size(), file.get());
  if (n < 6 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;

  struct Chunk {
    std::uint8_t seq;
    std::size_t at, len;
  };
  std::vector<Chunk> chunks;
  std::size_t pos = 2;
  while (pos + 3 < n) {
    if (b[pos] != 0xFF) {
      ++pos;
      continue;
    }
    const std::uint8_t m = b[pos + 1];
    if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) break;
    const std::size_t len = std::size_t(b[pos + 2]) << 8 | b[pos + 3];
    if (len < 2 || pos + 2 + len > n) break;
    const std::uint8_t* payload = b.data() + pos + 4;
    if (m == 0xE2 && len - 2 >= 15 && std::memcmp(payload, kIccId, 12) == 0) {
      chunks.push_back({payload[12], pos + 4 + 14, len - 16});
    }
    pos += 2 + len;
  }
  if (chunks.empty()) return std::nullopt;
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Chunk& a, const Chunk& b) { return a.seq < b.seq; });
  IccProfile profile;
  for (const Chunk& c : chunks)
    profile.insert(profile.end(), b.begin() + c.at, b.begin() + c.at + c.len);
  return profile;
}

std::optional<IccProfile> read_whole_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  IccProfile bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.empty()) return std::nullopt;
  return bytes;
}

} // namespace

std::optional<IccProfile> read_source_icc_profile(const std::filesystem::path& source) {
  try {
    const std::string ext = extension_lower(source);
    if (ext == "psd" || ext == "psb") return layered_profile(source);
    return jpeg_profile(source);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool is_adobe_rgb_tagged(const std::filesystem::path& source) {
  const std::string ext = extension_lower(source);
  if (ext != "jpg" && ext != "jpeg") return false;
  auto dirs = exif::read_exif_directories(source);
  if (!dirs) return false;
  const exif::TiffField* field = dirs->find(exif::Ifd::Interop, exif::kTagInteropIndex);
  if (field == nullptr || field->type != exif::kTiffAscii) return false;
  auto strings = field->ascii_strings();
  if (!strings || strings->empty()) return false;
  std::string first = (*strings)[0];
  if (!is_valid_utf8(first)) return false;
  while (!first.empty() && first.back() == '\0')
    first.pop_back();
  return trim_unicode_white_space(first) == "R03";
}

const std::optional<IccProfile>& system_adobe_rgb_profile() {
  static const std::optional<IccProfile> profile = [] {
    for (const char* path : kAdobeRgbProfilePaths) {
      if (auto bytes = read_whole_file(path)) return bytes;
    }
    log::warn(kTarget, "no Adobe RGB profile installed; Adobe RGB previews go without one");
    return std::optional<IccProfile>();
  }();
  return profile;
}

std::optional<IccProfile> output_icc_profile(const std::filesystem::path& source) {
  // Rendered JPEGs are always RGB: a grey or CMYK profile would misdescribe them.
  if (auto own = read_source_icc_profile(source)) {
    if (icc_colour_space(*own) == kIccRgb) return own;
    return std::nullopt;
  }
  if (is_adobe_rgb_tagged(source)) return system_adobe_rgb_profile();
  return std::nullopt;
}

std::optional<std::uint32_t> icc_colour_space(std::span<const std::uint8_t> profile) {
  if (profile.size() < 20) return std::nullopt;
  const std::uint8_t* p = profile.data() + 16;
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool convert_to_srgb(DecodedImage& image, std::span<const std::uint8_t> profile) {
  if (is_16_bit(image.layout) || profile.empty()) return false;
  const int channels = channels_of(image.layout);
  const bool grey = channels <= 2;
  const std::uint32_t space = icc_colour_space(profile).value_or(0);
  if (space != (grey ? 0x47524159u /* GRAY */ : kIccRgb)) return false;

  using ProfilePtr = std::unique_ptr<void, decltype(&cmsCloseProfile)>;
  ProfilePtr in(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())),
                cmsCloseProfile);
  ProfilePtr out(nullptr, cmsCloseProfile);
  if (grey) {
    // Grey stays grey, with the sRGB tone curve (IEC 61966-2-1 as lcms type 4).
    const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    if (curve == nullptr) return false;
    out.reset(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
  } else {
    out.reset(cmsCreate_sRGBProfile());
  }
  if (!in || !out) return false;
  static constexpr cmsUInt32Number kFormats[] = {TYPE_GRAY_8, TYPE_GRAYA_8, TYPE_RGB_8,
                                                 TYPE_RGBA_8};
  const cmsUInt32Number format = kFormats[channels - 1];
  cmsHTRANSFORM transform =
      cmsCreateTransform(in.get(), format, out.get(), format, INTENT_PERCEPTUAL,
                         has_alpha(image.layout) ? cmsFLAGS_COPY_ALPHA : 0);
  if (transform == nullptr) {
    log::warn(kTarget, "embedded colour profile cannot be used; pixels left as stored");
    return false;
  }
  cmsDoTransform(transform, image.samples8.data(), image.samples8.data(),
                 image.width * image.height);
  cmsDeleteTransform(transform);
  return true;
}

} // namespace lumora::imaging
