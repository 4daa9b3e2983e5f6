/*
 * Checks settings that arrive as text, keeps them in one process-wide record and hands them back
 * as text or codes. Choices from a fixed list are stored as their position in a name table;
 * strings and lists sit behind mutexes and are returned as copies. A setter that can refuse checks
 * its input before storing, so a refused value leaves the old one in place. Changing the server id
 * or the local debug switch also clears the shared native session flag.
 */
#include "config/settings.h"

#include <array>

#include "common/enum_names.h"
#include "common/unicode.h"
#include "config/native_session.h"
#include "quendle/native/app_settings.h"

namespace quendle::config {
namespace {

// The position of a name is its code, so reordering a table changes what the codes mean: "auto" is
// 2 here. Add new names at the end.
constexpr std::array<std::string_view, 8> kLanguageNames = {"en", "zh", "auto", "de",
                                                            "pt", "fr", "hi",   "hi-en"};
// The position is cast to DictationProvider and back, so the order has to match the values of its
// enumerators.
constexpr std::array<std::string_view, 5> kProviderNames = {
    "speechmatics", "whisper", "deepgram", "speechmatics_streaming", "deepgram_streaming"};
// Index 0 is "no output locale".
constexpr std::array<std::string_view, 3> kOutputLocaleNames = {"", "cmn-Hans", "cmn-Hant"};
constexpr std::array<std::string_view, 3> kTranslationTargetNames = {"en", "zh", "auto"};
constexpr std::array<std::string_view, 2> kAppLocaleNames = {"en", "zh-CN"};
constexpr std::array<std::string_view, 3> kServerIds = {"quendle", "tamsflow-ferno", "tamselflow"};

template <std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, std::size_t code) {
    // Codes are only ever stored by the parsers, so they are always in range;
    // an impossible code reads as the first name rather than past the table.
    return code < N ? names[code] : names[0];
}

// Removes every trailing "/" after trimming; empty when nothing is left.
std::string normalize_base_url(std::string_view url) {
    std::string trimmed = trim_unicode_whitespace(url);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    return trimmed;
}

}  // namespace

Result<std::uint8_t, std::string> parse_dictation_language(std::string_view text) {
    if (auto code = index_of_name(kLanguageNames, text)) return static_cast<std::uint8_t>(*code);
    return make_err(std::string("unsupported dictation language"));
}

Result<DictationProvider, std::string> parse_dictation_provider(std::string_view text) {
    if (auto code = index_of_name(kProviderNames, text))
        return static_cast<DictationProvider>(*code);
    // The names are written out by hand here, so a provider added to the table must be added to
    // this message too.
    return make_err(
        std::string("dictation provider must be deepgram, deepgram_streaming, whisper, "
                    "speechmatics, or speechmatics_streaming"));
}

Result<std::uint8_t, std::string> parse_dictation_output_locale(
    std::optional<std::string_view> text) {
    if (!text) return std::uint8_t{0};
    // No value means no locale and gives code 0, but an empty text is an error. Without this test
    // the lookup could find "" at index 0 and accept it.
    if (!text->empty()) {
        if (auto code = index_of_name(kOutputLocaleNames, *text))
            return static_cast<std::uint8_t>(*code);
    }
    return make_err(std::string("output locale must be cmn-Hans or cmn-Hant"));
}

Result<std::uint8_t, std::string> parse_translation_target_language(std::string_view text) {
    if (auto code = index_of_name(kTranslationTargetNames, text))
        return static_cast<std::uint8_t>(*code);
    return make_err(std::string("translation target language must be zh, en, or auto"));
}

Result<std::uint8_t, std::string> parse_app_locale(std::string_view text) {
    if (auto code = index_of_name(kAppLocaleNames, text)) return static_cast<std::uint8_t>(*code);
    return make_err(std::string("unsupported app locale"));
}

Result<void, std::string> validate_server_id(std::string_view server_id) {
    if (index_of_name(kServerIds, server_id)) return {};
    return make_err(std::string("unsupported session server namespace"));
}

Result<std::vector<std::string>, std::string> normalize_dictation_keyterms(
    const std::vector<std::string>& terms) {
    // The limit applies to the list as received. Beyond that, one bad entry refuses the whole
    // list; accepted entries keep their order, and duplicates stay.
    if (terms.size() > kMaxKeyterms) {
        return make_err("dictation keyterms must contain at most " + std::to_string(kMaxKeyterms) +
                        " entries");
    }
    std::vector<std::string> out;
    out.reserve(terms.size());
    for (const auto& term : terms) {
        std::string trimmed = trim_unicode_whitespace(term);
        // Length is measured after trimming and in Unicode scalar values, not bytes, so an
        // accented letter stored as one code point counts once. A blank entry is refused, as is
        // one with a line break inside.
        const bool invalid = trimmed.empty() || count_scalar_values(trimmed) > kMaxKeytermChars ||
                             trimmed.find_first_of("\r\n") != std::string::npos;
        if (invalid) return make_err(std::string("dictation keyterms contain an invalid entry"));
        out.push_back(std::move(trimmed));
    }
    return out;
}

// The name functions return views of string literals, so the caller may keep them for as long as
// it likes.
std::string_view dictation_language_name(std::uint8_t code) {
    return name_of(kLanguageNames, code);
}
std::string_view dictation_provider_name(DictationProvider code) {
    return name_of(kProviderNames, static_cast<std::size_t>(code));
}
std::string_view translation_target_name(std::uint8_t code) {
    return name_of(kTranslationTargetNames, code);
}
std::string_view app_locale_name(std::uint8_t code) {
    return name_of(kAppLocaleNames, code);
}

Result<void, std::string> DictationSettings::set_dictation_language(std::string_view language) {
    auto code = parse_dictation_language(language);
    if (!code) return make_err(std::move(code).error());
    language_.store(code.value());
    return {};
}

Result<void, std::string> DictationSettings::set_dictation_provider(std::string_view provider) {
    auto code = parse_dictation_provider(provider);
    if (!code) return make_err(std::move(code).error());
    provider_.store(code.value());
    return {};
}

Result<void, std::string> DictationSettings::set_dictation_output_locale(
    std::optional<std::string_view> locale) {
    auto code = parse_dictation_output_locale(locale);
    if (!code) return make_err(std::move(code).error());
    output_locale_.store(code.value());
    return {};
}

Result<void, std::string> DictationSettings::set_translation_target_language(
    std::string_view language) {
    auto code = parse_translation_target_language(language);
    if (!code) return make_err(std::move(code).error());
    translation_target_.store(code.value());
    return {};
}

Result<void, std::string> DictationSettings::set_dictation_keyterms(
    const std::vector<std::string>& terms) {
    auto normalized = normalize_dictation_keyterms(terms);
    if (!normalized) return make_err(std::move(normalized).error());
    // Checking and trimming are done before the lock is taken, so readers wait only for the move.
    std::lock_guard hold(keyterms_mu_);
    keyterms_ = std::move(normalized).value();
    return {};
}

void DictationSettings::set_interaction_sounds(bool enabled) {
    interaction_sounds_.store(enabled);
}

// The result tells whether the locale changed: setting "en" while "en" is stored succeeds with
// false.
Result<bool, std::string> DictationSettings::set_app_locale(std::string_view locale) {
    auto code = parse_app_locale(locale);
    if (!code) return make_err(std::move(code).error());
    // Reading the old code and storing the new one is a single step, so of two callers switching
    // to the same locale at once only one is told of a change.
    return app_locale_.exchange(code.value()) != code.value();
}

Result<void, std::string> DictationSettings::set_native_microphone(
    std::optional<std::string_view> uid) {
    // Stays empty when no identifier is given or only blanks are, and storing it then removes the
    // earlier choice.
    std::optional<std::string> stored;
    if (uid) {
        std::string trimmed = trim_unicode_whitespace(*uid);
        // The limit is in bytes and applies after trimming. A longer identifier is an error and
        // leaves the stored one alone.
        if (trimmed.size() > kMaxMicrophoneUidBytes)
            return make_err(std::string("invalid microphone"));
        if (!trimmed.empty()) stored = std::move(trimmed);
    }
    std::lock_guard hold(microphone_mu_);
    microphone_uid_ = std::move(stored);
    return {};
}

Result<void, std::string> DictationSettings::set_dictation_api_base_url(std::string_view url,
                                                                        std::string_view server_id,
                                                                        bool local_debug) {
    // Checked before anything is stored, so an unknown server id also leaves the debug switch and
    // the base URL unchanged.
    auto valid = validate_server_id(server_id);
    if (!valid) return valid;
    {
        // The compare and the store happen under one write hold, so two pages
        // pushing namespaces cannot both miss a change that must end the session.
        std::unique_lock hold(server_id_mu_);
        // The first id ever stored is not a change and leaves the flag alone. After that, going
        // from "quendle" to "tamselflow" clears it, and repeating "quendle" does not.
        if (server_id_ && *server_id_ != server_id) native_session_authorized_.store(false);
        server_id_ = std::string(server_id);
    }
    // exchange gives the previous setting, so switching in either direction clears the flag and
    // sending the same value again does not.
    if (local_debug_.exchange(local_debug) != local_debug) native_session_authorized_.store(false);

    // Once set, the base URL can be replaced but never cleared: a blank one is ignored.
    std::string normalized = normalize_base_url(url);
    if (!normalized.empty()) {
        std::unique_lock hold(base_url_mu_);
        base_url_ = std::move(normalized);
    }
    return {};
}

std::string DictationSettings::dictation_language() const {
    return std::string(dictation_language_name(language_.load()));
}

std::optional<std::string> DictationSettings::dictation_output_locale() const {
    // Read once into a local, so the test for 0 and the name lookup use the same code even if a
    // setter runs in between.
    const std::uint8_t code = output_locale_.load();
    if (code == 0) return std::nullopt;
    return std::string(name_of(kOutputLocaleNames, code));
}

std::string DictationSettings::translation_target_language() const {
    return std::string(translation_target_name(translation_target_.load()));
}

std::vector<std::string> DictationSettings::dictation_keyterms() const {
    // The copy is made under the lock, so the caller's list is complete and later updates do not
    // touch it.
    std::lock_guard hold(keyterms_mu_);
    return keyterms_;
}

std::optional<std::string> DictationSettings::native_microphone_uid() const {
    std::lock_guard hold(microphone_mu_);
    return microphone_uid_;
}

std::string DictationSettings::dictation_server_id() const {
    std::shared_lock hold(server_id_mu_);
    // Until an id has been stored the default is reported, so callers cannot tell the two cases
    // apart. The base URL has no such default and comes back as none.
    return server_id_.value_or(kDefaultServerId);
}

std::optional<std::string> DictationSettings::dictation_api_base_url() const {
    std::shared_lock hold(base_url_mu_);
    return base_url_;
}

// Created on first use and never destroyed, so threads still running at exit can go on using it.
// The session flag it is given also lives to the end of the process, so that reference stays
// valid.
DictationSettings& DICTATION_SETTINGS() {
    static auto* settings = new DictationSettings(config::NATIVE_SESSION_AUTHORIZED());
    return *settings;
}

// These functions forward to the shared record, and each call reads one setting by itself. Values
// from two calls may straddle an update and need not belong together.
std::string dictation_language() {
    return DICTATION_SETTINGS().dictation_language();
}
DictationProvider dictation_provider() {
    return DICTATION_SETTINGS().dictation_provider();
}
bool interaction_sounds() {
    return DICTATION_SETTINGS().interaction_sounds();
}
std::optional<std::string> dictation_output_locale() {
    return DICTATION_SETTINGS().dictation_output_locale();
}
std::string translation_target_language() {
    return DICTATION_SETTINGS().translation_target_language();
}
std::uint8_t app_locale() {
    return DICTATION_SETTINGS().app_locale();
}
std::vector<std::string> dictation_keyterms() {
    return DICTATION_SETTINGS().dictation_keyterms();
}
std::optional<std::string> native_microphone_uid() {
    return DICTATION_SETTINGS().native_microphone_uid();
}
std::string dictation_server_id() {
    return DICTATION_SETTINGS().dictation_server_id();
}
std::optional<std::string> dictation_api_base_url() {
    return DICTATION_SETTINGS().dictation_api_base_url();
}
bool dictation_local_debug() {
    return DICTATION_SETTINGS().dictation_local_debug();
}

}  // namespace quendle::config

extern "C" bool qn_app_locale_is_chinese(void) {
    // Compares codes, so the constant must equal the position of "zh-CN" in the locale table.
    return quendle::config::app_locale() == quendle::config::kAppLocaleChinese;
}

extern "C" bool qn_native_microphone_pinned(void) {
    // True once a non-blank identifier has been stored, and false again after the choice is
    // cleared.
    return quendle::config::native_microphone_uid().has_value();
}
