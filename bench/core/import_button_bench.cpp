// The import-button search on a capture of the largest size the Mediway route sends (1568 pixels on its longer
// side), from the PNG bytes: decoding, the row and column scans, and the triangle test of every candidate. The
// capture is compressed as a window capture is, and shows a toolbar with seven blue buttons above rows of text
// and blue links, so that the search meets more than one band.
#include <png.h>

#include <benchmark/benchmark.h>

#include <random>

#include "core/ehr/import_button.hpp"
#include "support/toolbar_picture.hpp"

namespace {

using namespace quorvel;
using testing::Picture;

// Text-like strokes in dark grey and in link blue, which the blue test must scan past.
void write_lines(Picture& picture) {
    std::mt19937 random(7);
    for (int y = 140; y + 14 < picture.height(); y += 22)
        for (int x = 40; x < picture.width() - 60;) {
            int word = 20 + int(random() % 70);
            testing::Colour ink = random() % 9 == 0 ? testing::Colour{70, 110, 190} : testing::Colour{60, 60, 60};
            picture.fill({x, y, x + word, y + 1 + int(random() % 10)}, ink);
            x += word + 8;
        }
}

std::string compressed_png(const Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width());
    image.height = png_uint_32(picture.height());
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgb().data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, picture.rgb().data(), 0, nullptr);
    out.resize(size);
    return out;
}

// The worst case for the decoder: below the toolbar every pixel is random, so that nothing compresses.
void write_noise(Picture& picture) {
    std::mt19937 random(11);
    for (int y = 100; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.set(x, y, {std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())});
}

void BM_ImportButtonOnA1568Capture(benchmark::State& state) {
    Picture picture(1568, 980);
    auto toolbar = testing::draw_toolbar(picture, 1500, 60);
    state.range(0) ? write_noise(picture) : write_lines(picture);
    auto png = compressed_png(picture);
    const auto& button = toolbar.import_button;
    double w = picture.width(), h = picture.height();
    zez::Found located{.left = (button.x0 - 20) / w,
                       .top = (button.y0 + 4) / h,
                       .right = (button.x1 - 12) / w,
                       .bottom = (button.y1 + 5) / h,
                       .visible = 0.9};
    for (auto _ : state) {
        auto refined = mediway::refine_import_button(png, located);
        if (refined.method != mediway::Method::triangle_pixel) state.SkipWithError("the import button was not found");
        benchmark::DoNotOptimize(refined);
    }
    state.counters["png_bytes"] = double(png.size());
}
// 0: a window of text and links; 1: a picture that does not compress.
BENCHMARK(BM_ImportButtonOnA1568Capture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
