#pragma once
// The analytics service: the one process-wide object that holds the running
// state of usage analytics (preference, queue, identity, context, attribution,
// upload settings, state-file writer), the flush loop that uploads the queue,
// and the exit flush. It comes up in the background: until the start-up task
// has published it in SERVICE, every entry point finds none and acts as if
// analytics were absent.
//
// Lock order: the preference lock, PENDING_ACCOUNT and TRACKERS each before
// the state lock; the state lock before the writer's hand-over lock. No lock
// is held across an upload, a sleep or a file write.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analytics/identity.h"
#include "analytics/queue.h"
#include "analytics/service/account_binding.h"
#include "analytics/service/notification.h"
#include "analytics/storage.h"
#include "analytics/transport.h"
#include "common/guarded.h"
#include "common/json.h"
#include "common/result.h"
#include "common/time.h"

namespace quendle::analytics::service {

inline constexpr std::size_t kMaxAttributions = 100;
inline constexpr Millis kFlushInterval{1000};
inline constexpr Millis kExitFlushLimit{1000};
inline constexpr Millis kExitFlushPoll{10};

// Everything the state lock guards.
struct State {
    queue::Queue queue;
    identity::Identity identity;
    std::optional<std::string> scope;  // the local scope id of the current binding
    SortedJson context;                // {"app_locale": ...}; never saved
    std::unordered_map<std::string, SortedJson> attribution;  // distinct id -> Attribution
    std::optional<SortedJson> last_profile;  // the last profile properties queued; never saved
    std::uint64_t generation = 0;            // preference changes since the service opened
    bool enabled = false;
    bool flush_requested = false;  // an exit flush is waiting
};

// One upload of a batch; none when the signal abandoned it first.
using Upload = std::function<std::optional<transport::SendOutcome>(
    const transport::Config&, const std::vector<queue::Envelope>&, AbandonSignal&)>;

// The upload through the process's network configuration (a debug build's
// connect-to map and extra roots).
std::optional<transport::SendOutcome> network_upload(const transport::Config& config,
                                                     const std::vector<queue::Envelope>& batch,
                                                     AbandonSignal& abandon);

// The shell's asynchronous run time and its blocking pool.
struct Runtime {
    std::function<void(std::function<void()>)> spawn_async;
    std::function<void(std::function<void()>)> spawn_blocking;
};

// What the service reads the time from, waits with and uploads through.
struct ServiceSeams {
    // Wall-clock ms for creation times and ages, monotonic ms for batch
    // windows, back-off and the exit flush's sleeps.
    Clock* clock = &queue::monotonic_clock();
    // Ends the flush loop's 1-second wait on virtual time; none: real time.
    Scheduler* scheduler = nullptr;
    Spawner* spawner = &thread_spawner();  // the flush loop's thread
    storage::Storage::Seams storage;
    Upload upload = network_upload;
};

class ServiceSlot;

class AnalyticsService {
  public:
    using Seams = ServiceSeams;

    // Opens the service from its directory (blocking file work, no file
    // written). Every problem with the directory or the files gives a service
    // that does less, never an error.
    static std::shared_ptr<AnalyticsService> open(const std::string& dir,
                                                  std::optional<transport::Config> config,
                                                  Seams seams = {});
    // Returns at once: the service opens on the blocking pool, then is
    // published, replays the pending binding, offers "app_opened" and starts
    // its flush loop. An opening that throws writes "analytics
    // initialization" to standard error and publishes nothing.
    static void initialize(std::string dir, std::optional<transport::Config> config,
                           Runtime runtime, Seams seams = {});
    static void initialize(std::string dir, std::optional<transport::Config> config,
                           Runtime runtime, Seams seams, ServiceSlot& slot,
                           PendingAccountSlot& pending);
    // The start-up task's steps after opening: publish, replay, "app_opened",
    // flush loop. False, and nothing of it run, when a service was published already.
    static bool publish(std::shared_ptr<AnalyticsService> service, ServiceSlot& slot,
                        PendingAccountSlot& pending);

    AnalyticsService(const AnalyticsService&) = delete;
    AnalyticsService& operator=(const AnalyticsService&) = delete;
    // Stops the writer (a service that could not be published).
    ~AnalyticsService();

    bool enabled();
    // Records an event of the contract; false for every refusal (contract,
    // preference, settings, stale owner token, signed out, size, duplicate).
    bool capture(const Json& input, const std::optional<std::string>& owner);
    bool capture(const SortedJson& input, const std::optional<std::string>& owner);
    // {"app_locale": "en" | "zh-CN"} for every later event; else "invalid context".
    Result<void, std::string> set_context(const Json& context);
    // Applies the user's choice and returns once it is on disk (at most about
    // 2 s); a failed write leaves analytics off and returns the writer's error.
    Result<void, std::string> set_enabled(bool enabled);

    // Binds the identity to "tamselflow:" + account id; queues the alias
    // record when it leaves an anonymous id. False for an invalid binding.
    bool bind_account(std::string_view server_id, std::string_view account_id,
                      std::string_view scope);
    std::string owner();
    // The owner token while the binding's scope equals `scope` exactly.
    std::optional<std::string> owner_for_scope(std::string_view scope);
    // Queues the account's profile record (e-mail, campaign attribution)
    // unless it equals the last one; false when nothing may be queued.
    bool profile(const std::string& owner, std::string_view email, const Json& attribution);
    // A new anonymous identity (an anonymous one stays as it is).
    void sign_out();

    // Hands a snapshot of `state` to the writer (the caller holds the state
    // lock); its sequence number.
    std::uint64_t persist(const State& state);
    // The exit flush: asks the loop to send now and blocks for at most the
    // smaller of `timeout` and 1 s, then for what is left of it until the
    // newest snapshot is written. Returns at once without settings.
    void flush_for(Millis timeout);

    // One pass of the flush loop: prune, take a batch, upload it without a
    // lock, apply the outcome unless the preference changed meanwhile.
    void flush_pass();
    // Passes, each after 1 s or a wake, until stop().
    void run_flush_loop();
    // Ends the flush loop at its next wait (the application never does).
    void stop();

    // Runs `f` on the state under the state lock.
    template <class F>
    decltype(auto) with_state(F&& f) {
        return state_.with(std::forward<F>(f));
    }
    const std::optional<transport::Config>& config() const { return config_; }
    const std::string& boot_id() const { return boot_id_; }
    const std::string& installation_id() const { return installation_id_; }
    storage::Storage& storage() { return *storage_; }

  private:
    AnalyticsService(State state, std::shared_ptr<storage::Storage> storage,
                     std::optional<transport::Config> config, std::string installation_id,
                     Seams seams);
    bool capture_valid(std::string event, SortedJson properties,
                       const std::optional<std::string>& owner);
    std::optional<transport::SendOutcome> upload(const std::vector<queue::Envelope>& batch);
    void replay(PendingAccountSlot& pending);
    std::uint64_t now_ms();
    std::uint64_t monotonic_ms();

    Guarded<State> state_;
    std::mutex preference_;  // guards no data: preference changes never interleave
    std::shared_ptr<storage::Storage> storage_;
    const std::optional<transport::Config> config_;
    Notification wake_;
    Notification cancel_;
    const std::string boot_id_;
    const std::string installation_id_;
    const Seams seams_;
    std::atomic<bool> stopped_{false};
};

// The set-once cell of the published service.
class ServiceSlot {
  public:
    // False, and nothing changed, when a service was published already.
    bool publish(std::shared_ptr<AnalyticsService> service);
    std::shared_ptr<AnalyticsService> get() const;

  private:
    mutable std::mutex mu_;
    std::shared_ptr<AnalyticsService> service_;
};

// The process's cell (SERVICE), created once and never destroyed.
ServiceSlot& SERVICE();
// The published service, or null before the start-up task has published one.
std::shared_ptr<AnalyticsService> global(const ServiceSlot& slot = SERVICE());

// Wall-clock milliseconds since the Unix epoch; 0 before it.
std::uint64_t now_ms();

}  // namespace quendle::analytics::service
