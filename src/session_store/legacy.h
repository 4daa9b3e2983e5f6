#pragma once
// The session records of legacy-mode server profiles, which the main page
// keeps itself and asks us to store: one encrypted record per server id and
// local-debug flag ("{debug|release}.{server id}.enc"), and the plain-text
// files an earlier version left in the application data directory, which are
// only read, moved into the encrypted store and then deleted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quendle::session_store {

struct StoredSessionRecord {
    std::string access_token;
    std::optional<std::string> session_id;
    std::optional<std::string> expires_at;  // opaque text

    // {"access_token", "session_id", "expires_at"}, null for absent values.
    Json to_json() const;
    bool operator==(const StoredSessionRecord&) const = default;
};

// "access_token" a string; "session_id" and "expires_at" a string, null or
// missing; other keys ignored. The error is the decoder's message.
Result<StoredSessionRecord, std::string> decode_stored_session_record(const Json& value);

// 1 to 8,192 bytes without White_Space.
Result<void, std::string> validate_session_token(std::string_view token);
// The token, then a present session id of 1 to 8,192 bytes, then a present
// expiry of 1 to 128 bytes; the error is the first rule's message.
Result<void, std::string> validate_session_record(const StoredSessionRecord& record);

// The earlier version's plain-text inputs: with the local-debug flag
// "account-session.{server id}.json" (a JSON record), without it
// "account-session.token" (the bare token) for "quendle" only.
std::vector<std::string> legacy_paths(const std::string& base_directory, std::string_view server_id,
                                      bool local_debug);

// The encrypted record; without one, the first plain-text input that holds a
// valid record, moved into the encrypted store. A record on disk that does not
// decrypt or validate reads as none and leaves the inputs alone.
Result<std::optional<StoredSessionRecord>, std::string> read(const std::string& base_directory,
                                                             std::string_view server_id,
                                                             bool local_debug);
// Validates, stores encrypted, then deletes the plain-text inputs.
Result<void, std::string> write(const std::string& base_directory, std::string_view server_id,
                                bool local_debug, const StoredSessionRecord& record);
// Deletes the plain-text inputs, then the encrypted record; absent is done.
Result<void, std::string> remove(const std::string& base_directory, std::string_view server_id,
                                 bool local_debug);

}  // namespace quendle::session_store
