// The native dictation's start, on the simulated microphone, whose first
// buffer comes as capture starts and the next ones every 10 ms of virtual time:
//   recorder start → first audio   qn_native_recorder_start until the first
//                                  audio is written: WAV its first samples,
//                                  M4A its first AAC packet to the muxer
//   floor                          the same file opened and written directly:
//                                  WAV the header and one converted buffer;
//                                  M4A the muxer and encoder set up alike,
//                                  the header, and encoding to the first packet
//   start effect → first audio     the worker's start of a session (gate open,
//                                  website credentials from a stored session,
//                                  a focused field) until the first audio is
//                                  written; the stored-session read and the
//                                  target capture are timed apart and taken off
// Medians of 51 alternating runs, same folder and same device buffer.
// Targets: the recorder at most 2 times the floor for WAV, 1.5 for M4A; the
// start effect (less the session read and the capture) 5 and 2 times.
//
// Then one meter tick (a hop to the capture queue for the level, the payload,
// the emit to a headless shell) against a round trip to an idle thread plus
// emitting a fixed payload, in CPU time of the calling thread. Target 1.5.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/lifecycle.h"
#include "common/unique_fd.h"
#include "config/app_config.h"
#include "config/native_session.h"
#include "config/settings.h"
#include "dictation_state/auth_epoch.h"
#include "dictation_state/readiness_gate.h"
#include "macos/session/native_recording.h"
#include "macos/session/owner_credentials.h"
#include "macos/session/session_control.h"
#include "native_dictation/audio_file_writer.h"
#include "native_dictation/ffmpeg.h"
#include "quendle/native/qn_native_dictation.h"
#include "shell/headless/headless_app.h"
#include "sim/platform.h"
#include "support/desktop_client_harness.h"
#include "support/spawner_double.h"
#include "text_insertion/insertion.h"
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

        scope = client.store_session().local_scope_id;
        dictation_state::NATIVE_DICTATION_GATE().with(
            [&](dictation_state::NativeDictationGate& g) { g.apply(std::nullopt, scope); });
        (void)config::DICTATION_SETTINGS().set_dictation_api_base_url("https://api.example.com",
                                                                      "tamselflow", false);
        config::NATIVE_SESSION_AUTHORIZED().store(true);
        (void)app.start(config::main_window_config());
        (void)app.create_window(app::overlay_window_config());
        const std::int32_t editor = platform.add_app({"com.example.editor"});
        platform.focus_field(editor, {});
        platform.set_frontmost(editor);
        // The meter would sleep on virtual time that runs by itself here.
        spawner.refuse("quendle-dictation-meter");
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

    testing::DesktopClientHarness client;
    std::string scope;
    shell::headless::HeadlessApp app{shell::Hooks{}};
    testing::SpawnerDouble spawner;
    Guarded<macos::PushToTalk> ptt;
    macos::PttEffects effects{ptt, macos::PttSeams{clock, clock, spawner}};
    macos::SessionControl control{clock, spawner, effects};
    std::uint64_t session = 1;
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

struct StartSpans {
    double start_to_audio;
    double session_read;
    double capture;
};

// The worker's start of a session until its file holds audio, then a cancel;
// the stored-session read and the target capture it makes, timed alone.
StartSpans start_effect_first_audio(bool wav) {
    (void)config::DICTATION_SETTINGS().set_dictation_provider(wav ? "speechmatics_streaming"
                                                                  : "speechmatics");
    const std::size_t writes = world->platform.call_count("file.write");
    const auto start = Clock::now();
    if (!macos::native_dictation_start(world->app, 0, world->session++, world->control)) {
        std::fprintf(stderr, "session_bench: the session did not start\n");
        std::exit(1);
    }
    while (world->platform.call_count("file.write") < writes + 2) world->clock.advance(Millis(10));
    const double spent = micros_since(start);
    macos::native_dictation_cancel(world->app, world->control);

    const dictation_state::CapturedOwner owner{world->scope, "tamselflow",
                                               dictation_state::auth_epoch()};
    const auto read_start = Clock::now();
    (void)macos::native_credentials(world->app, owner);
    const double read = micros_since(read_start);
    const auto capture_start = Clock::now();
    (void)macos::capture_recording_target();
    return {spent, read, micros_since(capture_start)};
}

// A thread that waits for work and runs each piece at once.
class IdleThread {
  public:
    IdleThread()
        : thread_([this] {
              std::unique_lock lock(mu_);
              for (;;) {
                  changed_.wait(lock, [&] { return posted_ != done_; });
                  ++done_;
                  changed_.notify_all();
              }
          }) {
        thread_.detach();
    }
    void round_trip() {
        std::unique_lock lock(mu_);
        const std::uint64_t ticket = ++posted_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_ >= ticket; });
    }

  private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::uint64_t posted_ = 0, done_ = 0;
    std::thread thread_;
};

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

    std::vector<double> eff_wav, eff_m4a, reads, captures;
    start_effect_first_audio(true), start_effect_first_audio(false);
    for (int i = 0; i < kRuns; ++i) {
        for (const bool wav : {true, false}) {
            const StartSpans spans = start_effect_first_audio(wav);
            (wav ? eff_wav : eff_m4a).push_back(spans.start_to_audio);
            reads.push_back(spans.session_read);
            captures.push_back(spans.capture);
        }
    }
    const double read = bench::median(reads), capture = bench::median(captures);
    const double ew = bench::median(eff_wav) - read - capture;
    const double em = bench::median(eff_m4a) - read - capture;
    std::printf("  stored-session read                  %9.1f us (apart)\n", read);
    std::printf("  target capture                       %9.1f us (apart)\n", capture);
    std::printf("  WAV start effect -> first samples    %9.1f us = %.2fx the floor (target <= 5)\n",
                ew, ew / fw);
    std::printf("  M4A start effect -> first packet     %9.1f us = %.2fx the floor (target <= 2)\n",
                em, em / fm);

    if (!macos::native_dictation_start(world->app, 0, world->session, world->control)) return 1;
    IdleThread idle;
    const Json fixed = {{"level", 0.25}, {"sessionId", std::to_string(world->session)}};
    const auto meter = bench::alternating_medians(
        {[&] { macos::emit_native_dictation_meter(world->app, world->session); },
         [&] {
             idle.round_trip();
             (void)world->app.emit("native-dictation-meter", fixed);
         }});
    std::printf(
        "  meter tick CPU                       %9.2f us = %.2fx the floor (target <= 1.5)\n",
        meter[0].cpu_us, meter[0].cpu_us / meter[1].cpu_us);
    std::printf("  floor: idle round trip and an emit   %9.2f us CPU\n", meter[1].cpu_us);
    std::printf("  (wall: tick %.2f us, floor %.2f us)\n", meter[0].wall_us, meter[1].wall_us);

    std::fflush(nullptr);
    ::_exit(0);
}
