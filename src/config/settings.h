#pragma once
// The dictation settings, held in memory only. The main page owns them (in its
// web storage) and pushes each one whenever it changes and when it loads; the
// overlay pushes the language and the translation target from its capsule.
// Nothing is written to a file: every value starts over at its initial value
// when the process restarts.
//
// The getters below are what the recorder, transcription, board and insertion
// code read, from any thread. Each returns a copy and never blocks longer than
// one lock hold. Settings are independent of each other: a reader may see a new
// language with an old provider while the page is still pushing its settings;
// a recording copies what it needs when it starts.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quendle::config {

// The numeric codes are part of the interface: other subsystems read the
// provider, the interaction-sounds flag, the interface language and the
// local-debug flag directly.
enum class DictationProvider : std::uint8_t {
    speechmatics = 0,
    whisper = 1,
    deepgram = 2,
    speechmatics_streaming = 3,
    deepgram_streaming = 4,
};

// Language codes: 0 "en", 1 "zh", 2 "auto", 3 "de", 4 "pt", 5 "fr", 6 "hi", 7 "hi-en".
inline constexpr std::uint8_t kLanguageAuto = 2;
// Output locale codes: 0 none, 1 "cmn-Hans", 2 "cmn-Hant".
// Translation target codes: 0 "en", 1 "zh", 2 "auto".
// Interface language codes: 0 "en", 1 "zh-CN".
inline constexpr std::uint8_t kAppLocaleChinese = 1;

inline constexpr std::size_t kMaxKeyterms = 50;
inline constexpr std::size_t kMaxKeytermChars = 100;
inline constexpr std::size_t kMaxMicrophoneUidBytes = 512;
// The id of the one built-in server profile, and the namespace read while none is stored.
inline constexpr char kDefaultServerId[] = "tamselflow";

// Parsers: exact, case-sensitive comparisons, no trimming. The errors are the
// commands' error texts.
Result<std::uint8_t, std::string> parse_dictation_language(std::string_view text);
Result<DictationProvider, std::string> parse_dictation_provider(std::string_view text);
// Absent gives 0; an empty text is not absent and fails.
Result<std::uint8_t, std::string> parse_dictation_output_locale(
    std::optional<std::string_view> text);
// Also used by the dictation board.
Result<std::uint8_t, std::string> parse_translation_target_language(std::string_view text);
Result<std::uint8_t, std::string> parse_app_locale(std::string_view text);
// Accepts "quendle", "tamsflow-ferno" and "tamselflow".
Result<void, std::string> validate_server_id(std::string_view server_id);
// At most 50 entries; each trimmed of Unicode white space, then non-empty, at
// most 100 characters and free of CR and LF. Duplicates are kept, in order.
Result<std::vector<std::string>, std::string> normalize_dictation_keyterms(
    const std::vector<std::string>& terms);

// Names of the codes.
std::string_view dictation_language_name(std::uint8_t code);
std::string_view dictation_provider_name(DictationProvider code);
std::string_view translation_target_name(std::uint8_t code);
std::string_view app_locale_name(std::uint8_t code);

// Every dictation setting. Byte-sized values are sequentially consistent
// atomics; the term list and the microphone have a mutex each, the namespace and
// the base URL a reader-writer lock each. No lock here is held while another
// one is taken.
class DictationSettings {
  public:
    // `native_session_authorized` is the flag that a change of the server
    // namespace or of the local-debug profile clears.
    explicit DictationSettings(std::atomic<bool>& native_session_authorized)
        : native_session_authorized_(native_session_authorized) {}

    // Setters: a failure leaves the setting unchanged.
    Result<void, std::string> set_dictation_language(std::string_view language);
    Result<void, std::string> set_dictation_provider(std::string_view provider);
    Result<void, std::string> set_dictation_output_locale(std::optional<std::string_view> locale);
    Result<void, std::string> set_translation_target_language(std::string_view language);
    Result<void, std::string> set_dictation_keyterms(const std::vector<std::string>& terms);
    void set_interaction_sounds(bool enabled);
    // Success says whether the stored value changed.
    Result<bool, std::string> set_app_locale(std::string_view locale);
    // Trimmed; absent or blank stores none; more than 512 bytes fails.
    Result<void, std::string> set_native_microphone(std::optional<std::string_view> uid);
    // Namespace, local-debug flag and base URL, in that order; only an invalid
    // namespace fails, and then nothing changes.
    Result<void, std::string> set_dictation_api_base_url(std::string_view url,
                                                         std::string_view server_id,
                                                         bool local_debug);

    // Getters.
    std::string dictation_language() const;
    DictationProvider dictation_provider() const { return provider_.load(); }  // DICTATION_PROVIDER
    bool interaction_sounds() const { return interaction_sounds_.load(); }     // INTERACTION_SOUNDS
    std::optional<std::string> dictation_output_locale() const;
    std::string translation_target_language() const;
    std::uint8_t app_locale() const { return app_locale_.load(); }  // APP_LOCALE
    std::vector<std::string> dictation_keyterms() const;
    std::optional<std::string> native_microphone_uid() const;
    // The stored namespace, or "tamselflow" while none was stored.
    std::string dictation_server_id() const;
    // The base URL without trailing slash, or none while unset.
    std::optional<std::string> dictation_api_base_url() const;
    bool dictation_local_debug() const { return local_debug_.load(); }  // DICTATION_LOCAL_DEBUG

  private:
    std::atomic<bool>& native_session_authorized_;
    std::atomic<std::uint8_t> language_{kLanguageAuto};
    std::atomic<DictationProvider> provider_{DictationProvider::speechmatics_streaming};
    std::atomic<bool> interaction_sounds_{true};
    std::atomic<std::uint8_t> output_locale_{0};
    std::atomic<std::uint8_t> translation_target_{0};
    std::atomic<std::uint8_t> app_locale_{0};
    std::atomic<bool> local_debug_{false};

    mutable std::mutex keyterms_mu_;
    std::vector<std::string> keyterms_;
    mutable std::mutex microphone_mu_;
    std::optional<std::string> microphone_uid_;
    mutable std::shared_mutex server_id_mu_;
    std::optional<std::string> server_id_;
    mutable std::shared_mutex base_url_mu_;
    std::optional<std::string> base_url_;
};

// The process-wide settings, created once and never destroyed; a change of
// namespace or profile clears config::NATIVE_SESSION_AUTHORIZED.
DictationSettings& DICTATION_SETTINGS();

// The process-wide getters other subsystems call.
std::string dictation_language();
DictationProvider dictation_provider();
bool interaction_sounds();
std::optional<std::string> dictation_output_locale();
std::string translation_target_language();
std::uint8_t app_locale();
std::vector<std::string> dictation_keyterms();
std::optional<std::string> native_microphone_uid();
std::string dictation_server_id();
std::optional<std::string> dictation_api_base_url();
bool dictation_local_debug();

// Translation of a dictation whose source language the speech vendor detected.
// A tag is unknown when empty or malformed (first part 2 or 3 ASCII lower-case
// letters, further parts non-empty ASCII letters and digits), or when its first
// part is "und", "mul" or "zxx".
bool is_unknown_source_language(std::string_view tag);
// A target other than "auto" stands. For "auto": Chinese or unknown sources are
// translated to "en", every other source to "zh".
std::string resolve_translation_target_language(std::string_view target,
                                                std::optional<std::string_view> detected);

}  // namespace quendle::config
