#include "common/http_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "common/encoding.h"
#include "common/network_config.h"

namespace quendle {
namespace {

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    const std::string wanted = to_lower_ascii(name);
    return std::any_of(headers.begin(), headers.end(),
                       [&](const HttpHeader& h) { return to_lower_ascii(h.name) == wanted; });
}

// RFC 9110 token characters.
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Takes a token off the front of `text`; false when none is there.
bool take_token(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && is_token_char(text[n])) ++n;
    text.remove_prefix(n);
    return n > 0;
}

void skip_blanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// type "/" subtype *( OWS ";" OWS name "=" ( token / quoted-string ) )
bool is_mime_type(std::string_view text) {
    if (!take_token(text) || text.empty() || text.front() != '/') return false;
    text.remove_prefix(1);
    if (!take_token(text)) return false;
    for (;;) {
        skip_blanks(text);
        if (text.empty()) return true;
        if (text.front() != ';') return false;
        text.remove_prefix(1);
        skip_blanks(text);
        if (!take_token(text) || text.empty() || text.front() != '=') return false;
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '"') {
            std::size_t i = 1;
            for (; i < text.size() && text[i] != '"'; ++i) {
                const auto c = static_cast<unsigned char>(text[i]);
                if (c == '\\')
                    ++i;  // a quoted pair
                else if (c < 0x20 && c != '\t')
                    return false;
            }
            if (i >= text.size()) return false;
            text.remove_prefix(i + 1);
        } else if (!take_token(text)) {
            return false;
        }
    }
}

struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    bool append(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

// What one transfer collects through libcurl's callbacks.
struct Transfer {
    const SendOptions* options = nullptr;
    HttpAnswer answer;
    bool headers_done = false;
    bool over_limit = false;
    bool skipped = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (t->headers_done) return n;  // trailers
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim (1xx) answer's headers are dropped.
        t->answer.headers.clear();
        auto space = line.find(' ');
        unsigned status = 0;
        if (space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9';
                 ++i) {
                status = status * 10 + static_cast<unsigned>(line[i] - '0');
                if (status > 999) break;
            }
        }
        t->answer.status = static_cast<std::uint16_t>(status);
        return n;
    }
    if (trim_blanks(line).empty()) {
        if (t->answer.status >= 200) {
            t->headers_done = true;
            const SendOptions& o = *t->options;
            if ((o.skip_body && o.skip_body(t->answer.status)) ||
                (o.skip_body_after_headers && o.skip_body_after_headers(t->answer))) {
                t->skipped = true;
                return 0;  // stops the transfer before any body byte is read
            }
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t->answer.headers.push_back({to_lower_ascii(trim_blanks(line.substr(0, colon))),
                                 std::string(trim_blanks(line.substr(colon + 1)))});
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Read one byte past the limit so "too large" never depends on what the
    // server announced, and stop there: nothing more is held in memory.
    const std::size_t limit = t->options->body_limit;
    if (t->answer.body.size() + n > limit) {
        t->answer.body.append(data, std::min(n, limit + 1 - t->answer.body.size()));
        t->over_limit = true;
        return 0;
    }
    t->answer.body.append(data, n);
    return n;
}

}  // namespace

// Runs the transfer on a multi handle of its own, which the signal can wake
// from any thread: the wait ends at once, not at libcurl's next progress call.
struct AbandonableTransfer {
    static CURLcode run(CURLM* multi, const AbandonSignal& signal, bool& abandoned) {
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) return CURLE_RECV_ERROR;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) return message->data.result;
            }
            if (running == 0) return CURLE_RECV_ERROR;
            if (!signal.abandoned()) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            if (signal.abandoned()) {
                abandoned = true;
                return CURLE_ABORTED_BY_CALLBACK;
            }
        }
    }

    static CURLcode perform(CURL* h, AbandonSignal& signal, bool& abandoned) {
        CURLM* multi = curl_multi_init();
        if (!multi) return CURLE_OUT_OF_MEMORY;
        abandoned = !signal.attach(multi);
        CURLcode result = CURLE_FAILED_INIT;
        if (!abandoned && curl_multi_add_handle(multi, h) == CURLM_OK) {
            result = run(multi, signal, abandoned);
            curl_multi_remove_handle(multi, h);
        }
        // Once detached, abandon() no longer touches the handle freed below.
        signal.detach();
        curl_multi_cleanup(multi);
        return result;
    }
};

void AbandonSignal::abandon() {
    std::lock_guard lock(mu_);
    abandoned_ = true;
    if (waiting_) curl_multi_wakeup(static_cast<CURLM*>(waiting_));
}

bool AbandonSignal::abandoned() const {
    return abandoned_.load();
}

bool AbandonSignal::attach(void* multi) {
    std::lock_guard lock(mu_);
    waiting_ = multi;
    return !abandoned_.load();
}

void AbandonSignal::detach() {
    std::lock_guard lock(mu_);
    waiting_ = nullptr;
}

HttpClientOptions network_client_options() {
    const NetworkConfig& config = network_config();
    HttpClientOptions options;
    for (const auto& entry : config.connect_to) options.connect_to.push_back(entry.text());
    options.extra_ca_pem = config.extra_ca_pem;
    return options;
}

HttpFormPart HttpFormPart::text(std::string name, std::string value) {
    return HttpFormPart{std::move(name), std::move(value), std::nullopt, std::nullopt};
}

std::optional<HttpFormPart> HttpFormPart::file(std::string name, std::string bytes,
                                               std::string file_name, std::string mime_type) {
    if (!is_mime_type(mime_type)) return std::nullopt;
    return HttpFormPart{std::move(name), std::move(bytes), std::move(file_name),
                        std::move(mime_type)};
}

HttpRequest json_post_request(std::string url, std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    return request;
}

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
    const std::string wanted = to_lower_ascii(name);
    for (const auto& h : headers) {
        if (h.name == wanted) return h.value;
    }
    return std::nullopt;
}

struct HttpClient::Impl {
    HttpClientOptions options;
    std::vector<X509*> extra_roots;
    CurlSlist connect_to;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    std::mutex pool_mu;
    std::vector<CURL*> idle;

    ~Impl() {
        for (CURL* h : idle) curl_easy_cleanup(h);
        if (share) curl_share_cleanup(share);
        for (X509* cert : extra_roots) X509_free(cert);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
    }
    // Adds the extra roots to each new connection's trust store, beside the
    // default ones.
    static CURLcode add_roots(CURL*, void* ssl_ctx, void* user) {
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
        for (X509* cert : static_cast<Impl*>(user)->extra_roots) X509_STORE_add_cert(store, cert);
        return CURLE_OK;
    }

    CURL* checkout() {
        {
            std::lock_guard lock(pool_mu);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        CURL* h = curl_easy_init();
        if (h) configure(h);
        return h;
    }
    // The options every request shares, set once per pooled handle. A handle
    // keeps its live connections between requests, so the next request to the
    // same origin skips the TCP and TLS handshakes.
    void configure(CURL* h) {
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(kConnectTimeLimit.count()));
        curl_easy_setopt(h, CURLOPT_SHARE, share);
        // Through a proxy from the environment, the tunnel's own "200 Connection
        // established" would otherwise reach the header callback first and be
        // taken for the service's answer.
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (connect_to.list) {
            curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.list);
            // The map names where connections go; a proxy from the environment
            // would silently send them elsewhere.
            curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        }
        if (!extra_roots.empty()) {
            curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Impl::add_roots);
            curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, this);
        }
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    }
    void checkin(CURL* h) {
        std::lock_guard lock(pool_mu);
        idle.push_back(h);
    }
};

std::optional<UrlOrigin> url_origin(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    // The flags a transfer parses its URL with.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    UrlOrigin origin{to_lower_ascii(*scheme), to_lower_ascii(*host), *port,
                     part(CURLUPART_USER) || part(CURLUPART_PASSWORD)};
    if (auto zone = part(CURLUPART_ZONEID)) origin.host += "%" + *zone;
    return origin;
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>, std::string> HttpClient::create(HttpClientOptions options) {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return make_err(std::string(curl_easy_strerror(global)));

    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    for (const auto& entry : impl->options.connect_to) {
        if (!impl->connect_to.append(entry)) return make_err(std::string("connect-to list"));
    }
    if (!impl->options.extra_ca_pem.empty()) {
        BIO* bio = BIO_new_mem_buf(impl->options.extra_ca_pem.data(),
                                   static_cast<int>(impl->options.extra_ca_pem.size()));
        if (!bio) return make_err(std::string("extra roots"));
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            impl->extra_roots.push_back(cert);
        }
        BIO_free(bio);
        if (impl->extra_roots.empty())
            return make_err(std::string("extra roots hold no certificate"));
    }
    // Name lookups and TLS sessions are shared between the pooled handles;
    // connections themselves stay with the handle that opened them, since
    // libcurl does not support sharing a connection cache across threads.
    impl->share = curl_share_init();
    if (!impl->share) return make_err(std::string("share handle"));
    curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
    if (curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        return make_err(std::string("share handle"));
    }
    return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

Result<HttpAnswer, SendFailure> HttpClient::send(const HttpRequest& request,
                                                 const SendOptions& options) {
    CURL* h = impl_->checkout();
    if (!h) return make_err(SendFailure{"no easy handle"});

    Transfer t;
    t.options = &options;
    CurlSlist headers;
    bool ok = true;
    for (const auto& header : request.headers)
        ok = ok && headers.append(header.name + ": " + header.value);
    // libcurl would otherwise wait for "100 Continue" before larger bodies.
    ok = ok && headers.append("Expect:");
    // The service sees only the headers the caller chose: libcurl would add
    // "Accept: */*" to every request and label a body without a type as a web
    // form. An empty value removes libcurl's own header. A multipart form
    // keeps libcurl's type: only libcurl knows the boundary it writes.
    for (const char* name : {"Accept", "Content-Type"}) {
        if (request.form && std::string_view(name) == "Content-Type") continue;
        if (!has_header(request.headers, name)) ok = ok && headers.append(std::string(name) + ":");
    }
    if (!ok) {
        impl_->checkin(h);
        return make_err(SendFailure{"header list"});
    }
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
    if (request.form) {
        mime.reset(curl_mime_init(h));
        ok = mime != nullptr;
        for (const auto& part : *request.form) {
            if (!ok) break;
            curl_mimepart* p = curl_mime_addpart(mime.get());
            ok = p && curl_mime_name(p, part.name.c_str()) == CURLE_OK &&
                 curl_mime_data(p, part.data.data(), part.data.size()) == CURLE_OK &&
                 (!part.file_name || curl_mime_filename(p, part.file_name->c_str()) == CURLE_OK) &&
                 (!part.mime_type || curl_mime_type(p, part.mime_type->c_str()) == CURLE_OK);
        }
        if (!ok) {
            impl_->checkin(h);
            return make_err(SendFailure{"multipart form"});
        }
    }

    // libcurl reads a limit of 0 as "none"; a caller's zero or negative limit
    // means the shortest one instead.
    const auto limit = std::clamp(request.timeout.value_or(kRequestTimeLimit),
                                  std::chrono::milliseconds(1), kRequestTimeLimit);
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    // Every request sets the method options afresh: the handle keeps the
    // previous request's otherwise.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (mime) {
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else if (request.method == "POST" || !request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    bool abandoned = false;
    const CURLcode rc = options.abandon
                            ? AbandonableTransfer::perform(h, *options.abandon, abandoned)
                            : curl_easy_perform(h);
    // The handle outlives this call; nothing of this request may stay on it.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (mime) {
        curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
        mime.reset();
    }
    if (abandoned) {
        // A transfer cut off midway leaves nothing worth reusing.
        curl_easy_cleanup(h);
        return make_err(SendFailure{"abandoned", true});
    }
    impl_->checkin(h);

    if (!t.headers_done) {
        return make_err(SendFailure{error_text[0] ? error_text : curl_easy_strerror(rc)});
    }
    if (rc != CURLE_OK) {
        t.answer.body_read = t.skipped      ? BodyRead::skipped
                             : t.over_limit ? BodyRead::over_limit
                                            : BodyRead::failed;
        if (t.skipped) t.answer.body.clear();
    }
    return std::move(t.answer);
}

}  // namespace quendle
