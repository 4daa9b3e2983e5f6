#include "macos/session_control.h"

#include <optional>

#include "dictation_state/auth_epoch.h"
#include "dictation_state/store.h"

namespace quendle::macos {

SessionControl& session_control() {
    static auto* control = new SessionControl();
    return *control;
}

void on_auth_epoch_changed(shell::App& app, std::uint64_t epoch, SessionControl& control) {
    using dictation_state::DictationStateStore;
    auto idle = dictation_state::DictationSnapshot::create(
        control.NATIVE_LATEST_SESSION.load(), "dictation", dictation_state::Phase::idle);
    idle.auth_epoch = std::to_string(epoch);
    // The epoch the board showed is read with the publish, under one hold: once
    // the idle snapshot is in, the store names the new epoch, and a hide that
    // read it only then would leave the old account's board on screen.
    std::optional<std::uint64_t> shown_epoch;
    auto accepted = dictation_state::DICTATION_STATE().with([&](DictationStateStore& store) {
        shown_epoch = store.latest_epoch();
        return store.publish(std::move(idle));
    });
    const std::optional<std::uint64_t> idle_seq =
        accepted ? std::optional<std::uint64_t>(accepted->seq) : std::nullopt;

    // The overlay belongs to the event-loop thread. When it runs, a dictation of
    // the new account may have replaced the idle snapshot; its board stays.
    auto hide_stale_board = [&app, epoch, shown_epoch, idle_seq] {
        const bool stale = dictation_state::DICTATION_STATE().with([&](DictationStateStore& store) {
            const bool idle_current =
                idle_seq && store.current() && store.current()->seq == *idle_seq;
            const auto latest = idle_current ? shown_epoch : store.latest_epoch();
            return dictation_state::board_hidden_for(latest, epoch);
        });
        if (stale) (void)app.hide_window(shell::kOverlayLabel);
    };
    if (app.on_main_thread()) {
        hide_stale_board();
    } else {
        app.post_to_main(hide_stale_board);
    }
    if (accepted) (void)app.emit("dictation-state", accepted->to_json());
}

}  // namespace quendle::macos
