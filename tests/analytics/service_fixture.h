#pragma once
// An analytics service opened on virtual time in a temporary directory, with
// the upload replaced by a script: each upload is logged and answered with
// the next scripted outcome (Sent when none is left). Flush passes run on the
// test's thread; nothing uploads on its own.

#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "analytics/service/service.h"
#include "support/temp_dir.h"

namespace quendle::analytics::service::testing {

inline transport::Config test_config() {
    return *transport::Config::checked("phc_testkey", transport::kUsHost, "development");
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records the flush loop's start without running it.
class KeptSpawner final : public Spawner {
  public:
    Result<void, std::string> spawn(std::string name, std::function<void()>) override {
        names.push_back(std::move(name));
        return {};
    }
    std::vector<std::string> names;
};

struct ServiceHarness {
    explicit ServiceHarness(VirtualClock::Mode mode = VirtualClock::Mode::auto_advance)
        : clock(1'700'000'000'000ULL, mode) {}
    // The writer finishes its last snapshot before the directory goes.
    ~ServiceHarness() {
        if (!service) return;
        settle();
        service->storage().stop();
    }

    quendle::testing::TempDir root;
    VirtualClock clock;
    std::mutex mu;
    std::vector<std::vector<queue::Envelope>> uploads;
    std::deque<transport::SendOutcome> answers;
    // Runs inside an upload, before its answer (a held upload, say).
    std::function<std::optional<transport::SendOutcome>(AbandonSignal&)> during;
    std::shared_ptr<AnalyticsService> service;

    std::string dir() const { return root / "analytics"; }
    std::string state_file() const { return root / "analytics/events.json"; }

    AnalyticsService::Seams seams(storage::Storage::Seams storage = {}) {
        AnalyticsService::Seams s;
        s.clock = &clock;
        s.scheduler = &clock;
        s.storage = std::move(storage);
        s.upload = [this](const transport::Config&, const std::vector<queue::Envelope>& batch,
                          AbandonSignal& abandon) -> std::optional<transport::SendOutcome> {
            {
                std::lock_guard lock(mu);
                uploads.push_back(batch);
            }
            if (during) {
                if (auto answer = during(abandon); !answer) return std::nullopt;
            }
            std::lock_guard lock(mu);
            if (answers.empty()) return transport::Sent{};
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        };
        return s;
    }

    AnalyticsService& open(std::optional<transport::Config> config = test_config(),
                           storage::Storage::Seams storage = {}) {
        service = AnalyticsService::open(dir(), std::move(config), seams(std::move(storage)));
        return *service;
    }

    std::size_t upload_count() {
        std::lock_guard lock(mu);
        return uploads.size();
    }
    std::size_t pending() {
        return service->with_state([](State& s) { return s.queue.pending().size(); });
    }
    std::vector<queue::Envelope> queued() {
        return service->with_state([](State& s) {
            return std::vector<queue::Envelope>(s.queue.pending().begin(), s.queue.pending().end());
        });
    }
    // Waits (bounded) until the writer has written the newest snapshot.
    void settle() { (void)service->storage().wait(service->storage().submitted()); }

    // A signed-in identity, so every event of the contract may be recorded.
    void sign_in(const std::string& account = "acct-1", const std::string& scope = "scope-1") {
        ASSERT_TRUE(service->bind_account("tamselflow", account, scope));
    }
    bool capture_app_opened() {
        return service->capture(Json{{"event", "app_opened"}, {"properties", Json::object()}},
                                std::nullopt);
    }
};

inline Json step_viewed(const std::string& step = "permissions") {
    return Json{{"event", "onboarding_step_viewed"},
                {"properties", {{"step", step}, {"setup_kind", "initial"}}}};
}

}  // namespace quendle::analytics::service::testing
