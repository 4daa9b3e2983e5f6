/*
 * Saves dictation results as encrypted files, brings them back after a restart and deletes them
 * once acknowledged. The ids of a result choose the store namespace and with it the file, so the
 * namespace has to be set before anything is read or written. Saving and recovery both write
 * through pending_write, which first reads the stored record and lets only a permitted successor
 * replace it. Recovery and acknowledgement compare the ids inside the decrypted record again
 * instead of relying on the file name.
 */
#include "dictation_state/pending_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "common/encoding.h"
#include "common/unicode.h"
#include "session_store/files.h"

namespace quendle::dictation_state {
namespace {

using session_store::Store;

constexpr char kInvalidIdentity[] = "invalid native result identity";
constexpr char kKeyUnavailable[] = "native result encryption key unavailable";
constexpr char kPendingWord[] = ".native-pending.";
constexpr char kEncrypted[] = ".enc";

std::string flavour(bool debug) {
    return debug ? "debug" : "release";
}

// The zero byte marks where the first part ends. Without it the pairs ("ab", "c") and ("a", "bc")
// would both hash "abc" and share a digest.
std::string digest(std::string_view first, std::string_view second) {
    std::string bytes(first);
    bytes.push_back('\0');
    bytes.append(second);
    return hex_encode(sha256(bytes));
}

// The names in the directory, in the order the system lists them.
Result<std::vector<std::string>, std::string> directory_names(const std::string& dir) {
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) return make_err(session_store::io_error(errno));
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(handle);
        if (!entry) break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    // Saved first because closedir may change errno.
    const int error_number = errno;
    ::closedir(handle);
    if (error_number != 0) return make_err(session_store::io_error(error_number));
    return names;
}

// Recovery writes its finalised records through this check too, so a stored record that fails it
// cannot be finalised.
bool is_writable_identity(const PendingResult& r) {
    return !r.local_scope_id.empty() && r.result_id && !r.result_id->empty() &&
           is_uuid(r.producer_id) && r.mode == "dictation" && r.transcript &&
           !r.transcript->empty();
}

// A file may only move forward: the same generation of the same result at a
// revision not below the stored one, identical when the revision is equal, and
// never from final back to not final.
bool replaces(const PendingResult& stored, const PendingResult& next) {
    if (stored.local_scope_id != next.local_scope_id || stored.producer_id != next.producer_id ||
        stored.result_id != next.result_id || stored.auth_epoch != next.auth_epoch ||
        stored.generation != next.generation || stored.transcript != next.transcript) {
        return false;
    }
    // With revision 5 stored, 4 is refused, 5 passes only as an identical repeat, and 6 passes
    // unless it would turn a final record back into an unfinished one.
    if (next.revision < stored.revision) return false;
    if (next.revision == stored.revision && !(next == stored)) return false;
    return !(stored.final && !next.final);
}

Result<std::size_t, std::string> count_pending_files(const std::string& dir, bool debug) {
    auto names = directory_names(dir);
    if (!names) return make_err(std::move(names).error());
    const std::string start = flavour(debug) + kPendingWord;
    std::size_t count = 0;
    for (const auto& name : names.value()) {
        // Debug and release files are counted apart, and other encrypted files in the directory do
        // not count.
        if (name.starts_with(start) && name.ends_with(kEncrypted)) ++count;
    }
    return count;
}

// The key of a pending write. An existing key file is only ever loaded: if it
// cannot be used, replacing it would orphan every file written under it. A new
// key is made only while no encrypted file exists, for the same reason.
Result<session_store::CipherKey, std::string> pending_key(Store& store) {
    const std::string key_path = (std::filesystem::path(store.dir()) / "master.key").string();
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as an existing key file. So does any
    // error other than ENOENT: when in doubt, no new key is made.
    const bool key_file_exists = ::lstat(key_path.c_str(), &st) == 0 || errno != ENOENT;
    if (!key_file_exists) {
        auto names = directory_names(store.dir());
        if (!names) return make_err(std::move(names).error());
        for (const auto& name : names.value()) {
            // Wider than the capacity count: an encrypted file of either flavour and of any kind
            // blocks a new key.
            if (name.ends_with(kEncrypted)) return make_err(std::string(kKeyUnavailable));
        }
    }
    auto key = store.key(/*create=*/!key_file_exists);
    if (!key) {
        // With a key file present the cause is replaced by the fixed message; a failure to create
        // a key keeps its own.
        if (key_file_exists) return make_err(std::string(kKeyUnavailable));
        return make_err(std::move(key).error());
    }
    if (!key.value()) return make_err(std::string(kKeyUnavailable));
    return std::move(*key.value());
}

Result<Store, std::string> open_at(const std::string& directory, std::string_view server_id,
                                   bool debug, std::string name_space) {
    auto store = Store::open(directory, server_id, debug);
    if (store) store.value().set_namespace(std::move(name_space));
    return store;
}

}  // namespace

std::string pending_prefix(std::string_view server_id, bool debug, std::string_view scope) {
    return flavour(debug) + kPendingWord + digest(server_id, scope) + ".";
}

std::string pending_namespace(std::string_view server_id, bool debug, std::string_view scope,
                              std::string_view producer_id, std::string_view result_id) {
    return pending_prefix(server_id, debug, scope) + digest(producer_id, result_id);
}

Result<std::optional<PendingResult>, std::string> pending_read(Store& store) {
    const std::string path = store.path();
    auto bytes = session_store::bounded_read_limit(path, kPendingReadCap);
    if (!bytes) return make_err(std::move(bytes).error());
    // No file is a normal answer, not an error; callers tell the two apart.
    if (!bytes.value()) return std::optional<PendingResult>();
    if (auto moded = session_store::private_file(path); !moded)
        return make_err(std::move(moded).error());
    auto record = store.decrypt<PendingResult>(
        *bytes.value(), [](const Json& json) -> std::optional<PendingResult> {
            auto parsed = PendingResult::from_json(json);
            if (!parsed) return std::nullopt;
            return std::move(parsed).value();
        });
    if (!record) return make_err(std::move(record).error());
    if (!record.value()) return make_err(std::string("invalid encrypted native result"));
    return record;
}

// The caller must already have set the namespace that belongs to this result; it is not compared
// with the record's ids here.
Result<void, std::string> pending_write(Store& store, const PendingResult& result, bool debug) {
    if (!is_writable_identity(result)) return make_err(std::string(kInvalidIdentity));
    const Json json = result.to_json();
    std::string encoded;
    try {
        // Strict: text that is not UTF-8 is refused rather than silently altered.
        encoded = json.dump();
    } catch (const Json::exception&) {
        return make_err(std::string("invalid native result"));
    }
    // The encoded text is only measured; write_with receives the JSON value. The limit lies 32
    // bytes below the read cap, which leaves room for the encryption's own bytes.
    if (encoded.size() > kMaxPendingJson)
        return make_err(std::string("native result exceeds size limit"));

    // A stored file that cannot be read stops the write, so it is left in place rather than
    // overwritten.
    auto existing = pending_read(store);
    if (!existing) return make_err(std::move(existing).error());
    if (existing.value()) {
        if (!replaces(*existing.value(), result))
            return make_err(std::string("stale native result revision"));
    } else {
        // Only a new file needs room: with 32 files present, an update to one of them still goes
        // through, while a new result is refused.
        auto count = count_pending_files(store.dir(), debug);
        if (!count) return make_err(std::move(count).error());
        if (count.value() >= kMaxPendingFiles)
            return make_err(std::string("native pending capacity reached"));
    }

    // Taken last, so a write refused by the checks above never creates a key.
    auto key = pending_key(store);
    if (!key) return make_err(std::move(key).error());
    return store.write_with(key.value(), json);
}

Result<void, std::string> save_native_pending(const std::string& directory,
                                              std::string_view server_id, bool debug,
                                              const PendingResult& result) {
    // An absent result id still yields a name here; pending_write then refuses the record.
    auto store = open_at(directory, server_id, debug,
                         pending_namespace(server_id, debug, result.local_scope_id,
                                           result.producer_id, result.result_id.value_or("")));
    if (!store) return make_err(std::move(store).error());
    return pending_write(store.value(), result, debug);
}

Result<std::vector<PendingResult>, std::string> recover_native_pending(
    const std::string& directory, std::string_view server_id, bool debug, std::string_view scope,
    std::string_view own_producer_id) {
    auto opened = Store::open(directory, server_id, debug);
    if (!opened) return make_err(std::move(opened).error());
    Store& store = opened.value();
    const std::string prefix = pending_prefix(server_id, debug, scope);
    // The names are collected before the loop, so the files written back below do not change which
    // ones are visited.
    auto names = directory_names(store.dir());
    if (!names) return make_err(std::move(names).error());

    std::vector<PendingResult> recovered;
    for (const auto& name : names.value()) {
        if (!is_valid_utf8(name) || !name.ends_with(kEncrypted)) continue;
        const std::string name_space = name.substr(0, name.size() - std::strlen(kEncrypted));
        if (!name_space.starts_with(prefix)) continue;
        store.set_namespace(name_space);
        auto read = pending_read(store);
        if (!read) return make_err(std::move(read).error());
        if (!read.value()) continue;  // acknowledged meanwhile by a second process
        PendingResult record = std::move(*read.value());
        // Rebuilds the name from the decrypted ids, so a record is accepted only from the file its
        // own ids lead to.
        if (record.local_scope_id != scope ||
            pending_namespace(server_id, debug, record.local_scope_id, record.producer_id,
                              record.result_id.value_or("")) != name_space) {
            return make_err(std::string("native result identity mismatch"));
        }
        // This process's own unfinished record is returned as it is, since its work may still be
        // going on.
        if (!record.final && record.producer_id != own_producer_id) {
            if (record.revision == std::numeric_limits<std::uint64_t>::max())
                return make_err(std::string("native result revision overflow"));
            // Left by a process that ended: nothing was delivered.
            record.revision += 1;
            // The raised revision lets replaces accept the change: an unfinished record at 7 is
            // written back as final at 8, while a changed record still at 7 would be refused.
            // Writing it before returning it means that an acknowledgement of revision 8 matches
            // the file.
            record.finish_not_inserted(std::nullopt);
            if (auto written = pending_write(store, record, debug); !written)
                return make_err(std::move(written).error());
        }
        // The 33rd record fails the call instead of being left out silently. Records already
        // finalised stay so on disk, and a later recovery does not raise their revision again.
        if (recovered.size() >= kMaxRecovered)
            return make_err(std::string("native pending capacity exceeded"));
        recovered.push_back(std::move(record));
    }
    return recovered;
}

Result<PendingAck, std::string> ack_native_pending(const std::string& directory,
                                                   std::string_view server_id, bool debug,
                                                   std::string_view scope,
                                                   std::string_view result_id,
                                                   std::uint64_t generation, std::uint64_t revision,
                                                   std::string_view producer_id) {
    // The given ids choose the file, so a wrong producer id normally ends in absent, not mismatch.
    // Repeating an acknowledgement after the deletion gives absent as well.
    auto store = open_at(directory, server_id, debug,
                         pending_namespace(server_id, debug, scope, producer_id, result_id));
    if (!store) return make_err(std::move(store).error());
    auto read = pending_read(store.value());
    if (!read) return make_err(std::move(read).error());
    if (!read.value()) return PendingAck::absent;
    const PendingResult& stored = *read.value();
    // A wrong generation or revision, or a record that is not final, keeps the file, so a newer
    // state is not deleted by an acknowledgement of an older one.
    if (stored.local_scope_id != scope || stored.result_id != result_id ||
        stored.producer_id != producer_id || stored.generation != generation ||
        stored.revision != revision || !stored.final) {
        return PendingAck::mismatch;
    }
    if (auto deleted = session_store::delete_file_if_present(store.value().path()); !deleted)
        return make_err(std::move(deleted).error());
    // The deletion must survive a crash too, or the result would come back.
    if (auto synced = session_store::sync_directory(store.value().dir()); !synced)
        return make_err(session_store::io_error(synced.error()));
    return PendingAck::deleted;
}

Result<PendingAck, std::string> ack_native_pending_with_history(
    const std::string& directory, std::string_view server_id, bool debug, std::string_view scope,
    std::string_view result_id, std::uint64_t generation, std::uint64_t revision,
    std::string_view producer_id, const HistorySupersession& supersession) {
    // A match here is not enough to delete: the call below still compares the same values with the
    // stored record.
    if (!supersession.matches(scope, result_id, generation, revision, producer_id))
        return PendingAck::mismatch;
    return ack_native_pending(directory, server_id, debug, scope, result_id, generation, revision,
                              producer_id);
}

}  // namespace quendle::dictation_state
