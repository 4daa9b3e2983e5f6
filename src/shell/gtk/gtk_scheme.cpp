#include "shell/gtk/gtk_scheme.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>

#include "common/paths.h"
#include "config/app_config.h"
#include "shell/paths.h"

namespace quendle::shell::gtk {
namespace {

constexpr char kHost[] = "localhost";

void finish(WebKitURISchemeRequest* request, const config::AppContext& context, int status,
            const char* reason, std::string body, const char* mime_type) {
    // The GBytes takes the string over, so the page's bytes are not copied again.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, mime_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                context.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& context = *static_cast<const config::AppContext*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (is_app_origin(webkit_uri_scheme_request_get_uri(request)) && path) {
        const config::EmbeddedAsset* asset = config::find_asset(path);
        if (auto bytes = asset ? config::load_asset(path) : std::nullopt) {
            const std::string mime(asset->mime_type);
            finish(request, context, 200, "OK", std::move(*bytes), mime.c_str());
            return;
        }
    }
    finish(request, context, 404, "Not Found", "", "text/plain");
}

}  // namespace

std::string page_uri(const std::string& page) {
    return std::string(kAppScheme) + "://" + kHost + "/" + page;
}

bool is_app_origin(const char* uri) {
    if (!uri) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool ours = scheme && std::strcmp(scheme, kAppScheme) == 0 && host &&
                      std::strcmp(host, kHost) == 0 && g_uri_get_port(parsed) == -1 &&
                      !g_uri_get_userinfo(parsed);
    g_uri_unref(parsed);
    return ours;
}

WebKitWebContext* create_web_context(const config::AppContext& context) {
    // Both windows share this context, so the overlay page reads what the
    // main page stores.
    // Without a data directory (no HOME) nothing is stored: the paths would
    // otherwise resolve under "/", and set-up ends the process for the same
    // reason right after.
    WebKitWebsiteDataManager* manager = nullptr;
    if (auto data = app_data_directory()) {
        const std::string web_data = data.value() + "/webview";
        const std::string web_cache = cache_home() + "/" + context.identifier + "/webview";
        // The web engine makes what it stores under these (local storage, its
        // caches, the HSTS list) with the process umask, open to other users;
        // folders of ours that are closed first keep all of it private.
        for (const std::string& folder :
             {data.value(), web_data, cache_home() + "/" + context.identifier, web_cache}) {
            if (auto made = make_private_directory(folder); !made)
                std::fprintf(stderr, "quendle: %s\n", made.error().c_str());
        }
        manager =
            webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                            "base-cache-directory", web_cache.c_str(), nullptr);
    } else {
        manager = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // One document per view and no back-forward history: nothing to cache.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web_context, kAppScheme, serve,
                                           const_cast<config::AppContext*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    return web_context;
}

}  // namespace quendle::shell::gtk
