// The AAC ".m4a" writer of the FFmpeg module.
#include "desktop/linux/ffmpeg/parts.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quorvel::desktop::linux::ffmpeg {

namespace {

// "call : code", as the program logs it when compression fails.
std::string failed(std::string_view call, int code) { return std::string(call) + " : " + std::to_string(code); }

std::string error_text(int code) {
    // av_strerror writes a generic message even for a code it does not know, so its result needs
    // no check.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Creates the file owner-only before FFmpeg opens it, so that a recording is never readable by others.
bool create_private(const std::filesystem::path& path) {
    // The mode given to open counts only when the file is created; one that already exists keeps
    // its old mode, which is why fchmod sets 0600 again on the descriptor.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    ::close(fd);
    return true;
}

// The state of one file: the muxer, the encoder, and the samples short of one encoder frame.
class Encoder final : public AacEncoder {
public:
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Samples not encoded yet, from `encoded` on: a whole take written at once is encoded frame by frame and
    // forgotten once, not moved up after every frame.
    std::vector<float> pending;
    // Index into `pending`; back to 0 whenever `write` returns.
    std::size_t encoded = 0;
    // Timestamp of the next frame, counted in samples: with frames of 1024 it goes 0, 1024, 2048.
    std::int64_t next_pts = 0;

    // Also runs after an `open` that stopped halfway: FFmpeg's free functions accept null
    // pointers. The file is closed before the context that holds `pb` is freed, and `stream` goes
    // with that context.
    ~Encoder() override {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) avio_closep(&format->pb);
        avformat_free_context(format);
    }

    Result<void, std::string> open(const std::filesystem::path& path, std::uint32_t rate,
                                   std::optional<std::uint32_t> bit_rate);
    Result<void, std::string> write(std::span<const std::int16_t> samples) override;
    Result<void, std::string> finish() override;

private:
    // `count` may exceed neither the samples left after `encoded` nor, for a nonzero count, the
    // encoder's frame size.
    Result<void, std::string> encode(int count);
    Result<void, std::string> drain_packets();
};

Result<void, std::string> Encoder::open(const std::filesystem::path& path, std::uint32_t rate,
                                        std::optional<std::uint32_t> bit_rate) {
    if (int code = avformat_alloc_output_context2(&format, nullptr, "ipod", path.c_str()); code < 0)
        return fail(failed("avformat_alloc_output_context2", code));
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    stream = avformat_new_stream(format, nullptr);
    codec = aac ? avcodec_alloc_context3(aac) : nullptr;
    if (!codec || !stream) return fail(std::string("avcodec_find_encoder : encodeur AAC introuvable"));
    codec->sample_rate = int(rate);
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    // One tick per sample, so a pts is simply a sample count.
    codec->time_base = {1, int(rate)};
    if (bit_rate) codec->bit_rate = *bit_rate;
    // MP4-type containers keep the encoder's configuration in the file header instead of in the
    // packets; the flag has to be set before avcodec_open2 to have effect.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int code = avcodec_open2(codec, aac, nullptr); code < 0) return fail(failed("avcodec_open2", code));
    // Only after avcodec_open2 does the context hold the configuration data that the header needs.
    avcodec_parameters_from_context(stream->codecpar, codec);
    // Only a wish: avformat_write_header may choose another time base, so `drain_packets` rescales
    // each packet.
    stream->time_base = codec->time_base;
    // Must precede avio_open, which truncates an existing file but leaves its permissions alone.
    if (!create_private(path)) return fail("chemin invalide : " + path.string());
    if (int code = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE); code < 0)
        return fail(failed("avio_open", code));
    if (int code = avformat_write_header(format, nullptr); code < 0) return fail(failed("avformat_write_header", code));
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet) return fail(std::string("av_frame_alloc : mémoire insuffisante"));
    return {};
}

// Encodes the next `count` pending samples as one frame (count 0 flushes the encoder).
Result<void, std::string> Encoder::encode(int count) {
    if (count == 0) {
        // A null frame puts the encoder in draining mode: it gives out what it still holds and
        // takes no more frames.
        if (int code = avcodec_send_frame(codec, nullptr); code < 0) return fail(failed("avcodec_send_frame", code));
        return drain_packets();
    }
    // The encoder may still hold a reference to the previous buffer, so each frame gets a new one
    // instead of overwriting it.
    av_frame_unref(frame);
    frame->nb_samples = count;
    frame->format = codec->sample_fmt;
    frame->sample_rate = codec->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
    if (int code = av_frame_get_buffer(frame, 0); code < 0) return fail(failed("av_frame_get_buffer", code));
    // Planar format with a single channel: all samples are in plane 0.
    std::copy_n(pending.begin() + std::ptrdiff_t(encoded), count, reinterpret_cast<float*>(frame->data[0]));
    encoded += std::size_t(count);
    frame->pts = next_pts;
    next_pts += count;
    if (int code = avcodec_send_frame(codec, frame); code < 0) return fail(failed("avcodec_send_frame", code));
    return drain_packets();
}

Result<void, std::string> Encoder::drain_packets() {
    while (true) {
        int code = avcodec_receive_packet(codec, packet);
        // Both are normal ends: EAGAIN means the encoder wants more input, EOF that the flush is
        // complete.
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
        if (code < 0) return fail(failed("avcodec_receive_packet", code));
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes over the packet's data and leaves it blank, ready for the next receive.
        if (code = av_interleaved_write_frame(format, packet); code < 0)
            return fail(failed("av_interleaved_write_frame", code) + " (" + error_text(code) + ")");
    }
}

Result<void, std::string> Encoder::write(std::span<const std::int16_t> samples) {
    pending.reserve(pending.size() + samples.size());
    for (auto sample : samples) pending.push_back(float(sample) / 32768.0f);  // FFmpeg's own scale: exact.
    Result<void, std::string> written;
    while (written && pending.size() - encoded >= std::size_t(codec->frame_size)) written = encode(codec->frame_size);
    // With frames of 1024, 2500 pending samples give two frames; 2048 are dropped here and 452
    // wait for the next call. After a failure, the samples of the failed frame are dropped too.
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(encoded));
    encoded = 0;
    return written;
}

Result<void, std::string> Encoder::finish() {
    if (!pending.empty()) TRY(encode(int(pending.size())));  // A short last frame.
    TRY(encode(0));
    // The trailer holds the index without which players cannot read the file; it must come after
    // the last packets and before the close.
    if (int code = av_write_trailer(format); code < 0) return fail(failed("av_write_trailer", code));
    // Closing flushes buffered bytes, so a late write error shows up here. It also nulls `pb`, so
    // the destructor does not close again.
    if (int code = avio_closep(&format->pb); code < 0) return fail(failed("avio_closep", code));
    return {};
}

}  // namespace

Result<std::unique_ptr<AacEncoder>, std::string> open_aac_encoder(const std::filesystem::path& path, std::uint32_t rate,
                                                                  std::optional<std::uint32_t> bit_rate) {
    auto encoder = std::make_unique<Encoder>();
    TRY(encoder->open(path, rate, bit_rate));
    return encoder;
}

}  // namespace quorvel::desktop::linux::ffmpeg
