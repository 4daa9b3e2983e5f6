// M4A: libavcodec's AAC encoder into libavformat's "ipod" muxer, on custom
// I/O over the descriptor the recorder opened, so FFmpeg never opens a path.
// The muxer's buffer is pushed out after each device buffer: a write error
// shows up while recording, not only at the end.
#include <cstring>

#include "native_dictation/audio_converter.h"
#include "native_dictation/audio_file_writer.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace quendle::qn {
namespace {

constexpr int kIoBufferBytes = 32 * 1024;
constexpr std::int64_t kBitRate = 64000;

// Frees the muxer and its streams but not its pb, which io_ owns.
struct OutputFree {
    void operator()(AVFormatContext* f) const { avformat_free_context(f); }
};
struct IoFree {
    void operator()(AVIOContext* io) const {
        // The context may have replaced the buffer it was given.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

// Device audio is converted to float samples, gathered in pending_, cut into encoder frames and
// muxed through write_packet and seek. begin must succeed before append, and finish comes last,
// because it drains the encoder for good.
class M4aWriter final : public AudioFileWriter {
  public:
    M4aWriter(RecordingFileDriver& files, int fd)
        : files_(files), fd_(fd), converter_(kM4aRate, AV_SAMPLE_FMT_FLT) {}

    Result<void, std::string> begin() override {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        if (!buffer) return make_err(std::string("out of memory"));
        // The context keeps `this` as its opaque pointer, so the writer must stay at one address;
        // make_m4a_writer puts it on the heap. The null callback is the read side: this I/O only
        // writes.
        AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr,
                                             &M4aWriter::write_packet, &M4aWriter::seek);
        if (!io) {
            // Until a context exists nothing else owns the buffer; afterwards IoFree releases
            // both.
            av_free(buffer);
            return make_err(std::string("out of memory"));
        }
        io_.reset(io);
        AVFormatContext* oc = nullptr;
        if (int e = avformat_alloc_output_context2(&oc, nullptr, "ipod", nullptr); e < 0)
            return failed("no M4A muxer", e);
        output_.reset(oc);
        oc->pb = io;
        oc->flags |= AVFMT_FLAG_CUSTOM_IO;

        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) return make_err(std::string("no AAC encoder"));
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) return make_err(std::string("out of memory"));
        AVCodecContext* enc = encoder_.get();
        // Planar float, while the converter is set to interleaved. With one channel the two
        // layouts are the same bytes, so send_frame can copy straight into the first plane.
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc->sample_rate = kM4aRate;
        enc->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        enc->bit_rate = kBitRate;
        // One tick is one sample, which lets next_pts_ simply count samples.
        enc->time_base = AVRational{1, kM4aRate};
        // Must be set before the encoder opens: it then puts its configuration in the extradata,
        // which the stream parameters copy below, instead of in the packets.
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int e = avcodec_open2(enc, codec, nullptr); e < 0)
            return failed("could not open the AAC encoder", e);
        stream_ = avformat_new_stream(oc, nullptr);
        if (!stream_) return make_err(std::string("out of memory"));
        if (int e = avcodec_parameters_from_context(stream_->codecpar, enc); e < 0)
            return failed("could not describe the stream", e);
        // Only a request: writing the header may choose another time base, so packets are rescaled
        // later.
        stream_->time_base = enc->time_base;
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) return make_err(std::string("out of memory"));
        if (int e = avformat_write_header(oc, nullptr); e < 0)
            return failed("could not write the M4A header", e);
        return push_out();
    }

    Result<void, std::string> append(const DeviceAudio& audio) override {
        if (!convert(
                [&](std::vector<std::uint8_t>& out) { return converter_.convert(audio, out); }))
            return make_err(std::string("could not convert the device audio"));
        if (auto encoded = encode_full_frames(); !encoded) return encoded;
        return push_out();
    }

    Result<void, std::string> finish() override {
        if (!convert([&](std::vector<std::uint8_t>& out) { return converter_.flush(out); }))
            return make_err(std::string("could not convert the device audio"));
        // The order matters: the converter's tail first, then whole frames, the short rest, the
        // encoder's own delayed packets and last the trailer, which needs every packet written.
        if (auto encoded = encode_full_frames(); !encoded) return encoded;
        // The encoder takes a shorter last frame.
        if (!pending_.empty()) {
            if (auto sent = send_frame(static_cast<int>(pending_.size())); !sent) return sent;
        }
        if (auto drained = send_to_encoder(nullptr); !drained) return drained;
        if (int e = av_write_trailer(output_.get()); e < 0)
            return failed("could not complete the M4A file", e);
        return push_out();
    }

  private:
    static int write_packet(void* opaque, std::uint8_t* data, int size) {
        auto* self = static_cast<M4aWriter*>(opaque);
        const bool ok = self->files_.write(
            self->fd_, std::span<const std::uint8_t>(data, static_cast<std::size_t>(size)));
        // All or nothing: a failed write becomes an I/O error that the context remembers and
        // push_out reports.
        return ok ? size : AVERROR(EIO);
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<M4aWriter*>(opaque);
        // This flag asks for the file size instead of a move, which is not offered here.
        if (whence & AVSEEK_SIZE) return AVERROR(ENOSYS);
        // AVSEEK_FORCE is only a hint to FFmpeg, so it is removed before the driver sees the plain
        // whence value.
        const std::int64_t at = self->files_.seek(self->fd_, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(EIO) : at;
    }

    static Err<std::string> failed(const char* what, int error) {
        return make_err(std::string(what) + ": " + ffmpeg_error_text(error));
    }

    template <class Run>
    bool convert(Run run) {
        // bytes_ is scratch space kept between calls to reuse its memory; only pending_ carries
        // audio from one call to the next.
        bytes_.clear();
        if (!run(bytes_)) return false;
        const std::size_t at = pending_.size();
        // Bytes become floats: 4096 bytes add 1024 samples behind those already waiting.
        pending_.resize(at + bytes_.size() / sizeof(float));
        std::memcpy(pending_.data() + at, bytes_.data(), bytes_.size());
        return true;
    }

    Result<void, std::string> encode_full_frames() {
        // Set by the encoder when it opened. With a frame size of 1024 and 2500 samples waiting,
        // two frames go out, from 0 and 1024, and 452 samples stay for the next call.
        const int frame_size = encoder_->frame_size;
        std::size_t used = 0;
        while (pending_.size() - used >= static_cast<std::size_t>(frame_size)) {
            if (auto sent = send_frame(frame_size, used); !sent) return sent;
            used += static_cast<std::size_t>(frame_size);
        }
        // Erased once after the loop, so the remainder is moved a single time.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
        return {};
    }

    Result<void, std::string> send_frame(int samples, std::size_t from = 0) {
        AVFrame* frame = frame_.get();
        // The encoder may still hold a reference to the last frame's data, so each frame gets a
        // new buffer. Unref also clears the fields, which must be set again before the buffer is
        // allocated.
        av_frame_unref(frame);
        frame->nb_samples = samples;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kM4aRate;
        frame->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        if (int e = av_frame_get_buffer(frame, 0); e < 0) return failed("out of memory", e);
        std::memcpy(frame->data[0], pending_.data() + from,
                    static_cast<std::size_t>(samples) * sizeof(float));
        frame->pts = next_pts_;
        next_pts_ += samples;
        return send_to_encoder(frame);
    }

    // Sends a frame (null: the end) and muxes every packet the encoder gives back.
    Result<void, std::string> send_to_encoder(const AVFrame* frame) {
        if (int e = avcodec_send_frame(encoder_.get(), frame); e < 0)
            return failed("the AAC encoder refused audio", e);
        for (;;) {
            const int e = avcodec_receive_packet(encoder_.get(), packet_.get());
            // Neither is a failure: the encoder wants more input, or it has been drained. One
            // frame may yield no packet at all.
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return {};
            if (e < 0) return failed("the AAC encoder failed", e);
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            // Takes over the packet's data and leaves the packet blank, so it can be reused
            // without an unref.
            if (int w = av_interleaved_write_frame(output_.get(), packet_.get()); w < 0)
                return failed("could not write audio", w);
        }
    }

    Result<void, std::string> push_out() {
        avio_flush(io_.get());
        // avio_flush returns nothing; a failed write shows only in the context's error field.
        if (io_->error < 0) return failed("could not write the file", io_->error);
        return {};
    }

    RecordingFileDriver& files_;
    // Borrowed: the writer never closes it.
    int fd_;
    AudioConverter converter_;
    // Declared before output_ so that it is destroyed after it, as the muxer points at this
    // context.
    std::unique_ptr<AVIOContext, IoFree> io_;
    std::unique_ptr<AVFormatContext, OutputFree> output_;
    CodecContextPtr encoder_;
    // Owned by output_.
    AVStream* stream_ = nullptr;
    FramePtr frame_;
    PacketPtr packet_;
    std::vector<std::uint8_t> bytes_;
    std::vector<float> pending_;
    std::int64_t next_pts_ = 0;
};

}  // namespace

std::unique_ptr<AudioFileWriter> make_m4a_writer(RecordingFileDriver& files, int fd) {
    return std::make_unique<M4aWriter>(files, fd);
}

}  // namespace quendle::qn
