/*
 * Loads, saves and deletes one server's website session record in the encrypted store. The three
 * operations get their Store from website_store, which returns it already locked, and keep it in a
 * local variable so that the lock lasts until they return. Errors come back as message strings.
 */
#include "session_store/website.h"

#include "session_store/files.h"
#include "shell/paths.h"

namespace quendle::session_store {

Result<std::string, std::string> credential_directory(shell::App&) {
    auto dir = shell::app_data_directory();
    if (!dir) return make_err("failed to resolve app data directory (" + dir.error() + ")");
    return dir;
}

Result<Store, std::string> website_store(const std::string& base_directory,
                                         std::string_view server_id, bool debug) {
    auto store = Store::open(base_directory, server_id, debug);
    // The suffix must be set before path() or any encryption, because the namespace is both the
    // file name and the associated data. Server "abc" in a release build turns "release.abc" into
    // "release.abc.website-v2".
    if (store) store.value().set_namespace(store.value().name_space() + ".website-v2");
    return store;
}

Result<std::optional<desktop_auth::StoredDesktopSessionV2>, std::string> read_website(
    const std::string& base_directory, std::string_view server_id, bool debug) {
    using Session = desktop_auth::StoredDesktopSessionV2;
    auto store = website_store(base_directory, server_id, debug);
    if (!store) return make_err(std::move(store).error());
    const std::string path = store.value().path();
    auto bytes = bounded_read(path);
    if (!bytes) return make_err(std::move(bytes).error());
    // No stored file is a successful read with an empty result, not an error.
    if (!bytes.value()) return std::optional<Session>();
    // A failure here ends the read before anything is decrypted.
    if (auto moded = private_file(path); !moded) return make_err(std::move(moded).error());
    return store.value().decrypt<Session>(*bytes.value(), desktop_auth::read_stored_session);
}

Result<void, std::string> write_website(const std::string& base_directory,
                                        std::string_view server_id, bool debug,
                                        const desktop_auth::StoredDesktopSessionV2& session) {
    auto store = website_store(base_directory, server_id, debug);
    if (!store) return make_err(std::move(store).error());
    return store.value().write(desktop_auth::stored_session_to_json(session));
}

Result<void, std::string> delete_website(const std::string& base_directory,
                                         std::string_view server_id, bool debug) {
    auto store = website_store(base_directory, server_id, debug);
    if (!store) return make_err(std::move(store).error());
    // Removes this record's file only; the shared key stays for the other namespaces.
    return delete_file_if_present(store.value().path());
}

}  // namespace quendle::session_store
