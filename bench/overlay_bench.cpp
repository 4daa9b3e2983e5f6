// The overlay's two hot paths on the headless shell, each against its floor:
//   pointer_tick      one tick of the capsule's pointer timer (capsule shown,
//                     the pointer on it, nothing changes), which runs every
//                     16 ms for as long as the process lives
//   tick_floor        the same reads done inline: the pointer, one shell
//                     window read, the hit test and the atomic store
//                     (target: the tick at most 1.5 times this)
//   screens_off_loop  macos::screens on a thread other than the event loop's,
//                     which copies the cached display list
//   screens_floor     copying 16 records under a mutex
//                     (target: screens at most 2 times this)
// Google Benchmark gives each its own figures; the summary at the end
// measures them again on alternating batches and prints both ratios.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "macos/overlay/displays.h"
#include "native_dictation/qn_overlay_pointer.h"
#include "shell/headless/headless_app.h"
#include "sim/platform.h"
#include "timing.h"

namespace {

using namespace quendle;

struct World {
    World() {
        app.use_virtual_timers(clock);
        shell::WindowConfig overlay;
        overlay.label = shell::kOverlayLabel;
        (void)app.start(overlay);
        platform.bind_main(&app);
        // Sixteen displays side by side: the cache is full.
        std::vector<sim::SimDisplay> displays;
        for (std::uint32_t i = 0; i < 16; ++i) {
            const qn::QnRect frame{1440.0 * i, 0, 1440, 900};
            displays.push_back(sim::SimDisplay{i + 1, i == 0, frame, frame, 2});
        }
        platform.set_displays(displays);
        app.run_on_main_sync([] { macos::start_screen_monitoring(); });
        handle = app.native_window(shell::kOverlayLabel);
        (void)app.set_window_size(shell::kOverlayLabel, 360, 84);
        (void)app.set_window_position(shell::kOverlayLabel, 540, 639.25);
        app.run_on_main_sync([&] { pointer.configure(handle, true, 220, 0, 0); });
        platform.set_pointer({540 + 180, 900 - 723.25 + 42});  // on the capsule
        pointer.tick();
    }

    VirtualClock clock;
    shell::headless::HeadlessApp app{shell::Hooks{}};
    sim::Platform platform{clock, clock};
    sim::ScopedPlatform installed{platform};
    qn::OverlayPointer pointer{
        [this]() -> qn::DisplayDriver& { return platform.display_driver(); }};
    shell::NativeWindow handle = 0;

    std::atomic<bool> floor_hovered{false};
    std::mutex floor_mu;
    std::array<QnScreen, 16> floor_cache{};
};

World* world;

void tick_once() {
    world->pointer.tick();
}

void tick_floor_once() {
    auto pointer = world->platform.display_driver().pointer();
    const shell::WindowState w = world->app.native_window_state(world->handle);
    const bool hit = qn_overlay_hit_shape(w.width, 220, 0, 0, pointer->location.x - w.x,
                                          pointer->location.y - (900 - w.y - w.height)) != 0;
    world->floor_hovered.store(hit);
}

void screens_once() {
    auto screens = macos::screens();
    benchmark::DoNotOptimize(screens.data());
}

void screens_floor_once() {
    std::array<QnScreen, 16> copy;
    {
        std::lock_guard lock(world->floor_mu);
        copy = world->floor_cache;
    }
    benchmark::DoNotOptimize(copy.data());
}

void pointer_tick(benchmark::State& state) {
    for (auto _ : state) tick_once();
}
void tick_floor(benchmark::State& state) {
    for (auto _ : state) tick_floor_once();
}
void screens_off_loop(benchmark::State& state) {
    for (auto _ : state) screens_once();
}
void screens_floor(benchmark::State& state) {
    for (auto _ : state) screens_floor_once();
}
BENCHMARK(pointer_tick);
BENCHMARK(tick_floor);
BENCHMARK(screens_off_loop);
BENCHMARK(screens_floor);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    world = new World();
    if (!world->pointer.hovered()) {
        std::fprintf(stderr, "overlay_bench: the pointer is not on the capsule\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();

    const auto m = bench::alternating_medians(
        {tick_once, tick_floor_once, screens_once, screens_floor_once}, 101, 2000);
    std::printf("\nmedians of alternating batches, per call (wall / CPU):\n");
    std::printf(
        "  pointer tick      %8.3f us / %8.3f us = %.2fx / %.2fx the floor (target <= 1.5)\n",
        m[0].wall_us, m[0].cpu_us, m[0].wall_us / m[1].wall_us, m[0].cpu_us / m[1].cpu_us);
    std::printf("  tick floor        %8.3f us / %8.3f us\n", m[1].wall_us, m[1].cpu_us);
    std::printf("  screens off loop  %8.3f us / %8.3f us = %.2fx / %.2fx the floor (target <= 2)\n",
                m[2].wall_us, m[2].cpu_us, m[2].wall_us / m[3].wall_us, m[2].cpu_us / m[3].cpu_us);
    std::printf("  16 records copied %8.3f us / %8.3f us\n", m[3].wall_us, m[3].cpu_us);
    std::fflush(nullptr);
    ::_exit(0);
}
