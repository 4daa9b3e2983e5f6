#pragma once
// A fresh simulated system on virtual time, with a real main thread to hop
// to, and an editor application whose text field has focus.

#include <memory>

#include "common/time.h"
#include "shell/headless/headless_app.h"
#include "sim/platform.h"

namespace quendle::testing {

struct SimWorld {
    explicit SimWorld(shell::Hooks hooks = {}) : main(std::move(hooks)) {
        platform.bind_main(&main);
        sim::AppSetup editor_app;
        editor_app.bundle_id = "com.example.Editor";
        editor = platform.add_app(editor_app);
        platform.set_frontmost(editor);
        sim::FieldSetup setup;
        setup.value = "Hi ";
        field = platform.focus_field(editor, setup);
        platform.set_pasteboard_items({qn::PasteboardItem{
            {{sim::kPlainTextType, "saved"}, {"public.html", "<b>saved</b>"}}}});
    }
    ~SimWorld() { platform.bind_main(nullptr); }

    // Another application with a focused field, made frontmost.
    std::int32_t open_app(const std::string& bundle_id, const sim::FieldSetup& setup = {}) {
        sim::AppSetup app;
        app.bundle_id = bundle_id;
        const std::int32_t pid = platform.add_app(app);
        platform.set_frontmost(pid);
        field = platform.focus_field(pid, setup);
        return pid;
    }

    VirtualClock clock;
    shell::headless::HeadlessApp main;
    sim::Platform platform{clock, clock};
    sim::ScopedPlatform installed{platform};
    std::int32_t editor = 0;
    qn::ElementRef field = 0;
};

}  // namespace quendle::testing
