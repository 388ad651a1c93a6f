/*
 * Gathers samples in one buffer and hands out a finished segment whenever a cut is made. push
 * fills the buffer up to the maximum and lets examine measure the new whole frames, which either
 * cuts at a pause or remembers the quietest window so far; at the maximum, push cuts at that
 * remembered place. The samples after a cut open the next segment, so none is lost or repeated.
 * After the last push, flush_remainder gives what is left.
 */
#include "core/audio/segment_accumulator.hpp"

#include <algorithm>
#include <utility>

namespace quorvel::segments {

namespace {

double mean_square(std::span<const std::int16_t> samples) {
    double sum = 0.0;
    for (auto sample : samples) sum += double(sample) * double(sample);
    return sum / double(samples.size());
}

std::size_t distance_to_middle(std::size_t position) {
    // 15 / 2 gives 7, the middle of the indexes 0 to 14.
    constexpr std::size_t middle = SegmentAccumulator::window_frames / 2;
    return position > middle ? position - middle : middle - position;
}

}  // namespace

SegmentAccumulator::SegmentAccumulator() { buffer_.reserve(maximum_); }

std::vector<Samples> SegmentAccumulator::push(std::span<const std::int16_t> samples) {
    std::vector<Samples> completed;
    while (!samples.empty()) {
        // At least 1, since the buffer is below the maximum at each turn; a long input can thus
        // complete several segments.
        auto fits = std::min(maximum_ - buffer_.size(), samples.size());
        buffer_.insert(buffer_.end(), samples.begin(), samples.begin() + std::ptrdiff_t(fits));
        samples = samples.subspan(fits);
        examine(completed);
        if (buffer_.size() >= maximum_) {
            auto at = remembered_cut_.value_or(0);
            cut(at != 0 ? at : maximum_, completed);
        }
    }
    return completed;
}

// Examines every whole frame after the scan position, cutting at once after a long enough pause.
void SegmentAccumulator::examine(std::vector<Samples>& completed) {
    while (scan_position_ + frame <= buffer_.size()) {
        double energy = mean_square(std::span(buffer_).subspan(scan_position_, frame));
        scan_position_ += frame;
        window_.push_back(energy);
        window_sum_ += energy;
        if (window_.size() > window_frames) {
            window_sum_ -= window_.front();
            window_.pop_front();
        }
        quiet_run_ = energy < quiet_level ? quiet_run_ + 1 : 0;
        if (quiet_run_ >= quiet_run_frames) {
            cut(quietest_frame_centre(), completed);  // Resets the scan: the loop goes on in the new buffer.
        } else if (window_.size() == window_frames && window_sum_ < best_sum_) {
            // Only a strictly lower sum gets here, so the earliest of equal windows wins.
            best_sum_ = window_sum_;
            remembered_cut_ = quietest_frame_centre();
        }
    }
}

void SegmentAccumulator::cut(std::size_t at, std::vector<Samples>& completed) {
    Samples rest;
    // The old buffer leaves with its capacity, so the new one reserves its own.
    rest.reserve(maximum_);
    rest.assign(buffer_.begin() + std::ptrdiff_t(at), buffer_.end());
    buffer_.resize(at);
    completed.push_back(std::move(buffer_));
    buffer_ = std::move(rest);
    ++segments_;
    reset_scan();
}

void SegmentAccumulator::reset_scan() {
    scan_position_ = scan_start_;
    quiet_run_ = 0;
    window_.clear();
    window_sum_ = 0.0;
    best_sum_ = std::numeric_limits<double>::infinity();
    remembered_cut_.reset();
}

std::size_t SegmentAccumulator::quietest_frame_centre() const {
    std::size_t n = window_.size();
    std::size_t chosen = 0;
    for (std::size_t i = 1; i < n; ++i) {
        bool lower = window_[i] < window_[chosen];
        bool nearer_tie = window_[i] == window_[chosen] && distance_to_middle(i) < distance_to_middle(chosen);
        if (lower || nearer_tie) chosen = i;
    }
    // With 15 equal frames scanned up to 4,644,800, index 7 is chosen: 4,644,800 - 8 * 320 + 160 =
    // 4,642,400.
    return scan_position_ - (n - chosen) * frame + frame / 2;
}

std::optional<Samples> SegmentAccumulator::flush_remainder() {
    if (buffer_.empty()) return std::nullopt;
    ++segments_;
    // The scan starts afresh, but the segment count runs on.
    reset_scan();
    return std::exchange(buffer_, Samples{});
}

}  // namespace quorvel::segments
