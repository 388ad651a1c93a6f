#pragma once
// Cuts a take's 16 kHz sample stream into segments of about five minutes while it is being recorded, at a quiet
// moment: as soon as the speech pauses for 300 ms once the segment is 290 s long, else at the quietest 300 ms
// seen between 290 s and 320 s. Pure computation: no clock, no server. Not thread-safe; its owner locks it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::segments {

using Samples = std::vector<std::int16_t>;

class SegmentAccumulator {
public:
    static constexpr std::size_t frame = 320;                     // 20 ms: the unit of the energy measure.
    static constexpr std::size_t window_frames = 15;              // 300 ms: the span in which a cut is sought.
    static constexpr double quiet_level = 90'000.0;               // Mean square below this (RMS below 300) is quiet.
    static constexpr std::size_t quiet_run_frames = 15;           // This many quiet frames in a row cut at once.
    static constexpr std::size_t default_scan_start = 4'640'000;  // 290 s: nothing before is examined.
    static constexpr std::size_t default_maximum = 5'120'000;     // 320 s: no segment is longer.

    SegmentAccumulator();

    // The segments that these samples complete, in order; usually none.
    std::vector<Samples> push(std::span<const std::int16_t> samples);
    // The buffered rest as the take's last segment; none when nothing is buffered.
    std::optional<Samples> flush_remainder();
    // Segments cut so far, a flushed remainder included.
    std::uint64_t segments() const { return segments_; }
    // The cut inside the current window: the centre of its quietest frame, the one nearest the middle among equals.
    std::size_t quietest_frame_centre() const;

private:
    void examine(std::vector<Samples>& completed);
    void cut(std::size_t at, std::vector<Samples>& completed);
    void reset_scan();

    std::optional<std::size_t> remembered_cut_;
    Samples buffer_;
    std::deque<double> window_;
    std::size_t scan_start_ = default_scan_start;
    std::size_t maximum_ = default_maximum;
    std::uint64_t segments_ = 0;
    std::size_t scan_position_ = default_scan_start;
    std::size_t quiet_run_ = 0;
    double window_sum_ = 0.0;
    double best_sum_ = std::numeric_limits<double>::infinity();
};

}  // namespace quorvel::segments
