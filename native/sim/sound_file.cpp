/*
 * Decodes the audio of a local file into float samples at kDeviceRate. run() opens the file, picks
 * one audio stream and feeds its packets to the decoder; drain() takes out the frames that are
 * ready. Each frame passes through convert() into bytes_ and then through keep() into samples_. At
 * the end the decoder is flushed before the converter, so that the last frames still reach it.
 * Every failure comes back as a message that starts with the path.
 */
#include "sim/sound_file.h"

#include <cstring>

#include "native_dictation/audio_converter.h"
#include "native_dictation/ffmpeg.h"

namespace quendle::sim {
namespace {

using namespace qn;

// Good for a single run(), which moves the samples out; decode_sound_file() makes a new one for
// each call.
class Decoder {
  public:
    explicit Decoder(std::string path) : path_(std::move(path)) {}

    Result<std::vector<float>, std::string> run() {
        AVDictionary* options = nullptr;
        // Limits FFmpeg to local files, including for anything that the opened file itself refers
        // to.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        AVFormatContext* raw = nullptr;
        // "file:" keeps a colon in the path from naming another protocol.
        const std::string url = "file:" + path_;
        // On failure FFmpeg frees the context itself, so input_ takes ownership only after
        // success. The options are freed either way, because the call leaves unused entries in
        // them.
        const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (opened < 0) return refuse("cannot be opened: " + ffmpeg_error_text(opened));
        input_.reset(raw);
        if (avformat_find_stream_info(raw, nullptr) < 0) return refuse("cannot be decoded");
        // A long file is refused before it is decoded; one whose length is
        // not known stops at the limit.
        if (raw->duration != AV_NOPTS_VALUE &&
            raw->duration > static_cast<std::int64_t>(kMaxSoundSeconds) * AV_TIME_BASE)
            return refuse("lasts over 10 minutes");
        const AVCodec* codec = nullptr;
        // Also fills in the decoder that matches the chosen stream.
        stream_ = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec) return refuse("has no audio");
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_ ||
            avcodec_parameters_to_context(decoder_.get(), raw->streams[stream_]->codecpar) < 0 ||
            avcodec_open2(decoder_.get(), codec, nullptr) < 0)
            return refuse("cannot be decoded");
        PacketPtr packet(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet || !frame_) return refuse("cannot be decoded: out of memory");
        for (;;) {
            const int read = av_read_frame(raw, packet.get());
            if (read == AVERROR_EOF) break;
            if (read < 0) return refuse("cannot be decoded: " + ffmpeg_error_text(read));
            const bool ours = packet->stream_index == stream_;
            const int sent = ours ? avcodec_send_packet(decoder_.get(), packet.get()) : 0;
            // Released before the result is checked, so the packet is empty for the next read on
            // every path.
            av_packet_unref(packet.get());
            // A damaged packet is skipped and decoding goes on with the next one; other errors end
            // the run.
            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                return refuse("cannot be decoded: " + ffmpeg_error_text(sent));
            // Emptying the decoder after every packet leaves it ready to accept the next one.
            // After a packet of another stream there is simply nothing to take.
            if (auto drained = drain(); !drained) return make_err(drained.error());
        }
        // A null packet tells the decoder that the input has ended, so the next drain() gets the
        // frames it was still holding back.
        avcodec_send_packet(decoder_.get(), nullptr);
        if (auto drained = drain(); !drained) return make_err(drained.error());
        // The converter may hold a tail of its own, which needs one more keep() to reach samples_.
        if (!converter_.flush(bytes_)) return refuse("cannot be decoded");
        if (auto kept = keep(); !kept) return make_err(kept.error());
        if (samples_.empty()) return refuse("has no audio");
        return std::move(samples_);
    }

  private:
    Err<std::string> refuse(const std::string& why) { return make_err(path_ + " " + why); }

    Result<void, std::string> drain() {
        for (;;) {
            const int got = avcodec_receive_frame(decoder_.get(), frame_.get());
            // EAGAIN means the decoder wants another packet; end of file means it has been flushed
            // completely. Both are normal ends.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
            if (got < 0) return refuse("cannot be decoded: " + ffmpeg_error_text(got));
            if (auto converted = convert(*frame_); !converted) return converted;
            av_frame_unref(frame_.get());
            if (auto kept = keep(); !kept) return kept;
        }
    }

    // Any decoded layout to interleaved float, which the converter takes.
    Result<void, std::string> convert(const AVFrame& frame) {
        const int channels = frame.ch_layout.nb_channels;
        if (channels <= 0 || frame.sample_rate <= 0) return refuse("cannot be decoded");
        // The resampler is built for the first frame and again when the channel count or sample
        // format changes. A new sample rate alone needs no rebuild: input and output rates are
        // equal here, so only the format changes, and converter_ receives each frame's own rate.
        if (!to_float_ || channels != float_channels_ || frame.format != float_format_) {
            SwrContext* swr = nullptr;
            // FFmpeg 5 takes the layouts as non-const.
            AVChannelLayout layout{};
            if (av_channel_layout_copy(&layout, &frame.ch_layout) < 0)
                return refuse("cannot be decoded");
            const int made = swr_alloc_set_opts2(
                &swr, &layout, AV_SAMPLE_FMT_FLT, frame.sample_rate, &layout,
                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            if (made < 0 || swr_init(swr) < 0) {
                swr_free(&swr);
                return refuse("cannot be decoded");
            }
            to_float_.reset(swr);
            float_channels_ = channels;
            float_format_ = frame.format;
        }
        // nb_samples counts per channel: a stereo frame of 1024 needs room for 2048 floats.
        interleaved_.resize(static_cast<std::size_t>(frame.nb_samples) *
                            static_cast<std::size_t>(channels));
        auto* out = reinterpret_cast<std::uint8_t*>(interleaved_.data());
        const int made =
            swr_convert(to_float_.get(), &out, frame.nb_samples,
                        const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
        if (made < 0) return refuse("cannot be decoded");
        // The view covers only what swr_convert() produced and points into interleaved_, which the
        // next frame overwrites.
        const DeviceAudio audio{
            frame.sample_rate, channels,
            std::span<const float>(interleaved_.data(), static_cast<std::size_t>(made) *
                                                            static_cast<std::size_t>(channels))};
        if (!converter_.convert(audio, bytes_)) return refuse("cannot be decoded");
        return {};
    }

    // Moves whole floats only and leaves a partial one for the next call: of 4098 bytes, 4096
    // become 1024 samples and 2 stay in bytes_.
    Result<void, std::string> keep() {
        const std::size_t n = bytes_.size() / sizeof(float);
        const std::size_t at = samples_.size();
        samples_.resize(at + n);
        std::memcpy(samples_.data() + at, bytes_.data(), n * sizeof(float));
        bytes_.erase(bytes_.begin(),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(n * sizeof(float)));
        // Checked after every frame, so a file with an unknown or understated duration is stopped
        // soon after it passes the limit.
        if (samples_.size() > static_cast<std::size_t>(kMaxSoundSeconds) * kDeviceRate)
            return refuse("lasts over 10 minutes");
        return {};
    }

    std::string path_;
    InputFormatPtr input_;
    int stream_ = -1;
    CodecContextPtr decoder_;
    FramePtr frame_;
    ResamplerPtr to_float_;
    int float_channels_ = 0;
    int float_format_ = -1;
    std::vector<float> interleaved_;
    // One converter serves the whole file, so whatever it holds between frames carries over until
    // the flush.
    AudioConverter converter_{kDeviceRate, AV_SAMPLE_FMT_FLT};
    std::vector<std::uint8_t> bytes_;
    std::vector<float> samples_;
};

}  // namespace

Result<std::vector<float>, std::string> decode_sound_file(const std::string& path) {
    quiet_ffmpeg();
    return Decoder(path).run();
}

}  // namespace quendle::sim
