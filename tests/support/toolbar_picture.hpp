#pragma once
// Pictures for the import-button search: a window with a toolbar of steel-blue buttons, one of which carries the
// white downward triangle, written as a real PNG (stored, uncompressed deflate) without any library. The same
// drawing serves the pure tests, the benchmark and the toolbar window of the desktop test.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

using Colour = std::array<std::uint8_t, 3>;

inline constexpr Colour window_grey{236, 236, 236};
inline constexpr Colour steel_blue{84, 120, 166};
inline constexpr Colour glyph_white{250, 250, 250};

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // Inclusive.
    int centre_x() const { return (x0 + x1) / 2; }
    int centre_y() const { return (y0 + y1) / 2; }
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

class Picture {
public:
    Picture(int width, int height, Colour background = window_grey)
        : width_(width), height_(height), rgb_(std::size_t(width) * height * 3) {
        fill({0, 0, width - 1, height - 1}, background);
    }

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<std::uint8_t>& rgb() const { return rgb_; }

    void set(int x, int y, Colour c) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        auto* p = &rgb_[(std::size_t(y) * width_ + x) * 3];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
    void fill(Box box, Colour c) {
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x <= box.x1; ++x) set(x, y, c);
    }
    // A solid triangle pointing down (or up), `height` rows, its wide side `2 * half + 1` pixels.
    void triangle(int centre_x, int top, int half, int height, bool down, Colour c) {
        for (int row = 0; row < height; ++row) {
            int reach = down ? half - row * half / height : row * half / height;
            for (int dx = -reach; dx <= reach; ++dx) set(centre_x + dx, top + row, c);
        }
    }
    // A steel-blue button with a downward (import) or upward white triangle, or a white cross.
    enum class Glyph { down, up, cross };
    void button(Box box, Glyph glyph) {
        fill(box, steel_blue);
        int cx = box.centre_x(), cy = box.centre_y();
        if (glyph == Glyph::cross) {
            for (int d = -5; d <= 5; ++d)
                for (int t = 0; t < 2; ++t) set(cx + d + t, cy + d, glyph_white), set(cx + d + t, cy - d, glyph_white);
            return;
        }
        triangle(cx, cy - 4, 6, 8, glyph == Glyph::down, glyph_white);
    }

    // The picture as a PNG: 8-bit RGB, filter none, stored deflate blocks.
    std::string png() const { return encode(width_, height_, rgb_); }

    static std::string encode(int width, int height, const std::vector<std::uint8_t>& rgb) {
        return assemble(width, height, 2, 3, rgb, {});
    }

    // The picture as an 8-bit palette PNG whose first colour is fully transparent (a tRNS chunk), as image
    // editors write small pictures. Every colour of the picture must be in `palette`.
    std::string palette_png(const std::vector<Colour>& palette) const {
        std::vector<std::uint8_t> indices;
        indices.reserve(rgb_.size() / 3);
        for (std::size_t at = 0; at < rgb_.size(); at += 3) {
            Colour c{rgb_[at], rgb_[at + 1], rgb_[at + 2]};
            indices.push_back(std::uint8_t(std::find(palette.begin(), palette.end(), c) - palette.begin()));
        }
        std::string colours;
        for (const Colour& c : palette) colours.append({char(c[0]), char(c[1]), char(c[2])});
        std::string alphas(palette.size(), '\xff');
        alphas[0] = '\0';
        return assemble(width_, height_, 3, 1, indices, {{"PLTE", colours}, {"tRNS", alphas}});
    }

    static std::uint32_t crc32(const std::string& bytes) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char byte : bytes) {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }

private:
    // Filter none on every row; `chunks` go between the header and the pixels.
    static std::string assemble(int width, int height, char colour_type, int bytes_per_pixel,
                                const std::vector<std::uint8_t>& pixels,
                                const std::vector<std::pair<std::string, std::string>>& chunks) {
        std::size_t row = std::size_t(width) * bytes_per_pixel;
        std::string raw;
        raw.reserve(pixels.size() + height);
        for (int y = 0; y < height; ++y) {
            raw += '\0';
            raw.append(reinterpret_cast<const char*>(pixels.data()) + std::size_t(y) * row, row);
        }
        std::string out("\x89PNG\r\n\x1a\n", 8);
        std::string header;
        be32(header, std::uint32_t(width)), be32(header, std::uint32_t(height));
        header += std::string({'\x08', colour_type, '\0', '\0', '\0'});
        chunk(out, "IHDR", header);
        for (const auto& [type, data] : chunks) chunk(out, type, data);
        chunk(out, "IDAT", zlib_stored(raw));
        chunk(out, "IEND", "");
        return out;
    }
    static void be32(std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
    }
    static void chunk(std::string& out, const std::string& type, const std::string& data) {
        be32(out, std::uint32_t(data.size()));
        std::string body = type + data;
        out += body;
        be32(out, crc32(body));
    }
    static std::string zlib_stored(const std::string& raw) {
        std::string out("\x78\x01", 2);
        std::size_t at = 0;
        do {
            std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
            bool last = at + length == raw.size();
            out += char(last ? 1 : 0);
            out += char(length & 0xFF), out += char(length >> 8);
            out += char(~length & 0xFF), out += char((~length >> 8) & 0xFF);
            out.append(raw, at, length);
            at += length;
        } while (at < raw.size());
        std::uint32_t a = 1, b = 0;
        for (unsigned char byte : raw) a = (a + byte) % 65521, b = (b + a) % 65521;
        be32(out, (b << 16) | a);
        return out;
    }

    int width_, height_;
    std::vector<std::uint8_t> rgb_;
};

// Mediway's consultation header as the tests draw it: buttons 28 by 22 pixels in a toolbar band near the top
// right, the import button (▼) left of the cross and the check buttons, and other blue buttons further left.
struct Toolbar {
    std::vector<Box> others;
    Box import_button;
};

inline Toolbar draw_toolbar(Picture& picture, int right_edge, int top) {
    Toolbar toolbar;
    picture.fill({0, top - 8, picture.width() - 1, top + 30}, Colour{220, 224, 230});
    auto at = [&](int index) { return Box{right_edge - 34 * (index + 1), top, right_edge - 34 * index - 7, top + 21}; };
    picture.button(at(0), Picture::Glyph::up);  // The « ✓ » stands for itself: a shape that is not the ▼.
    picture.button(at(1), Picture::Glyph::cross);
    toolbar.import_button = at(2);
    picture.button(toolbar.import_button, Picture::Glyph::down);
    for (int index = 3; index < 7; ++index) {
        picture.button(at(index), index % 2 ? Picture::Glyph::up : Picture::Glyph::cross);
        toolbar.others.push_back(at(index));
    }
    toolbar.others.push_back(at(0)), toolbar.others.push_back(at(1));
    return toolbar;
}

}  // namespace quorvel::testing
