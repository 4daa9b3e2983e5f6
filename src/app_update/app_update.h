#pragma once
// The update check: asks the web site for the newest macOS release, decides
// whether it is newer than the running version, and vets its installer link
// before anything opens it. Stateless; failures are short code texts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_client.h"
#include "common/json.h"
#include "common/result.h"
#include "common/web_site.h"

namespace quendle::app_update {

inline constexpr char kReleasePath[] = "/api/desktop/releases/latest";
inline constexpr std::size_t kMaxReleaseAnswer = 16'384;
inline constexpr std::chrono::milliseconds kCheckTimeLimit{10'000};

// The error codes.
inline constexpr char kUpdateCheckFailed[] = "update_check_failed";
inline constexpr char kInvalidRelease[] = "invalid_release";
inline constexpr char kInvalidCurrentVersion[] = "invalid_current_version";
inline constexpr char kPackageUnavailable[] = "package_unavailable";

// The newest macOS release as the web site describes it.
struct Release {
    bool enabled = false;
    std::optional<std::string> version;  // optionally with a leading "v"
    std::optional<std::string> macos_url;
    std::optional<std::string> minimum_os;  // passed through uninterpreted
};

// The release endpoint's answer.
struct Envelope {
    std::int32_t code = 0;  // 0: success
    std::optional<Release> data;
};

// The reply of the update commands; every key is always written.
struct Update {
    bool available = false;
    std::string current_version;
    std::optional<std::string> latest_version;  // as received, "v" included
    std::optional<std::string> minimum_os;

    friend bool operator==(const Update&, const Update&) = default;
};
// {"available","currentVersion","latestVersion","minimumOs"}, in that order.
Json to_json(const Update& update);

// A check's outcome: the reply, and the vetted installer URL when one is offered.
struct Checked {
    Update update;
    std::optional<std::string> installer_url;
};

struct Options {
    std::string website_origin = kWebsiteOrigin;
    std::string download_host = kDownloadHost;
    bool check_enabled = kUpdateCheckEnabled;
    // Where connections go and what they trust beyond the usual roots.
    HttpClientOptions http = network_client_options();
};

// Reads the endpoint's answer: strict JSON, a key given twice refused.
// Errors are the parser's messages.
Result<Envelope, std::string> parse_envelope(std::string_view body);

// Blocking: call it from a worker, never from the event loop. Each call makes
// one fresh request with a client of its own.
Result<Checked, std::string> fetch(const std::string& running_version, const Options& options = {});

// Pure. A release is offered only when it is strictly newer and no
// pre-release; only then is its installer link examined.
Result<Checked, std::string> evaluate(const Release& release, const std::string& running_version,
                                      std::string_view download_host = kDownloadHost);

// The installer link in its normalised form: https, the download host, port
// 443, no user information, a path under "/releases/" ending in ".dmg", no
// query and no fragment.
Result<std::string, std::string> artifact(std::string_view url,
                                          std::string_view download_host = kDownloadHost);

}  // namespace quendle::app_update
