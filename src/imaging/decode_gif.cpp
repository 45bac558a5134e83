// GIF: the first frame, placed on its logical screen (transparent elsewhere).
#include <cstring>
#include <memory>

#include <gif_lib.h>

#include "imaging/codec.hpp"
#include "imaging/decode_gate.hpp"

namespace lumora::imaging::detail {
namespace {

struct GifInput {
  Bytes data;
  std::size_t pos = 0;
};

// giflib's read callback. A count shorter than n is how the library learns that the data has run
// out. pos never passes the size, so the subtraction cannot wrap.
int on_read(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), in->data.size() - in->pos);
  if (take > 0) std::memcpy(out, in->data.data() + in->pos, take);
  in->pos += take;
  return static_cast<int>(take);
}

// Closes the decoder on every way out, the throws included; the close status is dropped because a
// deleter cannot report it.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

[[noreturn]] void fail(int code) {
  // GifErrorString returns null for codes it does not know, and a std::string must not be built
  // from null.
  const char* text = GifErrorString(code);
  throw DecodeError(std::string("gif: ") + (text ? text : "decode error"));
}

} // namespace

DecodedImage decode_gif(Bytes data, DecodeBudget& budget) {
  GifInput input{data};
  int err = 0;
  // The decoder keeps a pointer to input, which is declared first so that it outlives the decoder.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, on_read, &err));
  if (!gif) fail(err);
  const int sw = gif->SWidth, sh = gif->SHeight;
  if (sw <= 0 || sh <= 0) throw DecodeError("gif: empty image");
  // -1 equals no palette index, so without a transparent colour no pixel is skipped for it.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) fail(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) throw DecodeError("gif: no image in the file");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) fail(gif->Error);
      // ext[0] is the block's length and its content starts at ext[1]. Bit 0 of the flags says
      // whether the index in ext[4] counts. The last such block before the image wins.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        transparent = (ext[1] & 1) ? ext[4] : -1;
      }
      // The remaining sub-blocks have to be read up to the null before the next record can be.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) fail(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) fail(gif->Error);
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) throw DecodeError("gif: image without a colour map");
    const int fw = desc.Width, fh = desc.Height;
    if (fw <= 0 || fh <= 0) throw DecodeError("gif: empty frame");
    budget.check_dimensions(fw, fh);
    // The result has the size of the screen, not of the frame, so the screen is charged at 4 bytes
    // per pixel, plus one line of frame indices.
    budget.reserve_pixels(sw, sh, 4);
    budget.reserve(std::uint64_t(fw));
    const DecodeGate::Pass pass = enter_decode_gate(sw, sh, 4);
    DecodedImage img = make_image(sw, sh, PixelLayout::Rgba8);
    std::vector<GifPixelType> line(static_cast<std::size_t>(fw));
    auto put_row = [&](int row) {
      // The frame may stick out of the screen, so rows and columns are clipped: with Left 5 on a
      // screen 8 wide, x = 3 gives column 8 and is dropped.
      int y = desc.Top + row;
      if (y < 0 || y >= sh) return;
      for (int x = 0; x < fw; ++x) {
        int cx = desc.Left + x;
        int idx = line[x];
        if (cx < 0 || cx >= sw || idx == transparent || idx >= map->ColorCount) continue;
        std::uint8_t* d = img.samples8.data() + (std::size_t(y) * sw + cx) * 4;
        d[0] = map->Colors[idx].Red, d[1] = map->Colors[idx].Green, d[2] = map->Colors[idx].Blue;
        d[3] = 255;
      }
    };
    if (desc.Interlace) {
      // Interlaced rows arrive in four passes; a frame of 10 rows comes as 0, 8, 4, 2, 6, 1, 3, 5,
      // 7, 9.
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kStart[pass]; row < fh; row += kStep[pass]) {
          // Lines come strictly in file order, so even one that put_row will clip has to be read.
          if (DGifGetLine(gif.get(), line.data(), fw) == GIF_ERROR) fail(gif->Error);
          put_row(row);
        }
      }
    } else {
      for (int row = 0; row < fh; ++row) {
        if (DGifGetLine(gif.get(), line.data(), fw) == GIF_ERROR) fail(gif->Error);
        put_row(row);
      }
    }
    return img;
  }
}

} // namespace lumora::imaging::detail
