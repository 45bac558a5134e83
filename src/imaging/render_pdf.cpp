// PDF (and PDF-based Illustrator files) through poppler: the first page, drawn
// with its own rotation at the resolution that makes its longer side max_dim.
#include <algorithm>
#include <memory>
#include <mutex>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "imaging/render.hpp"
#include "logging/log.hpp"

namespace lumora::imaging::detail {
namespace {

// Matches poppler's callback signature; the unnamed pointer is the closure, registered as null.
void poppler_message(const std::string& text, void*) {
  log::debug("lumora_local_lib::imaging::render_pdf", "poppler: {}", text);
}

} // namespace

DecodedImage render_pdf(const std::filesystem::path& source, std::uint32_t max_dim) {
  // The handler is global to poppler, so it is installed once even when several threads render at
  // the same time.
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(poppler_message, nullptr); });

  const FileBytes data = read_render_input(source);
  // The loader takes its length as an int, so this check has to precede the cast.
  if (data.size() > std::size_t(INT32_MAX)) throw RenderError("poppler: file too large");
  // The document reads from these bytes without copying them. The buffer is declared first and
  // therefore outlives both the document and its page.
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())));
  if (!doc) throw RenderError("poppler: not a readable PDF document");
  if (doc->is_locked()) throw RenderError("poppler: the document is password protected");
  if (doc->pages() < 1) throw RenderError("poppler: the document has no pages");
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  if (!page) throw RenderError("poppler: the first page cannot be read");

  const poppler::rectf box = page->page_rect(poppler::crop_box);
  // The larger side is the same whether or not the page is turned by 90 degrees.
  const double long_side = std::max(box.width(), box.height());
  // Written as a negation so that NaN is refused too, before the division below.
  if (!(long_side > 0.0)) throw RenderError("poppler: the page is empty");
  // Page units are 72 to the inch: a 612 x 792 page with max_dim 1100 gives 100 dpi, hence about
  // 850 x 1100 pixels.
  const double dpi = 72.0 * max_dim / long_side;

  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_bgr24);
  poppler::image img = renderer.render_page(page.get(), dpi, dpi);
  if (!img.is_valid() || img.width() <= 0 || img.height() <= 0) {
    throw RenderError("poppler: the page did not render");
  }
  DecodedImage out;
  // Sizes come from the rendered image, because poppler settles the rounding to whole pixels.
  out.width = static_cast<std::uint32_t>(img.width());
  out.height = static_cast<std::uint32_t>(img.height());
  out.layout = PixelLayout::Rgb8;
  out.samples8.resize(std::size_t(out.width) * out.height * 3);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // Source rows are stepped by poppler's own stride, which may include padding, while the
    // destination rows are packed at three bytes per pixel.
    const auto* row = reinterpret_cast<const std::uint8_t*>(img.const_data()) +
                      std::size_t(y) * static_cast<std::size_t>(img.bytes_per_row());
    std::uint8_t* dst = out.samples8.data() + std::size_t(y) * out.width * 3;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // Swaps blue and red: source bytes 10, 20, 30 are stored as 30, 20, 10.
      dst[x * 3] = row[x * 3 + 2];
      dst[x * 3 + 1] = row[x * 3 + 1];
      dst[x * 3 + 2] = row[x * 3];
    }
  }
  return out;
}

} // namespace lumora::imaging::detail
