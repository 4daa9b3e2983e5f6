/*
 * Turns interleaved float audio into mono samples by feeding each buffer to a resampler that is
 * kept between calls. A change of input rate or channel count drains the old resampler into the
 * same output before a new one is built, so the samples stay in order. Conversion and draining
 * share one routine that appends to the caller's bytes.
 */
#include "native_dictation/audio_converter.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace quendle::qn {

AudioConverter::AudioConverter(std::int32_t rate, AVSampleFormat format)
    : rate_(rate), format_(format) {
    quiet_ffmpeg();
}

bool AudioConverter::convert(const DeviceAudio& audio, std::vector<std::uint8_t>& out) {
    // Whole frames only: 960 values in 2 channels are 480 frames, while 961 are refused.
    if (audio.sample_rate <= 0 || audio.channels <= 0 ||
        audio.samples.size() % static_cast<std::size_t>(audio.channels) != 0)
        return false;
    if (!swr_ || audio.sample_rate != in_rate_ || audio.channels != in_channels_) {
        if (swr_ && !flush(out)) return false;
        AVChannelLayout in_layout{};
        av_channel_layout_default(&in_layout, audio.channels);
        AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_MONO;
        SwrContext* swr = nullptr;
        const int set = swr_alloc_set_opts2(&swr, &out_layout, format_, rate_, &in_layout,
                                            AV_SAMPLE_FMT_FLT, audio.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        // swr_ takes ownership before the checks; a failure then leaves it empty, so the next call
        // builds afresh.
        swr_.reset(swr);
        if (set < 0 || swr_init(swr) < 0) {
            swr_.reset();
            return false;
        }
        in_rate_ = audio.sample_rate;
        in_channels_ = audio.channels;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(audio.samples.data());
    const std::uint8_t* planes[1] = {data};
    return run(planes,
               static_cast<int>(audio.samples.size() / static_cast<std::size_t>(audio.channels)),
               out);
}

bool AudioConverter::flush(std::vector<std::uint8_t>& out) {
    if (!swr_) return true;
    // Null input with 0 frames tells swr_convert to drain what it has buffered.
    return run(nullptr, 0, out);
}

bool AudioConverter::run(const std::uint8_t* const* in, int frames,
                         std::vector<std::uint8_t>& out) {
    // This is an upper bound, so the buffer is trimmed afterwards: with 2-byte samples, room for
    // 200 grows it by 400 bytes, and 160 made leave 320.
    const int room = swr_get_out_samples(swr_.get(), frames);
    if (room < 0) return false;
    if (room == 0) return true;
    const int bytes_per_sample = av_get_bytes_per_sample(format_);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(room) * static_cast<std::size_t>(bytes_per_sample));
    std::uint8_t* planes[1] = {out.data() + at};
    const int made =
        swr_convert(swr_.get(), planes, room, const_cast<const std::uint8_t**>(in), frames);
    if (made < 0) {
        // Drops the unused room, leaving the caller's earlier bytes as they were.
        out.resize(at);
        return false;
    }
    out.resize(at + static_cast<std::size_t>(made) * static_cast<std::size_t>(bytes_per_sample));
    return true;
}

}  // namespace quendle::qn
