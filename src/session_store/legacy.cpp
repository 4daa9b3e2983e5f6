/*
 * Reads, writes and removes one session record per server id and debug flag, and moves plain-text
 * inputs into the encrypted store when they are first read. The three entry points open a Store
 * and keep it until they return, so its lock covers their whole sequence of file steps. Reading
 * and writing delete an input only once a valid encrypted record is in place. Decoding settles the
 * JSON types and validation the lengths, so a record decoded from disk still has to be validated.
 */
#include "session_store/legacy.h"

#include <filesystem>

#include "common/unicode.h"
#include "session_store/files.h"
#include "session_store/store.h"

namespace quendle::session_store {
namespace {

constexpr std::size_t kMaxTokenBytes = 8192;
constexpr std::size_t kMaxExpiryBytes = 128;

// Drops the decoder's message, because read treats a record of the wrong shape as none. It also
// serves as the decoding callback for Store::decrypt.
std::optional<StoredSessionRecord> record_from_json(const Json& value) {
    auto decoded = decode_stored_session_record(value);
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
}

// The record an input file holds, or none when it holds no valid one.
std::optional<StoredSessionRecord> parse_input(const std::string& bytes, bool local_debug) {
    std::optional<StoredSessionRecord> record;
    if (local_debug) {
        auto json = parse_json_strict(bytes);
        if (json) record = record_from_json(json.value());
    } else if (is_valid_utf8(bytes)) {
        // Trimming turns "abc\n" into "abc". Whitespace inside the token stays and fails the
        // validation below, as does a blank file, which trims to an empty token.
        record = StoredSessionRecord{trim_unicode_whitespace(bytes), std::nullopt, std::nullopt};
    }
    if (record && !validate_session_record(*record)) return std::nullopt;
    return record;
}

// Stops at the first failure. Since a missing file counts as deleted, the call can be repeated.
Result<void, std::string> delete_inputs(const std::vector<std::string>& inputs) {
    for (const auto& path : inputs) {
        if (auto deleted = delete_file_if_present(path); !deleted) return deleted;
    }
    return {};
}

}  // namespace

// Absent values are written as null, which decoding treats like a missing key, so a record
// survives the round trip unchanged.
Json StoredSessionRecord::to_json() const {
    return Json{{"access_token", access_token},
                {"session_id", session_id ? Json(*session_id) : Json(nullptr)},
                {"expires_at", expires_at ? Json(*expires_at) : Json(nullptr)}};
}

Result<StoredSessionRecord, std::string> decode_stored_session_record(const Json& value) {
    if (!value.is_object()) {
        return make_err("invalid type: " + std::string(value.type_name()) +
                        ", expected struct StoredSessionRecord");
    }
    StoredSessionRecord record;
    auto token = value.find("access_token");
    if (token == value.end()) return make_err(std::string("missing field `access_token`"));
    if (!token->is_string()) {
        return make_err("invalid type: " + std::string(token->type_name()) + ", expected a string");
    }
    record.access_token = token->get<std::string>();
    // Both optional fields follow one rule, with the slot pointing into the record. A null or
    // missing key leaves the slot empty; another type ends the decoding, with session_id checked
    // first.
    for (auto [key, slot] : {std::pair{"session_id", &record.session_id},
                             std::pair{"expires_at", &record.expires_at}}) {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) continue;
        if (!it->is_string()) {
            return make_err("invalid type: " + std::string(it->type_name()) +
                            ", expected a string");
        }
        *slot = it->get<std::string>();
    }
    return record;
}

Result<void, std::string> validate_session_token(std::string_view token) {
    // Sizes are bytes, not characters: 8,192 bytes pass and 8,193 fail.
    if (token.empty() || token.size() > kMaxTokenBytes || contains_unicode_whitespace(token)) {
        return make_err(
            std::string("session token must be non-empty, bounded, and contain no whitespace"));
    }
    return {};
}

Result<void, std::string> validate_session_record(const StoredSessionRecord& record) {
    if (auto valid = validate_session_token(record.access_token); !valid) return valid;
    // An absent value passes but a present empty string does not. Unlike the token, the session id
    // and the expiry may contain whitespace.
    if (record.session_id &&
        (record.session_id->empty() || record.session_id->size() > kMaxTokenBytes)) {
        return make_err(std::string("session id must be non-empty and bounded"));
    }
    if (record.expires_at &&
        (record.expires_at->empty() || record.expires_at->size() > kMaxExpiryBytes)) {
        return make_err(std::string("session expiry must be non-empty and bounded"));
    }
    return {};
}

// For the id "dev" the debug flag gives "account-session.dev.json"; without the flag the list is
// empty, so there is nothing to move or delete.
std::vector<std::string> legacy_paths(const std::string& base_directory, std::string_view server_id,
                                      bool local_debug) {
    const std::filesystem::path base(base_directory);
    if (local_debug)
        return {(base / ("account-session." + std::string(server_id) + ".json")).string()};
    if (server_id == "quendle") return {(base / "account-session.token").string()};
    return {};
}

Result<std::optional<StoredSessionRecord>, std::string> read(const std::string& base_directory,
                                                             std::string_view server_id,
                                                             bool local_debug) {
    using Found = std::optional<StoredSessionRecord>;
    // Opening comes first for two reasons: it takes the lock, and it has the server id validated
    // before legacy_paths builds a file name from it.
    auto store = Store::open(base_directory, server_id, local_debug);
    if (!store) return make_err(std::move(store).error());
    const auto inputs = legacy_paths(base_directory, server_id, local_debug);
    const std::string path = store.value().path();
    auto encrypted = bounded_read(path);
    if (!encrypted) return make_err(std::move(encrypted).error());
    // The existence of the encrypted file decides. Once it is there, the inputs are not consulted,
    // even if its content turns out to be unusable.
    if (encrypted.value()) {
        if (auto moded = private_file(path); !moded) return make_err(std::move(moded).error());
        auto record =
            store.value().decrypt<StoredSessionRecord>(*encrypted.value(), record_from_json);
        if (!record) return make_err(std::move(record).error());
        if (!record.value() || !validate_session_record(*record.value())) return Found();
        // An earlier run may have stored the record and stopped before deleting its input; this
        // read finishes that work.
        if (auto deleted = delete_inputs(inputs); !deleted)
            return make_err(std::move(deleted).error());
        return std::move(record).value();
    }
    for (const auto& input : inputs) {
        auto bytes = bounded_read(input);
        if (!bytes) return make_err(std::move(bytes).error());
        if (!bytes.value()) continue;
        // The plain text is held in SecretBytes so that it is zeroed when this iteration ends, on
        // error returns too.
        SecretBytes held(std::move(*bytes.value()));
        auto record = parse_input(held.bytes(), local_debug);
        // The input stays where it is until a valid record replaces it.
        if (!record) return Found();
        // Storing precedes deleting: if the write fails, the input is still there for the next
        // read.
        if (auto written = store.value().write(record->to_json()); !written)
            return make_err(std::move(written).error());
        if (auto deleted = delete_file_if_present(input); !deleted)
            return make_err(std::move(deleted).error());
        return record;
    }
    return Found();
}

Result<void, std::string> write(const std::string& base_directory, std::string_view server_id,
                                bool local_debug, const StoredSessionRecord& record) {
    // Checked before the store is opened, so an invalid record touches nothing on disk.
    if (auto valid = validate_session_record(record); !valid) return valid;
    auto store = Store::open(base_directory, server_id, local_debug);
    if (!store) return make_err(std::move(store).error());
    if (auto written = store.value().write(record.to_json()); !written) return written;
    // An error from here means an input could not be deleted, while the encrypted record is
    // already stored.
    return delete_inputs(legacy_paths(base_directory, server_id, local_debug));
}

Result<void, std::string> remove(const std::string& base_directory, std::string_view server_id,
                                 bool local_debug) {
    auto store = Store::open(base_directory, server_id, local_debug);
    if (!store) return make_err(std::move(store).error());
    // The inputs go first. If the encrypted record went first and an input then failed to delete,
    // the next read would move that input back into the store and revive the session.
    if (auto deleted = delete_inputs(legacy_paths(base_directory, server_id, local_debug));
        !deleted)
        return deleted;
    return delete_file_if_present(store.value().path());
}

}  // namespace quendle::session_store
