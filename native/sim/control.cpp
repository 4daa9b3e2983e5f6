#include "sim/control.h"

#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

namespace quendle::sim {
namespace {

struct Pending {
    std::mutex mu;
    std::condition_variable settled;
    bool done = false;
    InvokeOutcome outcome;

    void settle(InvokeOutcome::Kind kind, Json value) {
        {
            std::lock_guard lock(mu);
            if (done) return;
            done = true;
            outcome = InvokeOutcome{kind, std::move(value)};
        }
        settled.notify_all();
    }
};

// A page's reply channel seen from outside. A call that the application drops
// without answering (restart_app) destroys its channel; saying so at once
// lets the caller stop waiting instead of running into the timeout.
class ChannelReply final : public shell::Reply {
  public:
    explicit ChannelReply(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
    ~ChannelReply() override { pending_->settle(InvokeOutcome::Kind::no_reply, nullptr); }
    void resolve(Json value) override {
        pending_->settle(InvokeOutcome::Kind::ok, std::move(value));
    }
    void reject(Json error) override {
        pending_->settle(InvokeOutcome::Kind::error, std::move(error));
    }

  private:
    std::shared_ptr<Pending> pending_;
};

}  // namespace

Json points(double v) {
    if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 9.0e15) {
        return static_cast<std::int64_t>(v);
    }
    return v;
}

InvokeOutcome Control::invoke(const std::string& label, const std::string& command, Json args,
                              std::chrono::milliseconds timeout) {
    auto pending = std::make_shared<Pending>();
    app_->invoke(shell::CommandCall{command, std::move(args), label,
                                    std::make_shared<ChannelReply>(pending)});
    std::unique_lock lock(pending->mu);
    if (!pending->settled.wait_for(lock, timeout, [&] { return pending->done; }))
        return InvokeOutcome{};
    return pending->outcome;
}

Json Control::events(const std::string& label) {
    Json out = Json::array();
    for (auto& [event, payload] : app_->received_events(label)) {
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

}  // namespace quendle::sim
