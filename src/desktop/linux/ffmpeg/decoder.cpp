// The FFmpeg module's decoder of audio files in memory.
#include "desktop/linux/ffmpeg/parts.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <memory>

namespace quorvel::desktop::linux::ffmpeg {

namespace {

// Longer audio than this is not test audio: decoding stops there rather than filling the memory.
constexpr std::size_t max_seconds = 4 * 3600;
constexpr int io_buffer_size = 64 * 1024;

// A read cursor over bytes that the caller keeps alive for the whole decoding; position stays
// between 0 and the size.
struct Memory {
    std::string_view bytes;
    std::int64_t position = 0;
};

// FFmpeg asks for up to a bufferful and takes the count returned. With 100 bytes left and 65536
// asked for, this copies 100; the next call reports the end with AVERROR_EOF, since a plain 0 is
// not an end of file to FFmpeg.
int read_memory(void* opaque, std::uint8_t* buffer, int size) {
    auto& memory = *static_cast<Memory*>(opaque);
    auto left = std::int64_t(memory.bytes.size()) - memory.position;
    if (left <= 0) return AVERROR_EOF;
    auto count = int(std::min<std::int64_t>(size, left));
    std::memcpy(buffer, memory.bytes.data() + memory.position, std::size_t(count));
    memory.position += count;
    return count;
}

// Demuxers need this for files whose index sits at the end, as in many ".m4a" files. A refused
// seek leaves the position alone; seeking exactly to the size is allowed, and the next read then
// reports the end.
std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
    auto& memory = *static_cast<Memory*>(opaque);
    auto size = std::int64_t(memory.bytes.size());
    // AVSEEK_FORCE is a flag that may be added to whence, so it is masked off before the
    // comparison. AVSEEK_SIZE only asks for the length and moves nothing.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: break;
        case SEEK_CUR: offset += memory.position; break;
        case SEEK_END: offset += size; break;
        default: return -1;
    }
    if (offset < 0 || offset > size) return -1;
    memory.position = offset;
    return offset;
}

struct FormatClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// FFmpeg may have replaced the buffer it was first given, so the current one is freed through the
// context. That comes first because avio_context_free leaves the buffer alone.
struct IoFree {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct SwrFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Decoding state of one file: demuxer over memory, decoder, and the converter to mono floats.
class Decoder {
public:
    explicit Decoder(std::string_view bytes) : memory_{bytes} {}

    // Damage midway ends the loop but keeps the samples already converted; only a file that yields
    // no sample at all gives none.
    std::optional<wav::Decoded> run() {
        if (!open()) return std::nullopt;
        std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
        while (av_read_frame(format_.get(), packet.get()) >= 0) {
            // Packets of other streams, such as cover art, count as fed and are skipped.
            bool ours = packet->stream_index == stream_;
            bool fed = !ours || avcodec_send_packet(codec_.get(), packet.get()) >= 0;
            av_packet_unref(packet.get());
            if (!fed || !receive_frames()) break;
        }
        // The null packet tells the decoder that the input is over, so that it hands out the
        // frames it held back. Only after those have been converted can the converter itself be
        // emptied.
        avcodec_send_packet(codec_.get(), nullptr);
        receive_frames();
        convert(nullptr, 0);
        if (out_.samples.empty()) return std::nullopt;
        return std::move(out_);
    }

private:
    bool open() {
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(io_buffer_size));
        io_.reset(avio_alloc_context(buffer, io_buffer_size, 0, &memory_, &read_memory, nullptr, &seek_memory));
        AVFormatContext* format = avformat_alloc_context();
        if (!io_ || !format) return false;
        format->pb = io_.get();
        // Tells FFmpeg that the I/O context is ours: closing the format leaves it alone, and io_
        // frees it once.
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) return false;  // Frees it on failure.
        // Ownership passes only after a successful open, otherwise the failure above would free
        // the context twice.
        format_.reset(format);
        if (avformat_find_stream_info(format, nullptr) < 0) return false;
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec) return false;
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_ || avcodec_parameters_to_context(codec_.get(), format->streams[stream_]->codecpar) < 0)
            return false;
        return avcodec_open2(codec_.get(), codec, nullptr) >= 0 && open_converter();
    }

    // Input and output rates are the same, so only the sample format and the channel count change:
    // a second of 48000 Hz stereo becomes 48000 mono floats.
    bool open_converter() {
        out_.rate = std::uint32_t(codec_->sample_rate);
        if (out_.rate == 0 || codec_->ch_layout.nb_channels <= 0) return false;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        SwrContext* swr = nullptr;
        if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, codec_->sample_rate, &codec_->ch_layout,
                                codec_->sample_fmt, codec_->sample_rate, 0, nullptr) < 0)
            return false;
        swr_.reset(swr);
        return swr_init(swr) >= 0;
    }

    // One packet may give no frame or several, so this reads until the decoder has none to give.
    // Wanting more input, the end and a decoding error all stop the loop with true; false comes
    // only from convert.
    bool receive_frames() {
        std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
        while (avcodec_receive_frame(codec_.get(), frame.get()) >= 0) {
            bool room = convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            av_frame_unref(frame.get());
            if (!room) return false;
        }
        return true;
    }

    // Appends the converted frame (or, with no input, what the converter still holds).
    bool convert(const std::uint8_t** input, int count) {
        // An upper bound on what this call can produce, counting samples the converter still
        // holds.
        int room = swr_get_out_samples(swr_.get(), count);
        if (room <= 0) return true;
        auto at = out_.samples.size();
        // The limit counts mono samples: at 48000 Hz, 14400 seconds make 691200000. A frame that
        // would pass it is dropped whole, and false ends the packet loop.
        if (at + std::size_t(room) > max_seconds * out_.rate) return false;
        out_.samples.resize(at + std::size_t(room));
        auto* output = reinterpret_cast<std::uint8_t*>(out_.samples.data() + at);
        int written = swr_convert(swr_.get(), &output, room, input, count);
        // Trims the space to what was written: starting at 1000 with room for 1056, 1024 written
        // samples leave 2024. An error counts as 0, so no filler stays behind.
        out_.samples.resize(at + std::size_t(std::max(written, 0)));
        return written >= 0;
    }

    // Members are destroyed in reverse order, which matters here: the format uses io_, and io_
    // holds the address of memory_, so each must go before what it points to.
    Memory memory_;
    std::unique_ptr<AVIOContext, IoFree> io_;
    std::unique_ptr<AVFormatContext, FormatClose> format_;
    std::unique_ptr<AVCodecContext, CodecFree> codec_;
    std::unique_ptr<SwrContext, SwrFree> swr_;
    int stream_ = -1;
    wav::Decoded out_;
};

}  // namespace

std::optional<wav::Decoded> decode_audio_file(std::string_view bytes) { return Decoder(bytes).run(); }

}  // namespace quorvel::desktop::linux::ffmpeg
