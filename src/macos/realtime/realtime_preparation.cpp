/*
 * Fills a slot shared by the process with the raw response of a session requested in advance, and
 * hands it out once at most. PreparationLoop::tick checks that streaming is possible, builds a key
 * from everything the session depends on, and sends a request when the slot holds nothing usable
 * for that key. take_prepared_realtime empties the slot and answers the response only if the
 * taker's key and the entry's age fit. The loop reaches clock, settings, credentials and network
 * through PreparationSeams alone.
 */
#include "macos/realtime/realtime_preparation.h"

#include "common/threads.h"
#include "common/url.h"
#include "config/native_session.h"
#include "config/settings.h"
#include "dictation_state/auth_epoch.h"
#include "dictation_state/owner.h"
#include "macos/realtime/realtime_config.h"
#include "macos/session/owner_credentials.h"
#include "speech_diagnostics/log.h"
#include "speech_diagnostics/trace.h"
#include "speech_socket/state.h"

namespace quendle::macos {
namespace {

constexpr char kPrewarmId[] = "prewarm";

// Parses without exceptions, so a malformed body simply counts as having no ticket. The ticket is
// what the session worker later sends to activate the session.
bool has_ticket(const std::string& body) {
    const SortedJson parsed = SortedJson::parse(body, nullptr, false);
    const auto at = SortedJson::json_pointer("/data/preparation_ticket");
    return !parsed.is_discarded() && parsed.contains(at) && parsed.at(at).is_string();
}

}  // namespace

PreparedSlot& PREPARED_REALTIME() {
    // Never freed, so the endless preparation thread can still use it while static objects are
    // destroyed at exit.
    static auto* slot = new PreparedSlot();
    return *slot;
}

std::string preparation_cache_key(const dictation_state::CapturedOwner& owner,
                                  const std::string& api_base_url, const std::string& language,
                                  const std::vector<std::string>& keyterms,
                                  const std::optional<std::string>& output_locale) {
    // JSON quoting keeps the fields apart, so texts cannot run together into an equal key, and a
    // missing output locale (null) differs from any string.
    return SortedJson::array({owner.scope, owner.server_id, owner.auth_epoch, api_base_url,
                              language, keyterms,
                              output_locale ? SortedJson(*output_locale) : SortedJson(nullptr)})
        .dump();
}

// Builds the key on the taking side. If the vocabulary or output locale has changed since the
// session was prepared, the keys differ and the entry is not used.
std::string preparation_cache_key(const dictation_state::CapturedOwner& owner,
                                  const std::string& api_base_url, const std::string& language) {
    return preparation_cache_key(owner, api_base_url, language, config::dictation_keyterms(),
                                 config::dictation_output_locale());
}

std::optional<std::string> take_prepared_realtime(PreparedSlot& slot, const std::string& key,
                                                  std::uint64_t now_ms) {
    std::optional<Prepared<std::string>> entry = slot.with([](auto& held) {
        auto taken = std::move(held);
        // Moving from an optional leaves it engaged with a hollow value, so it has to be emptied
        // explicitly.
        held.reset();
        return taken;
    });
    if (!entry) return std::nullopt;
    // Tested outside the lock. An entry that is too old or has another key is gone as well; it is
    // not put back.
    return std::move(*entry).take(key, now_ms);
}

desktop_auth::NativeRequestBuilder build_speechmatics_preparation_request(std::string base_url,
                                                                          std::string body) {
    return [url = join_url(base_url, "/v1/audio/speechmatics/realtime/preparations"),
            body = std::move(body)](HttpClient&) -> Result<HttpRequest, std::string> {
        return json_post_request(url, body);
    };
}

Result<desktop_auth::NativeHttpResponse, desktop_auth::Error> send_owner_request(
    const dictation_state::CapturedOwner& owner, const NativeCredentials& credentials,
    const desktop_auth::NativeRequestBuilder& builder) {
    return desktop_auth::send_authorized_request(owner.server_id, credentials.legacy_token,
                                                 owner.scope, credentials.account_id, builder);
}

PreparationSeams process_preparation_seams(shell::App& app) {
    PreparationSeams seams;
    seams.clock = &system_clock();
    seams.slot = &PREPARED_REALTIME();
    // The settings are read again at each call, so a change takes effect on the next tick.
    seams.gate = [] { return dictation_state::native_gate_snapshot(); };
    seams.authorized = [] {
        return config::NATIVE_SESSION_AUTHORIZED().load(std::memory_order_seq_cst);
    };
    seams.provider = [] { return static_cast<std::uint8_t>(config::dictation_provider()); };
    seams.warm_dns = [] { speech_socket::warm_dns(); };
    seams.api_base_url = [] { return config::dictation_api_base_url(); };
    seams.server_id = [] { return config::dictation_server_id(); };
    seams.auth_epoch = [] { return dictation_state::auth_epoch(); };
    seams.language = [] { return config::dictation_language(); };
    seams.keyterms = [] { return config::dictation_keyterms(); };
    seams.output_locale = [] { return config::dictation_output_locale(); };
    seams.owner_is_current = dictation_state::owner_is_current;
    // Holds the app by reference, so the app must live as long as the loop that uses these seams.
    seams.credentials = [&app](const dictation_state::CapturedOwner& owner) {
        return native_credentials(app, owner);
    };
    seams.send = send_owner_request;
    return seams;
}

// Reads the clock from the member, as the parameter has been moved from; this relies on seams_
// being declared before next_request_ms_. Starting at the current time allows a request on the
// first tick.
PreparationLoop::PreparationLoop(PreparationSeams seams)
    : seams_(std::move(seams)), next_request_ms_(seams_.clock->steady_ms()) {}

// Compares with the language, vocabulary and output locale as they are now, while owner and base
// URL are the ones captured for the request.
bool PreparationLoop::key_still_holds(const dictation_state::CapturedOwner& owner,
                                      const std::string& base_url, const std::string& key) {
    return preparation_cache_key(owner, base_url, seams_.language(), seams_.keyterms(),
                                 seams_.output_locale()) == key;
}

void PreparationLoop::tick() {
    const dictation_state::GateSnapshot gate = seams_.gate();
    const bool eligible =
        !gate.block_reason && seams_.authorized() &&
        seams_.provider() ==
            static_cast<std::uint8_t>(config::DictationProvider::speechmatics_streaming);
    if (!eligible) {
        // A session prepared earlier must not survive a block, a lost authorization or a change of
        // provider.
        seams_.slot->lock()->reset();
        return;
    }
    seams_.warm_dns();
    const std::optional<std::string> base_url = seams_.api_base_url();
    if (!gate.gate_owner || !base_url) return;

    const dictation_state::CapturedOwner owner{*gate.gate_owner, seams_.server_id(),
                                               seams_.auth_epoch()};
    const std::string language = seams_.language();
    const std::vector<std::string> keyterms = seams_.keyterms();
    const std::optional<std::string> output_locale = seams_.output_locale();
    const std::string key =
        preparation_cache_key(owner, *base_url, language, keyterms, output_locale);
    Clock& clock = *seams_.clock;
    const std::uint64_t now = clock.steady_ms();
    const bool ready = seams_.slot->with(
        [&](const auto& held) { return held.has_value() && held->usable(key, now); });
    if (ready || now < next_request_ms_) return;
    // Set before anything can fail, so missing credentials, a refused request and an unusable
    // answer all wait out the spacing. A failure at 10,000 ms allows the next request at 40,000
    // ms.
    next_request_ms_ = now + kPreparationSpacingMs;

    auto credentials = seams_.credentials(owner);
    if (!credentials) return;
    const std::string body =
        speechmatics_realtime_session_body(language, keyterms, output_locale).dump();
    auto sent = seams_.send(owner, credentials.value(),
                            build_speechmatics_preparation_request(*base_url, body));
    if (!sent) {
        speech_diagnostics::emit(kPrewarmId, "failed", {{"category", "transport_or_auth"}});
        return;
    }
    if (sent.value().status != 201) {
        speech_diagnostics::emit(kPrewarmId, "failed", {{"http_status", sent.value().status}});
        return;
    }
    // An answer for a dictation that will no longer ask for it is dropped.
    const std::uint64_t answered = clock.steady_ms();
    const std::uint64_t age = answered > now ? answered - now : 0;
    // The request may have taken long enough for the account or settings to change or for the
    // session to expire, so everything is tested again before storing.
    if (!has_ticket(sent.value().body) || !seams_.owner_is_current(owner) ||
        !key_still_holds(owner, *base_url, key) || age >= kPreparedLifetimeMs)
        return;
    // Stamped with the time before the request, so the round trip counts towards the age: sent at
    // 10,000 ms and answered at 12,000 ms, it is usable for 28 more seconds.
    seams_.slot->lock()->emplace(key, sent.value().body, now);
    speech_diagnostics::emit(kPrewarmId, "ready",
                             {{"duration_ms", speech_diagnostics::elapsed_ms(now, answered)}});
    // Lifts the spacing after a success, so a new session can be requested on the next tick once
    // this one is taken or expires.
    next_request_ms_ = answered;
}

void PreparationLoop::run() {
    for (;;) {
        seams_.clock->sleep_for(kPreparationTick);
        tick();
    }
}

void start_realtime_preparation(shell::App& app) {
    // The thread shares ownership of the loop, which therefore outlives this function.
    auto loop = std::make_shared<PreparationLoop>(process_preparation_seams(app));
    (void)spawn_named_thread("speech-preparation", [loop] { loop->run(); });
}

}  // namespace quendle::macos
