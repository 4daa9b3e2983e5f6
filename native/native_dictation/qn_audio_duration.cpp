// The length of a finished recording as its audio stream gives it: the
// container's duration after its edit list (so the encoder's priming does not
// count), or the decoded samples when the container states none.

#include <cstdint>

#include "native_dictation/ffmpeg.h"
#include "quendle/native/qn_native_dictation.h"

namespace quendle::qn {
namespace {

// Decoded samples of the stream; -1 when decoding fails.
std::int64_t decoded_samples(AVFormatContext& input, int stream, const AVCodec& codec) {
    CodecContextPtr decoder(avcodec_alloc_context3(&codec));
    if (!decoder ||
        avcodec_parameters_to_context(decoder.get(), input.streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), &codec, nullptr) < 0)
        return -1;
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) return -1;
    std::int64_t samples = 0;
    const auto drain = [&]() -> bool {
        for (;;) {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            samples += frame->nb_samples;
            av_frame_unref(frame.get());
        }
    };
    for (;;) {
        const int read = av_read_frame(&input, packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) return -1;
        const int sent =
            packet->stream_index == stream ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR_INVALIDDATA) return -1;
        if (!drain()) return -1;
    }
    avcodec_send_packet(decoder.get(), nullptr);
    return drain() ? samples : -1;
}

}  // namespace
}  // namespace quendle::qn

extern "C" int64_t qn_audio_file_duration_ms(const char* path) {
    using namespace quendle::qn;
    if (!path) return -1;
    quiet_ffmpeg();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    // "file:" keeps a colon in the path from naming another protocol.
    const std::string url = std::string("file:") + path;
    const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return -1;
    InputFormatPtr input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return -1;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return -1;
    const AVStream& audio = *raw->streams[stream];
    const int rate = audio.codecpar->sample_rate;
    if (rate <= 0) return -1;
    std::int64_t samples = -1;
    if (audio.duration != AV_NOPTS_VALUE && audio.duration >= 0)
        samples = av_rescale_q(audio.duration, audio.time_base, AVRational{1, rate});
    else
        samples = decoded_samples(*raw, stream, *codec);
    if (samples < 0) return -1;
    return static_cast<int64_t>(static_cast<double>(samples) / rate * 1000.0);
}
