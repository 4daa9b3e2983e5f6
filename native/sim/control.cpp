#include "sim/control.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace quendle::sim {
namespace {

struct Pending {
    std::mutex mu;
    std::condition_variable changed;
    bool done = false;
    bool delivered = false;  // the caller has been handed the outcome, or gave up
    std::thread::id caller = std::this_thread::get_id();
    InvokeOutcome outcome;

    // False when the call was settled already (or its caller gave up).
    bool settle(InvokeOutcome::Kind kind, Json value) {
        {
            std::lock_guard lock(mu);
            if (done) return false;
            done = true;
            outcome = InvokeOutcome{kind, std::move(value)};
        }
        changed.notify_all();
        return true;
    }

    void mark_delivered() {
        {
            std::lock_guard lock(mu);
            delivered = true;
        }
        changed.notify_all();
    }
};

// A page's reply channel seen from outside. A call that the application drops
// without answering (restart_app) destroys its channel; saying so at once
// lets the caller stop waiting instead of running into the timeout.
class ChannelReply final : public shell::Reply {
  public:
    explicit ChannelReply(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
    ~ChannelReply() override {
        if (!pending_->settle(InvokeOutcome::Kind::no_reply, nullptr)) return;
        // The thread that drops a call may be about to replace the process
        // image; the answer has to be out first. (A call dropped on its
        // caller's own thread is delivered once this returns.)
        if (std::this_thread::get_id() == pending_->caller) return;
        std::unique_lock lock(pending_->mu);
        pending_->changed.wait_for(lock, kDroppedCallWait, [&] { return pending_->delivered; });
    }
    void resolve(Json value) override {
        pending_->settle(InvokeOutcome::Kind::ok, std::move(value));
    }
    void reject(Json error) override {
        pending_->settle(InvokeOutcome::Kind::error, std::move(error));
    }

  private:
    std::shared_ptr<Pending> pending_;
};

// Marks the outcome delivered however `deliver` leaves.
struct DeliveryMark {
    Pending& pending;
    ~DeliveryMark() { pending.mark_delivered(); }
};
}  // namespace

bool is_window_extent(double points) {
    return std::isfinite(points) && points >= 1 && points <= 100'000;
}

Json points(double v) {
    if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 9.0e15) {
        return static_cast<std::int64_t>(v);
    }
    return v;
}

InvokeOutcome Control::invoke(const std::string& label, const std::string& command, Json args,
                              std::chrono::milliseconds timeout) {
    InvokeOutcome out;
    invoke(label, command, std::move(args), timeout,
           [&](InvokeOutcome outcome) { out = std::move(outcome); });
    return out;
}

void Control::invoke(const std::string& label, const std::string& command, Json args,
                     std::chrono::milliseconds timeout,
                     const std::function<void(InvokeOutcome)>& deliver) {
    auto pending = std::make_shared<Pending>();
    app_->invoke(shell::CommandCall{command, std::move(args), label,
                                    std::make_shared<ChannelReply>(pending)});
    InvokeOutcome outcome;
    {
        std::unique_lock lock(pending->mu);
        if (pending->changed.wait_for(lock, timeout, [&] { return pending->done; })) {
            outcome = std::move(pending->outcome);
        } else {
            // Too late: a later answer or drop finds the call settled.
            pending->done = true;
        }
    }
    DeliveryMark mark{*pending};
    deliver(std::move(outcome));
}

bool Control::has_window(const std::string& label) {
    return app_->window_exists(label);
}

Json Control::events(const std::string& label, const std::optional<std::string>& only) {
    Json out = Json::array();
    for (auto& [event, payload] : app_->received_events(label)) {
        if (only && event != *only) continue;
        out.push_back(Json{{"event", event}, {"payload", payload}});
    }
    return out;
}

Json Control::window(const std::string& label) {
    const shell::WindowState s = app_->window_state(label);
    return Json{{"exists", s.exists},        {"visible", s.visible}, {"focused", s.focused},
                {"x", points(s.x)},          {"y", points(s.y)},     {"width", points(s.width)},
                {"height", points(s.height)}};
}

Json Control::listeners(const std::string& label) {
    return Json(app_->page_listeners(label));
}

std::optional<shell::PageScriptOutcome> Control::page(const std::string& label,
                                                      const std::string& script) {
    // Shared with the run: the page may answer after this caller gave up.
    struct Answer {
        std::mutex mu;
        std::condition_variable changed;
        std::optional<shell::PageScriptOutcome> outcome;
    };
    auto answer = std::make_shared<Answer>();
    const shell::PageScriptCancel cancel =
        app_->run_page_script(label, script, [answer](shell::PageScriptOutcome outcome) {
            {
                std::lock_guard lock(answer->mu);
                if (answer->outcome) return;
                answer->outcome = std::move(outcome);
            }
            answer->changed.notify_all();
        });
    std::unique_lock lock(answer->mu);
    if (answer->changed.wait_for(lock, page_timeout_, [&] { return answer->outcome.has_value(); }))
        return std::move(answer->outcome);
    lock.unlock();
    cancel();
    return std::nullopt;
}

Result<Json, std::string> Control::resize(const std::string& label, double width, double height) {
    const shell::WindowState before = app_->window_state(label);
    // The real shell gives whole pixels (half a point away from zero), the
    // headless one the points as they are: either is within a point.
    const double want_width = std::round(std::max(width, before.min_width));
    const double want_height = std::round(std::max(height, before.min_height));
    const auto taken = [&](const shell::WindowState& s) {
        return std::fabs(s.width - want_width) < 1 && std::fabs(s.height - want_height) < 1;
    };
    if (auto sized = app_->set_window_size(label, width, height); !sized)
        return make_err(std::move(sized).error());
    // A shown window takes its new size once the windowing system has answered.
    const auto deadline = std::chrono::steady_clock::now() + kResizeWait;
    for (;;) {
        const shell::WindowState now = app_->window_state(label);
        if (taken(now)) return window(label);
        if (std::chrono::steady_clock::now() >= deadline) {
            return make_err("the window is " + dump_json(points(now.width)) + " x " +
                            dump_json(points(now.height)) + ", not the " +
                            dump_json(points(want_width)) + " x " + dump_json(points(want_height)) +
                            " asked for");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Result<Json, std::string> Control::gate() {
    if (!gate_) return make_err(std::string("the application has no readiness gate"));
    return gate_();
}

}  // namespace quendle::sim
