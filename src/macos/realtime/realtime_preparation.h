#pragma once
// Speechmatics sessions prepared ahead: a background loop keeps at most one
// session ready for the account, server, language and vocabulary the next
// dictation will most likely use, and keeps the global realtime host's
// addresses fresh, so that pressing Fn saves the session round trip.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "common/result.h"
#include "common/time.h"
#include "desktop_auth/authorized_request.h"
#include "dictation_state/readiness_gate.h"
#include "dictation_state/types.h"
#include "macos/session/native_credentials.h"
#include "shell/shell.h"

namespace quendle::macos {

// A prepared entry is used only while it is younger than this, measured from
// when its request began.
inline constexpr std::uint64_t kPreparedLifetimeMs = 30'000;
// The loop's tick, and the spacing of requests that stored nothing.
inline constexpr Millis kPreparationTick{1000};
inline constexpr std::uint64_t kPreparationSpacingMs = 30'000;

template <class T>
struct Prepared {
    std::string key;
    T value;
    std::uint64_t created_ms = 0;  // steady clock

    Prepared(std::string key, T value, std::uint64_t created_ms)
        : key(std::move(key)), value(std::move(value)), created_ms(created_ms) {}

    bool usable(const std::string& wanted, std::uint64_t now_ms) const {
        const std::uint64_t age = now_ms > created_ms ? now_ms - created_ms : 0;
        return key == wanted && age < kPreparedLifetimeMs;
    }
    std::optional<T> take(const std::string& wanted, std::uint64_t now_ms) && {
        if (!usable(wanted, now_ms)) return std::nullopt;
        return std::move(value);
    }
};

using PreparedSlot = Guarded<std::optional<Prepared<std::string>>>;

// PREPARED_REALTIME: the process's slot, empty at start, never destroyed.
PreparedSlot& PREPARED_REALTIME();

// The compact JSON array [scope, server id, epoch, base URL, language,
// vocabulary, output script or null]: equal texts only for the same of all.
std::string preparation_cache_key(const dictation_state::CapturedOwner& owner,
                                  const std::string& api_base_url, const std::string& language,
                                  const std::vector<std::string>& keyterms,
                                  const std::optional<std::string>& output_locale);
// The same with the vocabulary and output script set now.
std::string preparation_cache_key(const dictation_state::CapturedOwner& owner,
                                  const std::string& api_base_url, const std::string& language);

// Empties the slot and answers its entry's response when it fits `key` at `now_ms`.
std::optional<std::string> take_prepared_realtime(PreparedSlot& slot, const std::string& key,
                                                  std::uint64_t now_ms);

// POST {base}/v1/audio/speechmatics/realtime/preparations with `body`, the
// same on a resend.
desktop_auth::NativeRequestBuilder build_speechmatics_preparation_request(std::string base_url,
                                                                          std::string body);

// The authorized request on behalf of the owner with these credentials.
Result<desktop_auth::NativeHttpResponse, desktop_auth::Error> send_owner_request(
    const dictation_state::CapturedOwner& owner, const NativeCredentials& credentials,
    const desktop_auth::NativeRequestBuilder& builder);

// What the loop reads and calls; the process's own in production.
struct PreparationSeams {
    Clock* clock = nullptr;
    PreparedSlot* slot = nullptr;
    std::function<dictation_state::GateSnapshot()> gate;
    std::function<bool()> authorized;
    std::function<std::uint8_t()> provider;
    std::function<void()> warm_dns;
    std::function<std::optional<std::string>()> api_base_url;
    std::function<std::string()> server_id;
    std::function<std::uint64_t()> auth_epoch;
    std::function<std::string()> language;
    std::function<std::vector<std::string>()> keyterms;
    std::function<std::optional<std::string>()> output_locale;
    std::function<bool(const dictation_state::CapturedOwner&)> owner_is_current;
    std::function<Result<NativeCredentials, dictation_state::Coded>(
        const dictation_state::CapturedOwner&)>
        credentials;
    std::function<Result<desktop_auth::NativeHttpResponse, desktop_auth::Error>(
        const dictation_state::CapturedOwner&, const NativeCredentials&,
        const desktop_auth::NativeRequestBuilder&)>
        send;
};

PreparationSeams process_preparation_seams(shell::App& app);

// The body of "speech-preparation": one tick after each second's sleep.
class PreparationLoop {
  public:
    explicit PreparationLoop(PreparationSeams seams);
    // Everything of a tick but its sleep.
    void tick();
    // Sleeps and ticks for ever.
    [[noreturn]] void run();

  private:
    bool key_still_holds(const dictation_state::CapturedOwner& owner, const std::string& base_url,
                         const std::string& key);
    PreparationSeams seams_;
    std::uint64_t next_request_ms_;
};

// Starts "speech-preparation" for the rest of the process; a thread that
// cannot start is left out.
void start_realtime_preparation(shell::App& app);

}  // namespace quendle::macos
