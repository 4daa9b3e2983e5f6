// The native dictation's start, on the simulated microphone, whose first
// buffer comes as capture starts and the next ones every 10 ms of virtual time:
//   recorder start → first audio   qn_native_recorder_start until the first
//                                  audio is written: WAV its first samples,
//                                  M4A its first AAC packet to the muxer
//   floor                          the same file opened and written directly:
//                                  WAV the header and one converted buffer;
//                                  M4A the muxer and encoder set up alike,
//                                  the header, and encoding to the first packet
// Medians of 51 alternating runs, same folder and same device buffer.
// Targets: the recorder at most 2 times the floor for WAV, 1.5 for M4A.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "macos/native_recording.h"
#include "native_dictation/audio_file_writer.h"
#include "native_dictation/ffmpeg.h"
#include "quendle/native/qn_native_dictation.h"
#include "sim/platform.h"
#include "timing.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

using namespace quendle;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 51;
constexpr int kDeviceRate = 48000;
constexpr int kBufferFrames = 480;

struct World {
    World() {
        platform.play_tones(440, {-20});
        auto folder_made = macos::create_native_recording_directory();
        folder = folder_made ? folder_made.value() : "/tmp";
        for (int i = 0; i < kBufferFrames; ++i)
            buffer.push_back(
                static_cast<float>(0.1414 * std::sin(2 * M_PI * 440 * i / kDeviceRate)));
        qn::quiet_ffmpeg();
    }
    std::string next_path(const char* extension) {
        return folder + "/bench-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + "." +
               extension;
    }

    VirtualClock clock;
    sim::Platform platform{clock, clock};
    sim::ScopedPlatform installed{platform};
    std::string folder;
    std::vector<float> buffer;
    int n = 0;
};

World* world;

double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The recorder, until its file holds audio; the file's first write is its header.
double recorder_first_audio(bool wav) {
    const std::string path = world->next_path(wav ? "wav" : "m4a");
    const std::size_t writes = world->platform.call_count("file.write");
    char name[256] = {}, error[512] = {};
    const auto start = Clock::now();
    if (qn_native_recorder_start(path.c_str(), nullptr, 1, wav, name, sizeof name, error,
                                 sizeof error) != 0) {
        std::fprintf(stderr, "session_bench: the recorder did not start: %s\n", error);
        std::exit(1);
    }
    while (world->platform.call_count("file.write") < writes + 2) world->clock.advance(Millis(10));
    const double spent = micros_since(start);
    (void)qn_native_recorder_stop();
    ::unlink(path.c_str());
    return spent;
}

// One synchronous hop to the capture queue and back, which every recorder
// call takes: the level read with no recording does nothing else.
double queue_round_trip() {
    const auto start = Clock::now();
    (void)qn_native_recorder_level();
    return micros_since(start);
}

int create_file(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

SwrContext* resampler(int rate, AVSampleFormat format) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* swr = nullptr;
    swr_alloc_set_opts2(&swr, &mono, format, rate, &mono, AV_SAMPLE_FMT_FLT, kDeviceRate, 0,
                        nullptr);
    swr_init(swr);
    return swr;
}

double wav_floor() {
    const std::string path = world->next_path("wav");
    const auto start = Clock::now();
    UniqueFd fd(create_file(path));
    const std::string header =
        qn::canonical_wav_header(16000, qn::kWavUnknownSize, qn::kWavUnknownSize);
    write_all(fd.get(), header);
    qn::ResamplerPtr swr(resampler(16000, AV_SAMPLE_FMT_S16));
    std::vector<std::int16_t> out(kBufferFrames);
    auto* planes = reinterpret_cast<std::uint8_t*>(out.data());
    const auto* in = reinterpret_cast<const std::uint8_t*>(world->buffer.data());
    const int made = swr_convert(swr.get(), &planes, kBufferFrames, &in, kBufferFrames);
    write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(out.data()),
                                         static_cast<std::size_t>(made) * 2));
    const double spent = micros_since(start);
    fd.close();
    ::unlink(path.c_str());
    return spent;
}

int write_to_fd(void* opaque, std::uint8_t* data, int size) {
    return write_all(*static_cast<int*>(opaque),
                     std::string_view(reinterpret_cast<const char*>(data),
                                      static_cast<std::size_t>(size)))
               ? size
               : AVERROR(EIO);
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
    if (whence & AVSEEK_SIZE) return AVERROR(ENOSYS);
    return ::lseek(*static_cast<int*>(opaque), offset, whence & ~AVSEEK_FORCE);
}

double m4a_floor() {
    const std::string path = world->next_path("m4a");
    const auto start = Clock::now();
    int fd = create_file(path);
    constexpr int kIoBytes = 32 * 1024;
    AVIOContext* io = avio_alloc_context(static_cast<unsigned char*>(av_malloc(kIoBytes)), kIoBytes,
                                         1, &fd, nullptr, write_to_fd, seek_fd);
    AVFormatContext* oc = nullptr;
    avformat_alloc_output_context2(&oc, nullptr, "ipod", nullptr);
    oc->pb = io;
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    qn::CodecContextPtr enc(avcodec_alloc_context3(codec));
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = 44100;
    enc->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    enc->bit_rate = 64000;
    enc->time_base = AVRational{1, 44100};
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    avcodec_open2(enc.get(), codec, nullptr);
    AVStream* stream = avformat_new_stream(oc, nullptr);
    avcodec_parameters_from_context(stream->codecpar, enc.get());
    stream->time_base = enc->time_base;
    if (avformat_write_header(oc, nullptr) < 0) {
        std::fprintf(stderr, "session_bench: the floor's M4A header was refused\n");
        std::exit(1);
    }
    avio_flush(io);
    qn::ResamplerPtr swr(resampler(44100, AV_SAMPLE_FMT_FLT));
    qn::FramePtr frame(av_frame_alloc());
    qn::PacketPtr packet(av_packet_alloc());
    std::vector<float> pending;
    std::int64_t pts = 0;
    bool muxed = false;
    while (!muxed) {
        std::vector<float> out(kBufferFrames);
        auto* planes = reinterpret_cast<std::uint8_t*>(out.data());
        const auto* in = reinterpret_cast<const std::uint8_t*>(world->buffer.data());
        const int made = swr_convert(swr.get(), &planes, kBufferFrames, &in, kBufferFrames);
        pending.insert(pending.end(), out.begin(), out.begin() + made);
        while (!muxed && pending.size() >= static_cast<std::size_t>(enc->frame_size)) {
            av_frame_unref(frame.get());
            frame->nb_samples = enc->frame_size;
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = 44100;
            frame->ch_layout = AV_CHANNEL_LAYOUT_MONO;
            av_frame_get_buffer(frame.get(), 0);
            std::copy_n(pending.begin(), enc->frame_size, reinterpret_cast<float*>(frame->data[0]));
            pending.erase(pending.begin(), pending.begin() + enc->frame_size);
            frame->pts = pts;
            pts += enc->frame_size;
            avcodec_send_frame(enc.get(), frame.get());
            if (avcodec_receive_packet(enc.get(), packet.get()) == 0) {
                av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
                av_interleaved_write_frame(oc, packet.get());
                avio_flush(io);
                muxed = true;
            }
        }
    }
    const double spent = micros_since(start);
    avformat_free_context(oc);
    av_freep(&io->buffer);
    avio_context_free(&io);
    ::close(fd);
    ::unlink(path.c_str());
    return spent;
}

}  // namespace

int main() {
    world = new World();
    std::vector<double> rec_wav, floor_wav, rec_m4a, floor_m4a, hop;
    // One of each first, unmeasured: threads, codec tables and the folder warm up.
    recorder_first_audio(true), wav_floor(), recorder_first_audio(false), m4a_floor();
    for (int i = 0; i < kRuns; ++i) {
        rec_wav.push_back(recorder_first_audio(true));
        floor_wav.push_back(wav_floor());
        rec_m4a.push_back(recorder_first_audio(false));
        floor_m4a.push_back(m4a_floor());
        hop.push_back(queue_round_trip());
    }
    const double rw = bench::median(rec_wav), fw = bench::median(floor_wav);
    const double rm = bench::median(rec_m4a), fm = bench::median(floor_m4a);
    std::printf("medians of %d alternating runs, folder %s:\n", kRuns, world->folder.c_str());
    std::printf("  WAV recorder start -> first samples  %9.1f us = %.2fx the floor (target <= 2)\n",
                rw, rw / fw);
    std::printf("  WAV floor: header, one buffer        %9.1f us\n", fw);
    std::printf(
        "  M4A recorder start -> first packet   %9.1f us = %.2fx the floor (target <= 1.5)\n", rm,
        rm / fm);
    std::printf("  M4A floor: set-up, header, packet    %9.1f us\n", fm);
    std::printf("  capture queue round trip alone       %9.1f us\n", bench::median(hop));
    std::fflush(nullptr);
    ::_exit(0);
}
