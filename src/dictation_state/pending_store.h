#pragma once
// Dictation results kept on disk until the main page stored them in the
// account's history, so that a quit or a crash loses none. One encrypted file
// of the encrypted store per result and producing process; assistant and
// translation results are never written here.
//
// File names are digests of the ids, never the ids themselves:
//   "{flavour}.native-pending.{hex sha256(server id, 0, scope)}.
//    {hex sha256(producer id, 0, result id)}.enc"
// so no id, whatever its bytes, can change which file a path names. The name
// (without ".enc") is also the encryption's associated data, so a file renamed
// to another result's name does not open.
//
// Every operation opens the store, and so holds its file lock, from start to
// return. Callers that hold PENDING_RESULTS take it before the store lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "dictation_state/history_supersession.h"
#include "dictation_state/pending_result.h"
#include "session_store/store.h"

namespace quendle::dictation_state {

// The JSON of one result; with magic, nonce and tag a file stays within the read cap.
inline constexpr std::size_t kMaxPendingJson = 4'194'272;
inline constexpr std::size_t kPendingReadCap = 4'194'304;
// Files of one flavour, all servers and accounts together, when a new one is made.
inline constexpr std::size_t kMaxPendingFiles = 32;
// Results one recovery returns.
inline constexpr std::size_t kMaxRecovered = 32;

enum class PendingAck { absent, mismatch, deleted };

// "{flavour}.native-pending.{account digest}." — the start of one account's files.
std::string pending_prefix(std::string_view server_id, bool debug, std::string_view scope);
// The prefix followed by the result digest; an absent result id counts as "".
std::string pending_namespace(std::string_view server_id, bool debug, std::string_view scope,
                              std::string_view producer_id, std::string_view result_id);

// The record in the store's current namespace; none when there is no file.
// Anything that does not decrypt to a record is "invalid encrypted native result".
Result<std::optional<PendingResult>, std::string> pending_read(session_store::Store& store);
// Writes the record into the store's current namespace under the identity,
// size, staleness, capacity and key rules, in that order.
Result<void, std::string> pending_write(session_store::Store& store, const PendingResult& result,
                                        bool debug);

Result<void, std::string> save_native_pending(const std::string& directory,
                                              std::string_view server_id, bool debug,
                                              const PendingResult& result);
// Every file of the account, in directory order; another process's unfinished
// record is finalised as not inserted (revision + 1) and written back. One
// unreadable or foreign file fails the whole recovery.
Result<std::vector<PendingResult>, std::string> recover_native_pending(
    const std::string& directory, std::string_view server_id, bool debug, std::string_view scope,
    std::string_view own_producer_id);
// Deletes the file only when it holds exactly this final state.
Result<PendingAck, std::string> ack_native_pending(const std::string& directory,
                                                   std::string_view server_id, bool debug,
                                                   std::string_view scope,
                                                   std::string_view result_id,
                                                   std::uint64_t generation, std::uint64_t revision,
                                                   std::string_view producer_id);
// Mismatch, without opening the store, unless the supersession matches.
Result<PendingAck, std::string> ack_native_pending_with_history(
    const std::string& directory, std::string_view server_id, bool debug, std::string_view scope,
    std::string_view result_id, std::uint64_t generation, std::uint64_t revision,
    std::string_view producer_id, const HistorySupersession& supersession);

}  // namespace quendle::dictation_state
