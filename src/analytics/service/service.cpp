/*
 * Builds the analytics service from its saved state, makes it available to the process and handles
 * its last flush. initialize opens it on the blocking pool; publish then fills the slot, replays
 * the waiting account, captures the start event and starts the flush thread, in that order.
 * Changes reach the disk through persist, which copies the state under the state lock and leaves
 * the writing to the storage writer. At exit, flush_for nudges the flush loop and waits for queue
 * and writer within one deadline.
 */
#include "analytics/service/service.h"

#include <cstdio>

#include "analytics/contracts.h"
#include "analytics/profile/attribution.h"
#include "analytics/profile/envelope_check.h"
#include "common/encoding.h"

namespace quendle::analytics::service {

std::optional<transport::SendOutcome> network_upload(const transport::Config& config,
                                                     const std::vector<queue::Envelope>& batch,
                                                     AbandonSignal& abandon) {
    return transport::send(config, batch, network_client_options(), &abandon);
}

AnalyticsService::AnalyticsService(State state, std::shared_ptr<storage::Storage> storage,
                                   std::optional<transport::Config> config,
                                   std::string installation_id, Seams seams)
    : state_(std::move(state)),
      storage_(std::move(storage)),
      config_(std::move(config)),
      boot_id_(uuid_v4()),
      installation_id_(std::move(installation_id)),
      seams_(std::move(seams)) {}

AnalyticsService::~AnalyticsService() {
    storage_->stop();
}

std::shared_ptr<AnalyticsService> AnalyticsService::open(const std::string& dir,
                                                         std::optional<transport::Config> config,
                                                         Seams seams) {
    Clock& clock = *seams.clock;
    storage::StartState start = storage::read_at_start(dir);
    // Positional, in the order of State's fields: the 0 is the generation, and the last two are
    // enabled and flush_requested.
    State state{queue::Queue(clock),
                identity::Identity::create(),
                std::nullopt,
                SortedJson{{"app_locale", "en"}},
                {},
                std::nullopt,
                0,
                start.enabled,
                false};
    std::string installation_id = uuid_v4();
    if (start.saved) {
        storage::Disk& saved = *start.saved;
        state.queue = queue::Queue::restore(std::move(saved.events), std::move(saved.seen),
                                            clock.wall_ms(), clock);
        for (auto& [distinct_id, value] : saved.attribution) {
            if (state.attribution.size() >= kMaxAttributions) break;
            state.attribution.emplace(distinct_id,
                                      SortedJson(profile::clean_attribution(Json(value))));
        }
        // A saved id keeps the form it was written in.
        if (contracts::contract_uuid(saved.installation)) installation_id = saved.installation;
    }
    // Restored envelopes are checked again before they can be sent, and a service that starts
    // switched off empties its queue.
    state.queue.retain_pending(profile::valid_envelope);
    if (!state.enabled) state.queue.clear();
    auto storage = storage::Storage::create(start.path, seams.storage);
    return std::shared_ptr<AnalyticsService>(
        new AnalyticsService(std::move(state), std::move(storage), std::move(config),
                             std::move(installation_id), std::move(seams)));
}

void AnalyticsService::initialize(std::string dir, std::optional<transport::Config> config,
                                  Runtime runtime, Seams seams) {
    initialize(std::move(dir), std::move(config), std::move(runtime), std::move(seams), SERVICE(),
               PENDING_ACCOUNT());
}

void AnalyticsService::initialize(std::string dir, std::optional<transport::Config> config,
                                  Runtime runtime, Seams seams, ServiceSlot& slot,
                                  PendingAccountSlot& pending) {
    // Shared by the nested tasks so that their closures stay copyable, as std::function requires.
    // The blocking task moves config and seams out, while the run time is still needed for the
    // last hop.
    struct Start {
        std::string dir;
        std::optional<transport::Config> config;
        Runtime runtime;
        Seams seams;
    };
    auto start = std::make_shared<Start>(
        Start{std::move(dir), std::move(config), std::move(runtime), std::move(seams)});
    // The slot and the pending cell are captured by reference, so both must outlive these tasks.
    start->runtime.spawn_async([start, &slot, &pending] {
        start->runtime.spawn_blocking([start, &slot, &pending] {
            std::shared_ptr<AnalyticsService> service;
            try {
                service = open(start->dir, std::move(start->config), std::move(start->seams));
            } catch (...) {
                std::fputs("analytics initialization\n", stderr);
                return;
            }
            // Back on the run time: the blocking pool only opens.
            start->runtime.spawn_async(
                [service, &slot, &pending] { (void)publish(service, slot, pending); });
        });
    });
}

bool AnalyticsService::publish(std::shared_ptr<AnalyticsService> service, ServiceSlot& slot,
                               PendingAccountSlot& pending) {
    if (!slot.publish(service)) return false;
    // Comes before the start event, so that the identity is already bound when "app_opened" is
    // captured.
    service->replay(pending);
    (void)service->capture(
        SortedJson{{"event", "app_opened"}, {"properties", SortedJson::object()}}, std::nullopt);
    // Its own thread, not a worker of the run time's small pools: the loop
    // waits a second at a time and an upload may take five.
    (void)service->seams_.spawner->spawn("quendle-analytics-flush",
                                         [service] { service->run_flush_loop(); });
    return true;
}

// Runs wholly under the pending lock, so no other change of the binding can slip between the
// steps; the state lock is taken inside it, as the lock order asks. owner() is read after the
// bind, since the bind can change the token.
void AnalyticsService::replay(PendingAccountSlot& pending) {
    pending.with([&](std::optional<PendingAccount>& entry) {
        if (!entry) return;
        (void)bind_account(entry->server_id, entry->account_id, entry->scope);
        if (entry->email) (void)profile(owner(), *entry->email, entry->attribution);
        if (entry->operation_id) {
            // Taken out of the entry before the capture, so the id is used once; the binding
            // itself stays pending.
            const std::string operation_id = *std::exchange(entry->operation_id, std::nullopt);
            (void)capture(auth_completed_event(operation_id), owner());
        }
    });
}

bool AnalyticsService::enabled() {
    return state_.with([](const State& s) { return s.enabled; });
}

// Identity, scope, context and last profile are not in the snapshot, so they start anew at each
// opening. Submitting under the state lock keeps snapshots in the order of the changes.
std::uint64_t AnalyticsService::persist(const State& state) {
    storage::Disk disk;
    disk.enabled = state.enabled;
    disk.events = state.queue.stored();
    disk.seen = state.queue.seen();
    disk.installation = installation_id_;
    disk.attribution = state.attribution;
    return storage_->submit(std::move(disk));
}

void AnalyticsService::flush_for(Millis timeout) {
    if (!config_) return;
    Clock& clock = *seams_.clock;
    // A timeout of 5000 ms becomes 1000 and a negative one 0, which also keeps the cast below from
    // wrapping.
    const Millis limit = std::clamp(timeout, Millis(0), kExitFlushLimit);
    const std::uint64_t deadline = clock.steady_ms() + static_cast<std::uint64_t>(limit.count());
    auto sending = [](const State& s) { return s.enabled && !s.queue.pending().empty(); };
    const bool requested = state_.with([&](State& s) {
        if (!sending(s)) return false;
        s.flush_requested = true;
        return true;
    });
    if (requested) {
        wake_.notify();
        // The flush loop's thread does the upload; this one only polls until the queue is empty,
        // analytics is off or the time is up.
        while (clock.steady_ms() < deadline && state_.with(sending))
            clock.sleep_for(kExitFlushPoll);
        state_.with([](State& s) { s.flush_requested = false; });
    }
    // The acknowledgement of the last upload reaches the disk only through the
    // writer; without it the next start would send those envelopes again.
    const std::uint64_t now = clock.steady_ms();
    // An upload that took 700 of 1000 ms leaves the writer 300; the comparison comes first because
    // the subtraction is unsigned.
    if (now < deadline) (void)storage_->wait_for(storage_->submitted(), Millis(deadline - now));
}

void AnalyticsService::stop() {
    // Set before the close: from then on waits return at once, and the loop must find the flag
    // when it comes round.
    stopped_ = true;
    wake_.close();
}

std::uint64_t AnalyticsService::now_ms() {
    return seams_.clock->wall_ms();
}

std::uint64_t AnalyticsService::monotonic_ms() {
    return seams_.clock->steady_ms();
}

bool ServiceSlot::publish(std::shared_ptr<AnalyticsService> service) {
    std::lock_guard lock(mu_);
    if (service_) return false;
    service_ = std::move(service);
    return true;
}

std::shared_ptr<AnalyticsService> ServiceSlot::get() const {
    std::lock_guard lock(mu_);
    return service_;
}

// The slot is never deleted, so threads still running at exit cannot meet a destroyed one; the
// static creates it once even when first calls coincide.
ServiceSlot& SERVICE() {
    static auto* slot = new ServiceSlot();
    return *slot;
}

std::shared_ptr<AnalyticsService> global(const ServiceSlot& slot) {
    return slot.get();
}

// Reads the system clock, unlike the member of the same name, which follows the clock in the
// seams.
std::uint64_t now_ms() {
    return system_clock().wall_ms();
}

}  // namespace quendle::analytics::service
