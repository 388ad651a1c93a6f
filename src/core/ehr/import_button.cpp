/*
 * Searches a margin around the located box for blue button shapes and returns the one that best
 * shows a white downward triangle. Blue pixels are counted per row to find horizontal bands, then
 * per column inside each band to cut out candidate rectangles. Each candidate is scored on its
 * white pixels and its distance from the located centre. If none scores, the nearest candidate is
 * taken when it is close enough, and otherwise the located box is returned unchanged. Pixel
 * rectangles have inclusive edges throughout, while boxes going in and out are fractions of the
 * picture.
 */
#include "core/ehr/import_button.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quorvel::mediway {

namespace {

// Pixels; all four edges inclusive.
struct Rect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double centre_x() const { return (double(x0) + x1) / 2; }
    double centre_y() const { return (double(y0) + y1) / 2; }
};

// Rows of the whole picture, not offsets into the search area; both ends inclusive.
struct Band {
    std::uint32_t top = 0, bottom = 0;
};

// Where the search looks, and the located box's centre and size in pixels.
struct Window {
    Rect area;
    double cx = 0, cy = 0, bw = 0, bh = 0;
};

// Applies to width and height alike. The check comes before search_window, which subtracts one
// from both and would wrap around on an empty picture.
constexpr std::uint32_t smallest_picture = 100;

// Blue must lead red by 15 and green by 8, which rules out greys: (100, 130, 170) passes, (100,
// 130, 135) does not.
bool is_blue(const std::uint8_t* p) {
    int r = p[0], g = p[1], b = p[2];
    return r >= 65 && r <= 185 && g >= 85 && g <= 200 && b >= 115 && b <= 230 && b - r >= 15 && b - g >= 8;
}

bool is_white(const std::uint8_t* p) { return p[0] >= 200 && p[1] >= 205 && p[2] >= 210; }

// A signed 32-bit value with saturation (not-a-number gives 0), then kept inside 0 … last.
std::uint32_t clamp_edge(double value, std::uint32_t last) {
    // Not-a-number has to go first: std::clamp would hand it through, and converting it to an
    // integer is undefined.
    if (std::isnan(value)) value = 0;
    value = std::clamp(value, double(std::numeric_limits<std::int32_t>::min()),
                       double(std::numeric_limits<std::int32_t>::max()));
    auto whole = static_cast<std::int64_t>(value);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(whole, 0, last));
}

std::optional<Window> search_window(const RgbImage& image, const zez::Found& box) {
    double w = image.width, h = image.height;
    Window window{.cx = (box.left + box.right) / 2 * w, .cy = (box.top + box.bottom) / 2 * h};
    // The minimum size keeps a very thin or empty box from shrinking the margins and the distance
    // limit that are derived from it.
    window.bw = std::max((box.right - box.left) * w, 30.0);
    window.bh = std::max((box.bottom - box.top) * h, 20.0);
    // A box of 60 by 20 pixels is widened by 270 on the left and right and by 36 above and below.
    double mx = std::max(4.5 * window.bw, 180.0), my = std::max(1.5 * window.bh, 36.0);
    window.area = {clamp_edge(std::floor(box.left * w - mx), image.width - 1),
                   clamp_edge(std::floor(box.top * h - my), image.height - 1),
                   clamp_edge(std::ceil(box.right * w + mx), image.width - 1),
                   clamp_edge(std::ceil(box.bottom * h + my), image.height - 1)};
    const auto& a = window.area;
    // A box outside the picture collapses onto an edge and ends here. Passing also guarantees x0 <
    // x1 and y0 < y1, so the unsigned differences taken later cannot wrap.
    if (!(a.x1 > a.x0 + 20 && a.y1 > a.y0 + 8)) return std::nullopt;
    return window;
}

std::vector<std::uint32_t> row_counts(const RgbImage& image, const Rect& area) {
    std::vector<std::uint32_t> counts;
    counts.reserve(area.y1 - area.y0 + 1);
    for (auto y = area.y0; y <= area.y1; ++y) {
        std::uint32_t count = 0;
        for (const auto* p = image.at(area.x0, y); p <= image.at(area.x1, y); p += 3) count += is_blue(p);
        counts.push_back(count);
    }
    return counts;
}

std::vector<Band> bands_of(const std::vector<std::uint32_t>& counts, const Rect& area) {
    // Rows that are blue over more than 85% of the width count neither for the peak nor for a
    // band, so a full-width blue bar does not raise the threshold for a small button.
    auto cap = static_cast<std::uint32_t>(std::floor(std::max(0.0, (area.x1 - area.x0 + 1) * 0.85)));
    std::uint32_t peak = 0;
    for (auto count : counts)
        if (count <= cap) peak = std::max(peak, count);
    if (peak < 14) return {};
    // The threshold follows the strongest row: a peak of 60 asks for 21 blue pixels, a peak of 24
    // for the minimum of 12.
    auto min_row = static_cast<std::uint32_t>(std::floor(std::max(peak * 0.35, 12.0)));
    std::vector<Band> bands;
    std::int64_t start = -1;  // The first row of the run under way; -1 between runs.
    // Goes one step past the last row so that a run reaching the edge of the area is closed too.
    for (std::size_t at = 0; at <= counts.size(); ++at) {
        bool qualifies = at < counts.size() && counts[at] >= min_row && counts[at] <= cap;
        if (qualifies && start < 0) start = std::int64_t(at);
        if (!qualifies && start >= 0) {
            if (std::int64_t(at) - start >= 10)
                bands.push_back({area.y0 + std::uint32_t(start), area.y0 + std::uint32_t(at) - 1});
            start = -1;
        }
    }
    return bands;
}

// Limits scale with the band's height: at 20 rows a column needs 5 blue pixels, and a run of such
// columns must be 13 to 56 wide. Bands over 90 rows are too tall for a toolbar button and give
// nothing.
void add_candidates(const RgbImage& image, const Rect& area, Band band, std::vector<Rect>& out) {
    std::uint32_t h = band.bottom - band.top + 1;
    if (h > 90) return;
    auto col_min = static_cast<std::uint32_t>(std::ceil(h * 0.25));
    double lo = h * 0.65, hi = h * 2.8;
    std::int64_t start = -1;  // The first column of the run under way; -1 between runs.
    // The extra column past x1 is never read; it only ends a run that touches the right edge.
    for (std::uint32_t x = area.x0; x <= area.x1 + 1; ++x) {
        bool on = false;
        if (x <= area.x1) {
            std::uint32_t count = 0;
            for (auto y = band.top; y <= band.bottom; ++y) count += is_blue(image.at(x, y));
            on = count >= col_min;
        }
        if (on && start < 0) start = x;
        if (!on && start >= 0) {
            double width = double(x) - double(start);
            if (width >= lo && width <= hi) out.push_back({std::uint32_t(start), band.top, x - 1, band.bottom});
            start = -1;
        }
    }
}

// The white shape inside a candidate: its rows with their counts, and its box.
struct WhiteShape {
    // Only rows with at least one white pixel are listed, from top to bottom. While total is 0 the
    // box below still holds its starting values and must not be used.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    std::uint64_t total = 0;
    std::uint32_t min_x = std::numeric_limits<std::uint32_t>::max(), max_x = 0;
    std::uint32_t min_y = std::numeric_limits<std::uint32_t>::max(), max_y = 0;
};

WhiteShape white_inside(const RgbImage& image, const Rect& c) {
    WhiteShape shape;
    // Leaves out a two-pixel rim so that a light border is not taken for the symbol. Adding 2 on
    // the left side of the comparison avoids subtracting below zero.
    for (auto y = c.y0 + 2; y + 2 <= c.y1; ++y) {
        std::uint32_t count = 0;
        for (auto x = c.x0 + 2; x + 2 <= c.x1; ++x) {
            if (!is_white(image.at(x, y))) continue;
            ++count;
            shape.min_x = std::min(shape.min_x, x), shape.max_x = std::max(shape.max_x, x);
        }
        if (count == 0) continue;
        shape.rows.emplace_back(y, count);
        shape.total += count;
        shape.min_y = std::min(shape.min_y, y), shape.max_y = std::max(shape.max_y, y);
    }
    return shape;
}

// How much wider the shape is at its top than at its bottom; none when it is not.
std::optional<double> top_heaviness(const WhiteShape& shape) {
    // The middle row counts for neither half. Rows of 9, 7, 5, 3 and 1 give 16 above and 4 below,
    // hence 4; under 1.35 the shape is refused.
    double mid_y = (double(shape.min_y) + shape.max_y) / 2;
    double above = 0, below = 0;
    for (auto [y, count] : shape.rows) {
        if (y < mid_y) above += count;
        if (y > mid_y) below += count;
    }
    if (below <= 0 || above / below < 1.35) return std::nullopt;
    return above / below;
}

std::optional<double> symmetry(const RgbImage& image, const WhiteShape& shape) {
    // As with the rows, an exact middle column belongs to neither side; 10 pixels against 8 give
    // 0.8, and a perfect mirror gives 1.
    double mid_x = (double(shape.min_x) + shape.max_x) / 2;
    double left = 0, right = 0;
    for (auto y = shape.min_y; y <= shape.max_y; ++y)
        for (auto x = shape.min_x; x <= shape.max_x; ++x) {
            if (!is_white(image.at(x, y))) continue;
            if (x < mid_x) ++left;
            if (x > mid_x) ++right;
        }
    double larger = std::max(left, right), smaller = std::min(left, right);
    if (larger <= 0 || smaller / larger < 0.7) return std::nullopt;
    return smaller / larger;
}

std::optional<double> triangle_score(const RgbImage& image, const Rect& c, double cx, double cy) {
    if (c.x1 - c.x0 + 1 < 10 || c.y1 - c.y0 + 1 < 8) return std::nullopt;
    auto shape = white_inside(image, c);
    // Must precede the box arithmetic, which is meaningless for an empty shape, and the access to
    // the first two rows further down.
    if (shape.total < 6 || shape.rows.size() < 3) return std::nullopt;
    std::uint32_t hw = shape.max_y - shape.min_y + 1, ww = shape.max_x - shape.min_x + 1;
    if (hw < 3 || ww < 4) return std::nullopt;
    auto heavy = top_heaviness(shape);
    // Fewer listed rows than the shape is high means a gap between white parts, as with two
    // separate marks.
    if (!heavy || shape.rows.size() < hw) return std::nullopt;
    // The wider of the first two rows is used because the topmost may be only partly white. With 9
    // there, a last row of 5 passes and one of 6 fails.
    auto widest_top = std::max(shape.rows[0].second, shape.rows[1].second);
    if (shape.rows.back().second * 1.8 > widest_top) return std::nullopt;
    auto even = symmetry(image, shape);
    if (!even) return std::nullopt;
    double fill = double(shape.total) / (double(ww) * hw);
    // A solid triangle fills about half of its box: the rows 9, 7, 5, 3 and 1 cover 25 of 45
    // pixels.
    if (fill < 0.3) return std::nullopt;
    double d = std::hypot(c.centre_x() - cx, c.centre_y() - cy);
    // Distance only dampens the score: 400 pixels from the located centre halve it, so a clear
    // triangle further off can beat a poor one nearby.
    return fill * *heavy * *even / (d / 400 + 1);
}

Refined located_as_is(const zez::Found& box) { return {box.left, box.top, box.right, box.bottom, Method::zez_raw}; }

Refined chosen(const RgbImage& image, const Rect& c, Method method) {
    double w = image.width, h = image.height;
    // One is added because the inclusive last pixel becomes an outer edge: columns 100 to 119 of
    // 1000 give 0.1 to 0.12.
    return {c.x0 / w, c.y0 / h, (c.x1 + 1) / w, (c.y1 + 1) / h, method};
}

}  // namespace

std::string_view name_of(Method method) {
    switch (method) {
        case Method::triangle_pixel: return "triangle_pixel";
        case Method::nearest_button: return "nearest_button";
        case Method::zez_raw: return "zez_raw";
    }
    return "zez_raw";
}

Refined find_triangle_button(const RgbImage& image, const zez::Found& located) {
    if (image.width < smallest_picture || image.height < smallest_picture) return located_as_is(located);
    auto window = search_window(image, located);
    if (!window) return located_as_is(located);
    std::vector<Rect> candidates;
    for (auto band : bands_of(row_counts(image, window->area), window->area))
        add_candidates(image, window->area, band, candidates);

    const Rect* best = nullptr;
    double best_score = 0;
    // On equal scores the later candidate wins, that is the lower one, or the one further right in
    // the same band.
    for (const auto& c : candidates)
        if (auto score = triangle_score(image, c, window->cx, window->cy); score && (!best || *score >= best_score))
            best = &c, best_score = *score;
    if (best) return chosen(image, *best, Method::triangle_pixel);

    const Rect* nearest = nullptr;
    double nearest_distance = 0;
    for (const auto& c : candidates)
        if (double d = std::hypot(c.centre_x() - window->cx, c.centre_y() - window->cy);
            !nearest || d < nearest_distance)
            nearest = &c, nearest_distance = d;
    // The limit is measured between centres: 60 pixels for a box of 40 by 30, and never under 45
    // because of the minimum size.
    if (nearest && nearest_distance <= 1.5 * std::max(window->bw, window->bh))
        return chosen(image, *nearest, Method::nearest_button);
    return located_as_is(located);
}

Refined refine_import_button(std::string_view png, const zez::Found& located) {
    auto image = decode_png(png);
    if (!image) return located_as_is(located);
    return find_triangle_button(*image, located);
}

}  // namespace quorvel::mediway
