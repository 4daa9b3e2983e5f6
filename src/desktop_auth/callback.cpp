/*
 * Turns the URL that ends a browser sign-in into a code, a state and a redirect URI, or into an
 * error. The scheme picks one of two strict readers, and each reduces the URL to a fixed redirect
 * URI plus its raw query. Both forms then share one pass over the decoded pairs, which stops at
 * the first pair it does not expect. The only shared state is the atomic listener port, and
 * without a port a web URL cannot be accepted.
 */
#include "desktop_auth/callback.h"

#include <algorithm>
#include <boost/url/parse.hpp>

#include "analytics/profile/attribution.h"
#include "common/encoding.h"

namespace quendle::desktop_auth {
namespace {

DesktopAuthCommandError invalid_callback(const char* message) {
    return DesktopAuthCommandError::make("invalid_callback", message);
}

DesktopAuthCommandError invalid_url() {
    return invalid_callback("The desktop callback URL is invalid.");
}

constexpr std::size_t kMaxCampaignValue = 100;

// Only one prefix is taken off, so "first_utm_source" is looked up as "utm_source".
bool is_campaign_parameter(std::string_view key) {
    if (key.rfind("first_", 0) == 0) key.remove_prefix(6);
    return analytics::profile::is_campaign_key(key);
}

// The redirect URI and the raw query of an accepted form.
struct CallbackForm {
    std::string redirect_uri;
    std::string query;
};

// quendle://auth/callback, read as a browser reads it.
Result<CallbackForm, DesktopAuthCommandError> app_link_form(std::string_view text) {
    auto url = parse_non_special_url(text);
    if (!url) return make_err(invalid_url());
    const NonSpecialUrl& u = url.value();
    if (!u.username.empty() || !u.password.empty() || u.fragment) return make_err(invalid_url());
    // The path has to be exactly one segment, so a longer path below "auth" is refused.
    if (u.scheme != "quendle" || u.host != "auth" || u.port || u.opaque_path ||
        u.path != std::vector<std::string>{"callback"}) {
        return make_err(invalid_url());
    }
    return CallbackForm{"quendle://auth/callback", u.query.value_or("")};
}

// http://127.0.0.1:{port}/callback, only while a listener has that port.
Result<CallbackForm, DesktopAuthCommandError> loopback_form(std::string_view text,
                                                            std::optional<std::uint16_t> port) {
    auto url = boost::urls::parse_uri(text);
    if (!url) return make_err(invalid_url());
    if (!url->encoded_user().empty() || url->has_password() || url->has_fragment())
        return make_err(invalid_url());
    // The host is compared as written, so "localhost" does not match. The test of `port` has to
    // stay ahead of `*port`, which would otherwise read an empty optional.
    if (to_lower_ascii(url->scheme()) != "http" || url->encoded_host() != "127.0.0.1" ||
        url->encoded_path() != "/callback" || !url->has_port() || !port ||
        url->port_number() != *port) {
        return make_err(invalid_url());
    }
    return CallbackForm{auth_loopback::redirect_uri(*port), std::string(url->encoded_query())};
}

bool is_web_scheme(std::string_view text) {
    // Without a colon, find returns npos and the whole text counts as the scheme; a bare "http"
    // then fails in the loopback reader.
    const std::string scheme = to_lower_ascii(text.substr(0, text.find(':')));
    return scheme == "http" || scheme == "https";
}

}  // namespace

namespace auth_loopback {

std::atomic<std::uint16_t>& LISTENER_PORT() {
    // Allocated once and not freed, so the reference stays valid even while static objects are
    // being destroyed.
    static auto* port = new std::atomic<std::uint16_t>(0);
    return *port;
}

std::optional<std::uint16_t> active_port() {
    const std::uint16_t port = LISTENER_PORT().load();
    if (port == 0) return std::nullopt;
    return port;
}

std::string redirect_uri(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

}  // namespace auth_loopback

Result<WebsiteCallback, DesktopAuthCommandError> parse_callback_url(std::string_view url) {
    // The port is read once here, so the check and the rebuilt redirect URI use the same number.
    return parse_callback_url_for_port(url, auth_loopback::active_port());
}

Result<WebsiteCallback, DesktopAuthCommandError> parse_callback_url_for_port(
    std::string_view url, std::optional<std::uint16_t> active_port) {
    auto form = is_web_scheme(url) ? loopback_form(url, active_port) : app_link_form(url);
    if (!form) return make_err(std::move(form).error());

    WebsiteCallback callback;
    callback.redirect_uri = std::move(form.value().redirect_uri);
    callback.query = parse_form_urlencoded(form.value().query);
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::vector<std::string> seen;
    for (const auto& [key, value] : callback.query) {
        std::optional<std::string>* slot = key == "code"    ? &code
                                           : key == "state" ? &state
                                                            : nullptr;
        if (slot) {
            // Tests whether a value was stored, not whether it is empty: "code=&code=x" is refused
            // at the second pair.
            if (*slot)
                return make_err(
                    invalid_callback("The desktop callback contains unexpected parameters."));
            *slot = value;
            // Skips the campaign checks, so a 300-byte code is not measured against the 100-byte
            // limit.
            continue;
        }
        // Compares decoded keys, so two spellings of one key count as a repeat, while "utm_source"
        // and "first_utm_source" are different keys.
        const bool repeated = std::find(seen.begin(), seen.end(), key) != seen.end();
        if (!is_campaign_parameter(key) || repeated || value.size() > kMaxCampaignValue) {
            return make_err(
                invalid_callback("The desktop callback contains unexpected parameters."));
        }
        seen.push_back(key);
    }
    // Absent and too short give the same error; an unexpected parameter is reported before either.
    if (!code || code->size() < 16 || code->size() > 512)
        return make_err(invalid_callback("The desktop authorization code is invalid."));
    if (!state || state->size() < 24 || state->size() > 191)
        return make_err(invalid_callback("The desktop authorization state is invalid."));
    callback.code = std::move(*code);
    callback.state = std::move(*state);
    return callback;
}

}  // namespace quendle::desktop_auth
