#include "core/ehr/rgb_image.hpp"

#include <png.h>

#include <cstring>

namespace quorvel::mediway {

namespace {

struct Source {
    std::string_view bytes;
    std::size_t offset = 0;
};

void read_from(png_structp png, png_bytep data, png_size_t length) {
    auto& source = *static_cast<Source*>(png_get_io_ptr(png));
    if (length > source.bytes.size() - source.offset) png_error(png, "truncated");
    std::memcpy(data, source.bytes.data() + source.offset, length);
    source.offset += length;
}

// Malformed input is expected here: the decoder's messages would only fill the terminal. An error still ends the
// decoding, by the jump back into read_head or read_rows.
void no_warning(png_structp, png_const_charp) {}
[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct Reader {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, no_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
};

void ask_for_rgb(png_structp png, png_infop info) {
    auto type = png_get_color_type(png, info);
    auto depth = png_get_bit_depth(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_strip_16(png);
    // Expanding a palette also turns its transparency into an alpha channel, dropped as that of RGBA pictures.
    bool palette_alpha = type == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if ((type & PNG_COLOR_MASK_ALPHA) || palette_alpha) png_set_strip_alpha(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// libpng reports an error by jumping back into these two frames, which therefore own nothing that has a
// destructor: the reader and the pixels belong to the caller.
bool read_head(Reader& reader, Source& source) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_set_read_fn(reader.png, &source, read_from);
    png_set_user_limits(reader.png, 65'535, 65'535);
    png_set_chunk_malloc_max(reader.png, decode_limit);
    png_read_info(reader.png, reader.info);
    ask_for_rgb(reader.png, reader.info);
    return true;
}

bool read_rows(Reader& reader, png_bytep* rows) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_read_image(reader.png, rows);
    return true;
}

}  // namespace

std::optional<RgbImage> decode_png(std::string_view png) {
    if (png.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(png.data()), 0, 8) != 0) return std::nullopt;
    Reader reader;
    Source source{png};
    if (!reader.info || !read_head(reader, source)) return std::nullopt;
    RgbImage image{png_get_image_width(reader.png, reader.info), png_get_image_height(reader.png, reader.info), {}};
    // Still indexed, or anything but three 8-bit channels, is a picture this search cannot read.
    if (png_get_channels(reader.png, reader.info) != 3 || png_get_bit_depth(reader.png, reader.info) != 8 ||
        png_get_rowbytes(reader.png, reader.info) != std::size_t(image.width) * 3)
        return std::nullopt;
    if (std::size_t(image.width) * image.height * 3 > decode_limit) return std::nullopt;
    image.rgb.resize(std::size_t(image.width) * image.height * 3);
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = image.rgb.data() + std::size_t(y) * image.width * 3;
    if (!read_rows(reader, rows.data())) return std::nullopt;
    return image;
}

}  // namespace quorvel::mediway
