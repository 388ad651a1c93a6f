#include "core/audio/resampler.hpp"

#include <algorithm>

namespace quorvel::wav {

Resampler::Resampler(std::uint32_t from, std::uint32_t to) : from_(from), to_(to) {}

void Resampler::push(std::span<const float> samples, std::vector<float>& out) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    received_ += samples.size();
    emit(out, false);
}

void Resampler::finish(std::vector<float>& out) { emit(out, true); }

void Resampler::emit(std::vector<float>& out, bool ended) {
    if (from_ == to_) {
        out.insert(out.end(), pending_.begin(), pending_.end());
        base_ = received_;
        pending_.clear();
        return;
    }
    while (from_ > to_ ? emit_down(out) : emit_up(out, ended)) ++next_;
    // Only the input from the next output's first sample on is still needed.
    auto keep_from = std::min(next_ * from_ / to_, received_);
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(keep_from - base_));
    base_ = keep_from;
}

// The mean of the input samples that output `next_` spans: [next * r, (next + 1) * r), at least one.
bool Resampler::emit_down(std::vector<float>& out) {
    if (next_ >= received_ * to_ / from_) return false;  // Output i exists once (i + 1) * r <= input length.
    auto first = next_ * from_ / to_;
    auto end = std::max((next_ + 1) * from_ / to_, first + 1);
    float sum = 0.0f;
    for (auto i = first; i < end; ++i) sum += at(i);
    out.push_back(sum / float(end - first));
    return true;
}

// Linear interpolation between the two input samples around output `next_`.
bool Resampler::emit_up(std::vector<float>& out, bool ended) {
    auto k = next_ * from_ / to_;
    if (ended ? next_ >= received_ * to_ / from_ : k + 1 >= received_) return false;
    auto k1 = k + 1 < received_ ? k + 1 : k;
    auto t = float(double(next_ * from_ % to_) / double(to_));
    out.push_back(t * at(k1) + (1.0f - t) * at(k));
    return true;
}

}  // namespace quorvel::wav
