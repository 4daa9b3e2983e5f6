#pragma once
// The website session's file in the encrypted store, and the store's base
// directory. Each function holds the store lock from its open to its return.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "desktop_auth/stored_session.h"
#include "session_store/store.h"
#include "shell/shell.h"

namespace quendle::session_store {

// The application data directory, or "failed to resolve app data directory ({})".
Result<std::string, std::string> credential_directory(shell::App& app);

// A store whose namespace is "{flavour}.{server id}.website-v2".
Result<Store, std::string> website_store(const std::string& base_directory,
                                         std::string_view server_id, bool debug);
Result<std::optional<desktop_auth::StoredDesktopSessionV2>, std::string> read_website(
    const std::string& base_directory, std::string_view server_id, bool debug);
Result<void, std::string> write_website(const std::string& base_directory,
                                        std::string_view server_id, bool debug,
                                        const desktop_auth::StoredDesktopSessionV2& session);
Result<void, std::string> delete_website(const std::string& base_directory,
                                         std::string_view server_id, bool debug);

}  // namespace quendle::session_store
