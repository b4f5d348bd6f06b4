// SVG to PNG through librsvg and cairo, where the build has them.
#include <cmath>
#include <string>

#include "extract/extract.h"

#ifdef QUORBEL_HAVE_RSVG

#include <librsvg/rsvg.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

// This deleter and the two after it let unique_ptr release the C objects on every early return of
// svg_to_png.
struct GObjectUnref {
    void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

// Callback for the PNG writer: out is the string that svg_to_png passes as context, and each call
// adds its bytes at the end.
void append_png(void* out, void* data, int size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data),
                                           static_cast<std::size_t>(size));
}

// The document's size in pixels: its width and height, else its view box.
bool document_size(RsvgHandle* handle, double& width, double& height) {
    // This fails when the width and height can't be turned into pixels by themselves, as with
    // percentages.
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return true;
    gboolean has_width = FALSE, has_height = FALSE, has_view_box = FALSE;
    RsvgLength w, h;
    RsvgRectangle view_box;
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_view_box,
                                         &view_box);
    if (!has_view_box) return false;
    // View box units are taken as pixels, so a box of 24 by 24 gives a 24 by 24 document.
    width = view_box.width;
    height = view_box.height;
    return true;
}

}  // namespace

std::optional<std::string> svg_to_png(std::string_view svg) {
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, GObjectUnref> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error));
    if (error) g_error_free(error);
    // The error is set only when there is no handle, so past this point it is null again, as the
    // render call below needs.
    if (!handle) return std::nullopt;

    double width = 0, height = 0;
    // A zero, negative or non-finite side must stop here, since the sizes are divided by and
    // converted to int below.
    if (!document_size(handle.get(), width, height) || !std::isfinite(width) ||
        !std::isfinite(height) || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    // A 4096 by 1024 drawing gets scale 0.5 and becomes 2048 by 512. One of 100 by 50 would need
    // 20.48 to fill the limit, so it is held to 2 and becomes 200 by 100.
    const double scale = std::min(kSvgMaxSide / std::max(width, height), kSvgMaxEnlargement);
    const int canvas_width = std::max(static_cast<int>(std::ceil(width * scale)), 1);
    const int canvas_height = std::max(static_cast<int>(std::ceil(height * scale)), 1);

    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, canvas_width, canvas_height));
    // Cairo reports a failed creation through the status of the surface, not through a null
    // pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    {
        std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
        // The context does the scaling, so the viewport stays in document units.
        cairo_scale(context.get(), scale, scale);
        const RsvgRectangle viewport{0, 0, width, height};
        if (!rsvg_handle_render_document(handle.get(), context.get(), &viewport, &error)) {
            if (error) g_error_free(error);
            return std::nullopt;
        }
    }
    // Cairo requires a flush before its pixels are read directly, so that pending drawing has
    // reached memory.
    cairo_surface_flush(surface.get());

    // Cairo keeps premultiplied native-endian ARGB words; PNG wants straight RGBA bytes.
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    std::string rgba(static_cast<std::size_t>(canvas_width) * canvas_height * 4, '\0');
    for (int y = 0; y < canvas_height; ++y) {
        // Rows are found by stride, which may be larger than four bytes times the width.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < canvas_width; ++x) {
            const std::uint32_t pixel = row[x];
            const unsigned alpha = pixel >> 24;
            unsigned channel[3] = {(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF};
            char* out = &rgba[(std::size_t(y) * canvas_width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                // Undoes the premultiplication, rounding to nearest: channel 64 at alpha 128 gives
                // (16320 + 64) / 128 = 128. Alpha 0 gives 0 and avoids a division by zero.
                const unsigned value = alpha ? (channel[c] * 255 + alpha / 2) / alpha : 0;
                out[c] = static_cast<char>(std::min(value, 255u));
            }
            out[3] = static_cast<char>(alpha);
        }
    }
    std::string png;
    if (!stbi_write_png_to_func(append_png, &png, canvas_width, canvas_height, 4, rgba.data(),
                                canvas_width * 4) ||
        png.empty()) {
        return std::nullopt;
    }
    return png;
}

#else

// No rasteriser in this build: callers fall back to the SVG's source text.
std::optional<std::string> svg_to_png(std::string_view) {
    return std::nullopt;
}

#endif
