/*
 * Picks a renderer by the file's extension and returns its pixels fitted to the wanted size.
 * system_render_preview takes a place in the decode gate, lets render_by_format choose, adds the
 * path to any render error and then shrinks what is still too large. The renderers therefore
 * report just the reason and may return more pixels than were asked for.
 */
#include "imaging/render.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/extension.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "imaging/decode_gate.hpp"
#include "imaging/resize.hpp"
#include "imaging/source_file.hpp"

namespace lumora::imaging {
namespace detail {

FileBytes read_render_input(const std::filesystem::path& source) {
  return read_source<RenderError>(source, kRenderMaxBytes);
}

} // namespace detail

namespace {

// A file shorter than five bytes counts as not PDF and so goes to the EPS renderer.
bool starts_with_pdf(const std::filesystem::path& source) {
  char head[5] = {};
  UniqueFile file = detail::open_source_stdio<RenderError>(source);
  return std::fread(head, 1, 5, file.get()) == 5 && std::memcmp(head, "%PDF-", 5) == 0;
}

DecodedImage render_by_format(const std::filesystem::path& source, std::uint32_t max_dim) {
  using namespace detail;
  const std::string ext = extension_lower(source);
  // Raw formats are settled first, through the photo database's own classification of extensions.
  // Apart from "ai", the choice depends on the name alone, and an extension not listed here falls
  // through to the plain decode.
  if (db::photo_file_class(ext) == db::PhotoFileClass::Raw) return render_raw(source, max_dim);
  if (ext == "pdf") return render_pdf(source, max_dim);
  // Illustrator files since version 9 are PDF inside; older ones are EPS.
  if (ext == "ai") {
    return starts_with_pdf(source) ? render_pdf(source, max_dim) : render_eps(source, max_dim);
  }
  if (ext == "eps" || ext == "epsf" || ext == "ps") return render_eps(source, max_dim);
  if (ext == "jp2" || ext == "j2c" || ext == "j2k" || ext == "jpf" || ext == "jpx") {
    return render_jp2(source, max_dim);
  }
  if (ext == "jxl") return render_jxl(source, max_dim);
  if (ext == "heic" || ext == "heif") return render_heif_stored(source, max_dim);
  if (ext == "indd") throw RenderError("no renderer for InDesign documents");
  try {
    return open_image_for_size(source, max_dim).image;
  } catch (const DecodeError& e) {
    // Translated because system_render_preview handles RenderError; a DecodeError would pass it by
    // without the path.
    throw RenderError(e.what());
  }
}

} // namespace

DecodedImage system_render_preview(const std::filesystem::path& source, std::uint32_t max_dim) {
  // Held until the full-size pixels are fitted and gone.
  const DecodeGate::Pass pass = enter_decode_gate_for_file(source);
  DecodedImage image;
  try {
    image = render_by_format(source, max_dim);
  } catch (const RenderRefused& e) {
    // RenderRefused must be caught before its base class and thrown again as itself, or callers
    // could no longer tell a lasting refusal from a passing failure.
    throw RenderRefused(fmt::format("render {}: {}", path_text(source), e.what()));
  } catch (const RenderError& e) {
    throw RenderError(fmt::format("render {}: {}", path_text(source), e.what()));
  } catch (const std::bad_alloc&) {
    // Not a refusal: the same bytes may well render when more memory is free.
    throw RenderError(fmt::format("render {}: out of memory", path_text(source)));
  }
  // A fitted picture comes back as Rgb8, while one that needed no fitting keeps the layout its
  // renderer chose, so callers have to look at the layout.
  if (auto fitted = fit_to_max_dim(image, max_dim)) {
    return DecodedImage{
        fitted->width, fitted->height, PixelLayout::Rgb8, std::move(fitted->pixels), {}};
  }
  return image;
}

} // namespace lumora::imaging
