#include "app_update/app_update.h"

#include <limits>

#include "common/semver.h"
#include "common/url.h"

namespace quendle::app_update {
namespace {

Err<std::string> failure(const char* code) {
    return make_err(std::string(code));
}

Result<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return make_err(std::string("\"") + key + "\" must be text or null");
    return std::optional<std::string>(it->get<std::string>());
}

Result<Release, std::string> read_release(const Json& json) {
    if (!json.is_object()) return make_err(std::string("\"data\" must be an object or null"));
    auto enabled = json.find("enabled");
    if (enabled == json.end() || !enabled->is_boolean())
        return make_err(std::string("\"enabled\" must be a boolean"));
    Release release;
    release.enabled = enabled->get<bool>();
    for (auto [key, field] :
         {std::pair{"version", &release.version}, std::pair{"macosUrl", &release.macos_url},
          std::pair{"minimumOs", &release.minimum_os}}) {
        auto text = optional_text(json, key);
        if (!text) return make_err(std::move(text).error());
        *field = std::move(text).value();
    }
    return release;
}

std::string_view without_leading_vs(std::string_view version) {
    while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    return version;
}

// A declared length above the cap; one that does not read as a number is
// left to the read itself, which is capped all the same.
bool declares_too_much(const HttpAnswer& head) {
    auto length = head.header("content-length");
    if (!length || length->empty()) return false;
    std::size_t value = 0;
    for (char c : *length) {
        if (c < '0' || c > '9') return false;
        if (value > kMaxReleaseAnswer) return true;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value > kMaxReleaseAnswer;
}

bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

}  // namespace

Json to_json(const Update& update) {
    return Json{{"available", update.available},
                {"currentVersion", update.current_version},
                {"latestVersion", update.latest_version ? Json(*update.latest_version) : Json()},
                {"minimumOs", update.minimum_os ? Json(*update.minimum_os) : Json()}};
}

Result<Envelope, std::string> parse_envelope(std::string_view body) {
    auto parsed = parse_json_strict(body);
    if (!parsed) return make_err(std::move(parsed).error());
    const Json& json = parsed.value();
    if (!json.is_object()) return make_err(std::string("the answer must be an object"));
    auto code = json.find("code");
    const auto value = code == json.end() ? std::nullopt : json_exact_i64(*code);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        return make_err(std::string("\"code\" must be a 32-bit integer"));
    }
    Envelope envelope;
    envelope.code = static_cast<std::int32_t>(*value);
    auto data = json.find("data");
    if (data != json.end() && !data->is_null()) {
        auto release = read_release(*data);
        if (!release) return make_err(std::move(release).error());
        envelope.data = std::move(release).value();
    }
    return envelope;
}

Result<Checked, std::string> fetch(const std::string& running_version, const Options& options) {
    if (!options.check_enabled) return Checked{Update{false, running_version, {}, {}}, {}};
    auto client = HttpClient::create(options.http);
    if (!client) return failure(kUpdateCheckFailed);

    HttpRequest request;
    request.url = options.website_origin + kReleasePath;
    request.headers = {{"Cache-Control", "no-cache"}};
    request.timeout = kCheckTimeLimit;
    SendOptions send;
    send.body_limit = kMaxReleaseAnswer;
    // Neither a failed status nor an oversized answer is worth reading.
    send.skip_body_after_headers = [](const HttpAnswer& head) {
        return !is_success(head.status) || declares_too_much(head);
    };
    auto answer = client.value()->send(request, send);
    if (!answer) return failure(kUpdateCheckFailed);
    const HttpAnswer& a = answer.value();
    if (!is_success(a.status)) return failure(kUpdateCheckFailed);
    switch (a.body_read) {
        case BodyRead::complete:
            break;
        case BodyRead::failed:
            return failure(kUpdateCheckFailed);
        case BodyRead::over_limit:
        case BodyRead::skipped:
            return failure(kInvalidRelease);
    }
    if (a.body.size() > kMaxReleaseAnswer) return failure(kInvalidRelease);
    auto envelope = parse_envelope(a.body);
    if (!envelope) return failure(kInvalidRelease);
    if (envelope.value().code != 0) return failure(kUpdateCheckFailed);
    if (!envelope.value().data) return failure(kInvalidRelease);
    return evaluate(*envelope.value().data, running_version, options.download_host);
}

Result<Checked, std::string> evaluate(const Release& release, const std::string& running_version,
                                      std::string_view download_host) {
    Checked out{Update{false, running_version, {}, release.minimum_os}, {}};
    if (!release.enabled) return out;
    if (!release.version) return failure(kInvalidRelease);
    const auto latest = parse_semantic_version(without_leading_vs(*release.version));
    if (!latest) return failure(kInvalidRelease);
    const auto current = parse_semantic_version(without_leading_vs(running_version));
    if (!current) return failure(kInvalidCurrentVersion);
    out.update.latest_version = release.version;
    if (!(*latest > *current) || !latest->pre_release.empty()) return out;
    if (!release.macos_url) return failure(kPackageUnavailable);
    auto url = artifact(*release.macos_url, download_host);
    if (!url) return make_err(std::move(url).error());
    out.update.available = true;
    out.installer_url = std::move(url).value();
    return out;
}

Result<std::string, std::string> artifact(std::string_view text, std::string_view download_host) {
    auto parsed = parse_web_url(text);
    if (!parsed) return failure(kInvalidRelease);
    const Url& url = parsed.value();
    // The parser drops a port that is the scheme's default, so an explicit
    // ":443" reads as none here.
    const bool acceptable = url.scheme == "https" && url.host == download_host && !url.port &&
                            url.username.empty() && url.password.empty() && !url.query &&
                            !url.fragment;
    if (!acceptable) return failure(kInvalidRelease);
    std::string path;
    for (const auto& segment : url.path) path += "/" + segment;
    constexpr std::string_view kFolder = "/releases/";
    constexpr std::string_view kExtension = ".dmg";
    if (path.rfind(kFolder, 0) != 0 || path.size() < kExtension.size() ||
        path.compare(path.size() - kExtension.size(), kExtension.size(), kExtension) != 0) {
        return failure(kInvalidRelease);
    }
    return url.href();
}

}  // namespace quendle::app_update
