// JPEG XL through libjxl: the first frame, oriented as its codestream says,
// in sRGB (asked of the decoder where it can, else converted with lcms).
#include <cstring>
#include <memory>

#include <jxl/decode.h>
#include <jxl/encode.h>

#include "imaging/decode_gate.hpp"
#include "imaging/icc.hpp"
#include "imaging/render.hpp"

namespace lumora::imaging::detail {
namespace {

// Grey passes without a look at its primaries, since a single channel has none; colour must match
// in white point, transfer curve and primaries alike.
bool is_srgb(const JxlColorEncoding& c) {
  return c.white_point == JXL_WHITE_POINT_D65 &&
         c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
         (c.color_space == JXL_COLOR_SPACE_GRAY || c.primaries == JXL_PRIMARIES_SRGB);
}

} // namespace

// Runs libjxl as an event loop: the header fixes the channel count and limits, the colour event
// settles whether a conversion is owed, and the buffer request allocates the samples that the
// decoder then fills. The size argument is ignored, so the result has the image's full size.
DecodedImage render_jxl(const std::filesystem::path& source, std::uint32_t) {
  const FileBytes data = read_render_input(source);
  std::unique_ptr<JxlDecoder, decltype(&JxlDecoderDestroy)> dec(JxlDecoderCreate(nullptr),
                                                                JxlDecoderDestroy);
  if (!dec) throw RenderError("libjxl: cannot start the decoder");
  if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                               JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec.get(), data.data(), data.size()) != JXL_DEC_SUCCESS) {
    throw RenderError("libjxl: decoder setup failed");
  }
  // All the bytes were handed over at once; closing the input tells the decoder that no more will
  // follow.
  JxlDecoderCloseInput(dec.get());

  JxlBasicInfo info{};
  // The channel count is a placeholder until the header is read. The final 0 asks for rows without
  // padding, on which the size check after the loop relies.
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  DecodedImage out;
  std::vector<std::uint8_t> icc;
  bool output_srgb = false;
  // Declared outside the loop so that the pass taken at the header is held through decoding and
  // colour conversion.
  DecodeGate::Pass pass;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    if (status == JXL_DEC_ERROR) throw RenderError("libjxl: the file does not decode");
    if (status == JXL_DEC_NEED_MORE_INPUT) throw RenderError("libjxl: the file is truncated");
    if (status == JXL_DEC_SUCCESS) break;
    if (status == JXL_DEC_BASIC_INFO) {
      if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) {
        throw RenderError("libjxl: unreadable header");
      }
      if (info.xsize == 0 || info.ysize == 0 || info.xsize > kRenderMaxSide ||
          info.ysize > kRenderMaxSide) {
        throw RenderError("libjxl: image is over the render size limit");
      }
      // Colour plus at most one alpha channel: grey gives 1 or 2, RGB gives 3 or 4.
      format.num_channels = info.num_color_channels + (info.alpha_bits > 0 ? 1 : 0);
      // Widened to 64 bits before multiplying; 4000 x 3000 with four channels needs 48,000,000
      // bytes.
      if (std::uint64_t(info.xsize) * info.ysize * format.num_channels > kRenderMaxBytes) {
        throw RenderError("libjxl: image is over the render memory limit");
      }
      // Entered only once the limits have passed, and before the sample buffer is allocated.
      pass = enter_decode_gate(info.xsize, info.ysize, 2 * format.num_channels);
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      JxlColorEncoding srgb;
      JxlColorEncodingSetToSRGB(&srgb, info.num_color_channels == 1);
      // Accepted only for images stored in the decoder's own colour space.
      JxlDecoderSetPreferredColorProfile(dec.get(), &srgb);
      // The request's own result is not consulted: reading back the target profile shows what the
      // samples will really be in.
      JxlColorEncoding target;
      if (JxlDecoderGetColorAsEncodedProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                             &target) == JXL_DEC_SUCCESS) {
        output_srgb = is_srgb(target);
      }
      std::size_t size = 0;
      if (!output_srgb &&
          JxlDecoderGetICCProfileSize(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
              JXL_DEC_SUCCESS &&
          size > 0) {
        icc.resize(size);
        if (JxlDecoderGetColorAsICCProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           icc.data(), icc.size()) != JXL_DEC_SUCCESS) {
          // An empty profile makes the final step leave the samples unconverted.
          icc.clear();
        }
      }
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      static constexpr PixelLayout kLayouts[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8,
                                                 PixelLayout::Rgb8, PixelLayout::Rgba8};
      std::size_t size = 0;
      // The range check must come first, as the count less one indexes the layout table; 2
      // channels pick GreyAlpha8.
      if (format.num_channels < 1 || format.num_channels > 4 ||
          JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS) {
        throw RenderError("libjxl: unsupported channel layout");
      }
      out.layout = kLayouts[format.num_channels - 1];
      out.samples8.resize(size);
      // The decoder keeps this pointer and writes through it in later calls, so the vector must
      // not be resized from here on.
      if (JxlDecoderSetImageOutBuffer(dec.get(), &format, out.samples8.data(), size) !=
          JXL_DEC_SUCCESS) {
        throw RenderError("libjxl: output buffer refused");
      }
    } else if (status == JXL_DEC_FULL_IMAGE) {
      break; // the first frame is the picture
    }
  }
  // Reached with no samples when the decoder finishes without ever asking for a buffer.
  if (out.samples8.empty()) throw RenderError("libjxl: no image in the file");
  // The decoder has applied the codestream orientation; 5 to 8 swap the sides.
  const bool swapped = info.orientation >= JXL_ORIENT_TRANSPOSE;
  out.width = swapped ? info.ysize : info.xsize;
  out.height = swapped ? info.xsize : info.ysize;
  if (out.samples8.size() != std::size_t(out.width) * out.height * format.num_channels) {
    throw RenderError("libjxl: unexpected output size");
  }
  if (!output_srgb && !icc.empty()) convert_to_srgb(out, icc);
  return out;
}

} // namespace lumora::imaging::detail
