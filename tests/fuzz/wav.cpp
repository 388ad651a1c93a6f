// A WAV file from the vault, a test sample or the server, and raw PCM from the microphone's segments.
#include "core/audio/wav.hpp"
#include "core/audio/segments.hpp"
#include "split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    auto bytes = fuzzing::as_text(data, size);
    if (auto view = wav::parse(bytes)) {
        float sum = 0;
        for (std::size_t frame = 0; frame < view->frames(); ++frame) sum += view->mono(frame);
        (void)sum;
    }
    if (auto decoded = wav::decode_wav(bytes)) (void)wav::resample(decoded->samples, decoded->rate, 16000);
    (void)wav::split_wav(bytes, 180);  // As the transcriber cuts a take, whatever rate its header claims.
    (void)segments::pcm16_samples(bytes);
    return 0;
}
