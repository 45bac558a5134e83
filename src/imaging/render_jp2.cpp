// JPEG 2000 (JP2 files and bare codestreams) through OpenJPEG, decoded at the
// smallest resolution level that still covers the wanted size, and brought
// into sRGB when the file carries its own colour profile.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <openjpeg.h>

#include "imaging/decode_gate.hpp"
#include "imaging/icc.hpp"
#include "imaging/render.hpp"

namespace lumora::imaging::detail {
namespace {

// Holds the latest error text from OpenJPEG, which reports details through a callback while its
// functions return just success or failure.
struct Messages {
  std::string last_error;
};

void on_error(const char* msg, void* data) {
  auto* m = static_cast<Messages*>(data);
  m->last_error = msg;
  // The library ends its messages with a newline, which would break up the exception text.
  while (!m->last_error.empty() && (m->last_error.back() == '\n' || m->last_error.back() == ' ')) {
    m->last_error.pop_back();
  }
}
void on_quiet(const char*, void*) {}

std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Component sample at an image position, as 8 bits.
struct Plane {
  const opj_image_comp_t* comp;
  // Precision minus 8: a 12-bit sample of 2048 is shifted right by 4 and gives 128. A negative
  // value means fewer than 8 bits and shifts left.
  int shift;
  // Moves signed samples into the unsigned range: for 8 bits it is 128, so -100 becomes 28.
  int offset;
  std::uint32_t dx, dy;
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
    // Maps an output pixel to the sample that covers it, so a component stored at half width
    // repeats each sample twice; the limit keeps the index inside the component.
    std::uint32_t cx = std::min(x / dx, comp->w - 1), cy = std::min(y / dy, comp->h - 1);
    int v = comp->data[std::size_t(cy) * comp->w + cx] + offset;
    return clamp_byte(shift >= 0 ? v >> shift : v << -shift);
  }
};

} // namespace

DecodedImage render_jp2(const std::filesystem::path& source, std::uint32_t max_dim) {
  const FileBytes data = read_render_input(source);
  static constexpr std::uint8_t kJp2[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
  static constexpr std::uint8_t kJ2k[] = {0xFF, 0x4F, 0xFF, 0x51};
  OPJ_CODEC_FORMAT format;
  // The leading bytes decide between the boxed file and the bare codestream, whatever the
  // extension says.
  if (data.size() >= 8 && std::memcmp(data.data(), kJp2, 8) == 0) {
    format = OPJ_CODEC_JP2;
  } else if (data.size() >= 4 && std::memcmp(data.data(), kJ2k, 4) == 0) {
    format = OPJ_CODEC_J2K;
  } else {
    throw RenderError("openjpeg: not a JPEG 2000 file");
  }

  std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)> codec(opj_create_decompress(format),
                                                                   opj_destroy_codec);
  Messages messages;
  opj_set_error_handler(codec.get(), on_error, &messages);
  opj_set_warning_handler(codec.get(), on_quiet, nullptr);
  opj_set_info_handler(codec.get(), on_quiet, nullptr);
  auto fail = [&](const char* step) {
    return RenderError(std::string("openjpeg: ") +
                       (messages.last_error.empty() ? step : messages.last_error));
  };
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(codec.get(), &params)) throw fail("decoder setup failed");

  // A memory stream over the bytes already read.
  struct Cursor {
    // Position in the file's bytes. The three callbacks keep pos at or below the data size, so the
    // subtractions in them cannot wrap.
    const FileBytes* data;
    std::size_t pos = 0;
  } cursor{&data};
  std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)> stream(
      opj_stream_create(1 << 16, OPJ_TRUE), opj_stream_destroy);
  opj_stream_set_user_data(stream.get(), &cursor, nullptr);
  opj_stream_set_user_data_length(stream.get(), data.size());
  opj_stream_set_read_function(stream.get(), [](void* buf, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
    auto* c = static_cast<Cursor*>(user);
    const std::size_t left = c->data->size() - c->pos;
    // OpenJPEG takes -1, not 0, as the end of the stream.
    if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t k = std::min<std::size_t>(n, left);
    std::memcpy(buf, c->data->data() + c->pos, k);
    c->pos += k;
    return k;
  });
  opj_stream_set_skip_function(stream.get(), [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
    auto* c = static_cast<Cursor*>(user);
    // Skips no further than the end and reports the distance really moved; a negative request
    // moves nothing.
    const auto k = static_cast<OPJ_OFF_T>(std::min<std::uint64_t>(
        n < 0 ? 0 : static_cast<std::uint64_t>(n), c->data->size() - c->pos));
    c->pos += static_cast<std::size_t>(k);
    return k;
  });
  opj_stream_set_seek_function(stream.get(), [](OPJ_OFF_T n, void* user) -> OPJ_BOOL {
    auto* c = static_cast<Cursor*>(user);
    if (n < 0 || static_cast<std::uint64_t>(n) > c->data->size()) return OPJ_FALSE;
    c->pos = static_cast<std::size_t>(n);
    return OPJ_TRUE;
  });

  opj_image_t* raw_image = nullptr;
  // The header has to be read first: the resolution levels and the picture size below come from
  // it, and the reduction can be set only after it.
  if (!opj_read_header(stream.get(), codec.get(), &raw_image)) throw fail("unreadable header");
  std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)> image(raw_image, opj_image_destroy);
  const std::uint64_t w = image->x1 - image->x0, h = image->y1 - image->y0;
  if (w == 0 || h == 0 || image->numcomps == 0) throw RenderError("openjpeg: empty image");
  if (w > kRenderMaxSide || h > kRenderMaxSide) {
    throw RenderError("openjpeg: image is over the render size limit");
  }

  // The coarsest resolution level whose longer side still reaches max_dim.
  std::uint32_t levels = 1;
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get())) {
    // Starts at the most levels a JPEG 2000 component can have, then drops to the smallest count
    // among the components, since each must have the level that is chosen. Without codestream info
    // the value stays 1, which means no reduction.
    levels = 33;
    for (std::uint32_t c = 0; c < info->nbcomps && info->m_default_tile_info.tccp_info; ++c) {
      levels = std::min(levels, info->m_default_tile_info.tccp_info[c].numresolutions);
    }
    opj_destroy_cstr_info(&info);
  }
  std::uint32_t reduce = 0;
  // Each step halves the sides, rounding up. With a long side of 6000 and max_dim 1600, one step
  // gives 3000 and is taken, a second would give 1500 and is not. The result may thus exceed
  // max_dim and is fitted later.
  while (reduce + 1 < levels &&
         (std::max(w, h) + (std::uint64_t(1) << (reduce + 1)) - 1) >> (reduce + 1) >= max_dim) {
    ++reduce;
  }
  if (reduce > 0 && !opj_set_decoded_resolution_factor(codec.get(), reduce)) {
    throw fail("cannot reduce resolution");
  }
  const std::uint64_t rw = (w + (std::uint64_t(1) << reduce) - 1) >> reduce;
  const std::uint64_t rh = (h + (std::uint64_t(1) << reduce) - 1) >> reduce;
  // OpenJPEG keeps each sample as a 32-bit integer, hence four bytes per component, counting also
  // components that are not used below.
  if (rw * rh * image->numcomps * 4 > kRenderMaxBytes) {
    throw RenderError("openjpeg: image is over the render memory limit");
  }
  // The extra four bytes per pixel cover the output, which has at most four channels.
  const DecodeGate::Pass pass = enter_decode_gate(rw, rh, image->numcomps * 4 + 4);
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get())) {
    throw fail("decode failed");
  }

  const std::uint32_t comps = std::min<std::uint32_t>(image->numcomps, 4);
  const opj_image_comp_t& c0 = image->comps[0];
  // The first component sets the output size. Its dimensions are those after the reduction, so
  // they can be smaller than w and h.
  const std::uint32_t out_w = c0.w * c0.dx, out_h = c0.h * c0.dy;
  if (out_w == 0 || out_h == 0) throw RenderError("openjpeg: empty image");
  std::vector<Plane> planes;
  for (std::uint32_t c = 0; c < comps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    // Precision above 31 is refused because the sign offset below would not fit in an int.
    if (comp.data == nullptr || comp.w == 0 || comp.h == 0 || comp.prec == 0 || comp.prec > 31) {
      throw RenderError("openjpeg: component without samples");
    }
    // The step comes from the sizes actually decoded, rounded up: a component 1500 wide in an
    // output 3000 wide gets a step of 2.
    const std::uint32_t dx = std::max<std::uint32_t>(1, (out_w + comp.w - 1) / comp.w);
    const std::uint32_t dy = std::max<std::uint32_t>(1, (out_h + comp.h - 1) / comp.h);
    planes.push_back({&comp, int(comp.prec) - 8, comp.sgnd ? 1 << (comp.prec - 1) : 0, dx, dy});
  }
  const bool sycc = image->color_space == OPJ_CLRSPC_SYCC && comps >= 3;
  static constexpr PixelLayout kLayouts[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8,
                                             PixelLayout::Rgb8, PixelLayout::Rgba8};
  DecodedImage out;
  out.width = out_w;
  out.height = out_h;
  // One to four components map to grey, grey with alpha, RGB and RGBA in that order.
  out.layout = kLayouts[comps - 1];
  out.samples8.resize(std::size_t(out_w) * out_h * comps);
  std::uint8_t* dst = out.samples8.data();
  for (std::uint32_t y = 0; y < out_h; ++y) {
    for (std::uint32_t x = 0; x < out_w; ++x) {
      for (std::uint32_t c = 0; c < comps; ++c)
        dst[c] = planes[c].at(x, y);
      if (sycc) {
        // All three values are taken before dst is overwritten. With Y 100, Cb 128 and Cr 178, cr
        // is 50 and the pixel becomes 170, 64, 100.
        const float Y = dst[0], cb = dst[1] - 128.0f, cr = dst[2] - 128.0f;
        dst[0] = clamp_byte(int(std::lround(Y + 1.402f * cr)));
        dst[1] = clamp_byte(int(std::lround(Y - 0.344136f * cb - 0.714136f * cr)));
        dst[2] = clamp_byte(int(std::lround(Y + 1.772f * cb)));
      }
      dst += comps;
    }
  }
  // convert_to_srgb checks that this is an RGB or grey ICC profile (a CIELab
  // file keeps other parameters in the same field).
  if (image->icc_profile_buf != nullptr && image->icc_profile_len > 0) {
    // Comes after the YCbCr step, because an RGB profile describes the converted channels.
    convert_to_srgb(out, {image->icc_profile_buf, image->icc_profile_len});
  }
  return out;
}

} // namespace lumora::imaging::detail
