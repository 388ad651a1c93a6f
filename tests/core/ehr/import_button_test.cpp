// The pixel search that sharpens the vision locator's box for Mediway's import button.
#include <gtest/gtest.h>

#include "core/ehr/import_button.hpp"
#include "support/toolbar_picture.hpp"

namespace quorvel::mediway {
namespace {

using testing::Box;
using testing::Colour;
using testing::Picture;

// The located box: `box` in pixels, moved by (dx, dy), as fractions of the picture.
zez::Found located(const Picture& picture, Box box, int dx = 0, int dy = 0) {
    double w = picture.width(), h = picture.height();
    return {.confidence = 0.9,
            .left = (box.x0 + dx) / w,
            .top = (box.y0 + dy) / h,
            .right = (box.x1 + 1 + dx) / w,
            .bottom = (box.y1 + 1 + dy) / h,
            .visible = 0.9};
}

Box pixels_of(const Picture& picture, const Refined& refined) {
    double w = picture.width(), h = picture.height();
    return {int(std::lround(refined.left * w)), int(std::lround(refined.top * h)),
            int(std::lround(refined.right * w)) - 1, int(std::lround(refined.bottom * h)) - 1};
}

Refined raw(const zez::Found& box) { return {box.left, box.top, box.right, box.bottom, Method::zez_raw}; }

TEST(ImportButton, FindsTheTriangleAmongSeveralBlueButtonsFromAnOffCentreBox) {
    Picture picture(1568, 980);
    auto toolbar = testing::draw_toolbar(picture, 1500, 60);
    // The model's box straddles the import button and its left neighbour, and sits a few rows low.
    for (auto [dx, dy] : std::initializer_list<std::pair<int, int>>{{0, 0}, {-20, 6}, {25, -5}, {-60, 0}}) {
        auto refined = refine_import_button(picture.png(), located(picture, toolbar.import_button, dx, dy));
        EXPECT_EQ(refined.method, Method::triangle_pixel) << dx;
        auto box = pixels_of(picture, refined);
        EXPECT_EQ(box.x0, toolbar.import_button.x0) << dx;
        EXPECT_EQ(box.x1, toolbar.import_button.x1) << dx;
        EXPECT_TRUE(toolbar.import_button.contains(box.centre_x(), box.centre_y())) << dx;
    }
}

TEST(ImportButton, AButtonWithoutTheTriangleIsTakenOnlyWhenItIsNearTheBox) {
    Picture picture(800, 400);
    Box button{400, 100, 427, 121};
    picture.button(button, Picture::Glyph::up);
    auto near = refine_import_button(picture.png(), located(picture, button, 10, 0));
    EXPECT_EQ(near.method, Method::nearest_button);
    EXPECT_EQ(pixels_of(picture, near).x0, button.x0);
    auto far_box = located(picture, button, 120, 0);
    EXPECT_EQ(refine_import_button(picture.png(), far_box), raw(far_box));
}

TEST(ImportButton, OfTwoEqualTrianglesTheLaterOneWins) {
    Picture picture(800, 400);
    Box left{300, 100, 327, 121}, right{400, 100, 427, 121};
    picture.button(left, Picture::Glyph::down);
    picture.button(right, Picture::Glyph::down);
    Box between{350, 100, 377, 121};  // Equally far from both.
    auto refined = refine_import_button(picture.png(), located(picture, between));
    EXPECT_EQ(refined.method, Method::triangle_pixel);
    EXPECT_EQ(pixels_of(picture, refined).x0, right.x0);
}

TEST(ImportButton, KeepsTheLocatedBoxWhenThePictureCannotBeSearched) {
    Picture small(99, 300);
    small.button({30, 100, 57, 121}, Picture::Glyph::down);
    auto box = located(small, {30, 100, 57, 121});
    EXPECT_EQ(refine_import_button(small.png(), box), raw(box));

    Picture plain(800, 400);
    auto nothing = located(plain, {400, 100, 427, 121});
    EXPECT_EQ(refine_import_button(plain.png(), nothing), raw(nothing));

    auto png = Picture(400, 300).png();
    for (const std::string& broken : {std::string(), std::string("not a png"), png.substr(0, png.size() / 2),
                                      png.substr(0, 40) + std::string(200, '\xff')})
        EXPECT_EQ(refine_import_button(broken, nothing), raw(nothing));
}

// A header that claims a picture far beyond the decoding limit is refused before anything is allocated for it.
TEST(ImportButton, AHugePictureIsRefusedAndTheBoxKept) {
    std::vector<std::uint8_t> row(3 * 4, 0);
    auto huge = Picture::encode(4, 1, row);
    auto patch = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) huge[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    patch(16, 60'000), patch(20, 60'000);  // Width and height in IHDR, then the chunk's check sum again.
    patch(29, Picture::crc32(huge.substr(12, 17)));
    auto box = zez::Found{.left = 0.4, .top = 0.1, .right = 0.45, .bottom = 0.12};
    EXPECT_EQ(refine_import_button(huge, box), raw(box));
    EXPECT_FALSE(decode_png(huge));
}

TEST(ImportButton, AZeroWidthBoxStillSearchesAroundIt) {
    Picture picture(800, 400);
    Box button{560, 100, 587, 121};
    picture.button(button, Picture::Glyph::down);
    // 150 pixels left of the button: inside 180 pixels of search, though the box itself has no width.
    zez::Found box{.left = 410.0 / 800, .top = 100.0 / 400, .right = 410.0 / 800, .bottom = 122.0 / 400};
    EXPECT_EQ(refine_import_button(picture.png(), box).method, Method::triangle_pixel);
}

TEST(ImportButton, DecodesRowsFromTopToBottom) {
    Picture picture(120, 110);
    picture.fill({10, 10, 20, 20}, {84, 120, 166});
    auto image = decode_png(picture.png());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 120u);
    EXPECT_EQ(image->height, 110u);
    EXPECT_EQ(image->at(15, 15)[2], 166);
    EXPECT_EQ(image->at(0, 0)[0], 236);
}

// A palette picture with a transparent colour decodes as its opaque colours, as an RGBA one drops its alpha.
TEST(ImportButton, FindsTheTriangleOnAPalettePictureWithTransparency) {
    Picture picture(800, 400);
    Box button{560, 100, 587, 121};
    picture.button(button, Picture::Glyph::down);
    auto png = picture.palette_png({Colour{0, 0, 0}, testing::window_grey, testing::steel_blue, testing::glyph_white});
    auto image = decode_png(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->at(button.x0, button.y0)[2], testing::steel_blue[2]);
    auto refined = refine_import_button(png, located(picture, {540, 96, 580, 118}));
    EXPECT_EQ(refined.method, Method::triangle_pixel);
    EXPECT_EQ(pixels_of(picture, refined).x0, button.x0);
}

}  // namespace
}  // namespace quorvel::mediway
