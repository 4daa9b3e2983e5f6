/*
 * Exercises the encrypted per-result files in a data directory's credentials folder: saving a
 * dictation, recovering an account's records, and acknowledging one so that its file is deleted.
 * Records come from one builder with fixed field values, go through the store's functions, and are
 * checked by recovery or by file names and bytes on disk. The fixture owns a temporary directory,
 * and table tests that write files take a fresh one per case so that no case inherits another's
 * files. The last two tests need no disk: they check when a history entry supersedes a pending
 * result and which JSON it is read from.
 */
#include "dictation_state/pending_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "common/encoding.h"
#include "pending_printer.h"
#include "support/temp_dir.h"

namespace quendle::dictation_state {
namespace {

// The server name goes into the account digest of the file names, so saving, recovering and the
// names computed by the tests must all use the same value.
constexpr char kServer[] = "tamselflow";
// Producer ids have to be UUIDs, since saving refuses other text. Two are needed to tell a
// process's own records from those another one left behind.
constexpr char kProducer[] = "6f1c2a9e-8d3b-4c5e-9a7f-0b1c2d3e4f50";
constexpr char kOtherProducer[] = "0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f70";

// The parameters are the fields most tests vary; the rest is constant, so two calls with the same
// arguments compare equal. Tests rely on that when they build an expected record afresh instead of
// keeping the saved one. Result id and scope, together with the producer, decide which file a
// record goes to, while revision and final do not.
PendingResult dictation(std::uint64_t revision = 2, bool final = false,
                        std::string result_id = "r1", std::string scope = "s1") {
    PendingResult r;
    r.local_scope_id = std::move(scope);
    r.producer_id = kProducer;
    r.session_id = 4;
    r.result_id = std::move(result_id);
    r.generation = 1;
    r.revision = revision;
    r.final = final;
    r.auth_epoch = 3;
    r.transcript = "hello world";
    r.output = "Hello world.";
    r.polished_text = "Hello, world.";
    r.polish_status = polish::PolishStatus::succeeded;
    r.polish_style = polish::PolishStyle::concise;
    r.delivery = Delivery::inserted;
    r.duration_ms = 1200;
    r.completed_at_ms = 1'700'000'000'000;
    return r;
}

// Turns success into the text "ok", so a table can hold one expected string per case and a failed
// check prints the actual error.
std::string text_of(const Result<void, std::string>& r) {
    return r ? "ok" : r.error();
}

class PendingStore : public ::testing::Test {
  protected:
    Result<void, std::string> save(const PendingResult& r) {
        return save_native_pending(data_.path(), kServer, /*debug=*/true, r);
    }
    Result<std::vector<PendingResult>, std::string> recover(std::string_view own,
                                                            std::string_view scope = "s1") {
        return recover_native_pending(data_.path(), kServer, true, scope, own);
    }
    // With no name this gives the directory itself, with a trailing slash.
    std::string credentials(const std::string& name = "") const {
        return data_ / ("credentials/" + name);
    }
    // Replaces whatever the file held. The stream is a temporary, so it is closed by the end of
    // the statement and its bytes are written out before a following recovery opens the file.
    void put(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(credentials());
        std::ofstream(credentials(name), std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, so pass the name of a file that has
    // been saved.
    std::string contents(const std::string& name) const {
        std::ifstream in(credentials(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Filters by name because the credentials directory also holds master.key, which must not
    // count as a record. The iterator throws when the directory does not exist, so a save has to
    // come first.
    std::vector<std::string> pending_files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(credentials())) {
            const std::string name = e.path().filename().string();
            if (name.find(".native-pending.") != std::string::npos) out.push_back(name);
        }
        return out;
    }
    // Builds the name with the store's own function, so it can find a file but cannot prove the
    // naming rule; the digest test computes the name independently for that.
    std::string file_of(const PendingResult& r) const {
        return pending_namespace(kServer, true, r.local_scope_id, r.producer_id,
                                 r.result_id.value_or("")) +
               ".enc";
    }

    quendle::testing::TempDir data_;
};

// The ids carry path separators, parent steps and a control byte. If they reached the file name
// unhashed, the file could land outside the credentials directory.
TEST_F(PendingStore, FileNamesAreDigestsOfTheIdsWhateverTheirBytes) {
    PendingResult r = dictation(2, false, "../../escape/\x01", "../scope/..");
    ASSERT_EQ(text_of(save(r)), "ok");
    const auto files = pending_files();
    ASSERT_EQ(files.size(), 1u);
    // The NUL byte keeps the two ids apart: without it, server "ab" with scope "c" would hash the
    // same input as server "a" with scope "bc". It is added as a char because a string literal
    // holding only a NUL would append nothing.
    const std::string account = hex_encode(sha256(std::string(kServer) + '\0' + "../scope/.."));
    const std::string result =
        hex_encode(sha256(std::string(kProducer) + '\0' + "../../escape/\x01"));
    EXPECT_EQ(files[0], "debug.native-pending." + account + "." + result + ".enc");
    // This is mode 0600. Testing for equality also fails on a stray group or other bit.
    EXPECT_EQ(std::filesystem::status(credentials(files[0])).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Starts from a record that would save and spoils a single field per case, so the refusal can only
// come from that field.
TEST_F(PendingStore, OnlyCompleteDictationRecordsAreWritten) {
    struct Case {
        const char* name;
        std::function<void(PendingResult&)> change;
    };
    const Case cases[] = {
        {"assistant", [](auto& r) { r.mode = "assistant"; }},
        {"translation", [](auto& r) { r.mode = "translation"; }},
        {"empty transcript", [](auto& r) { r.transcript = ""; }},
        {"no transcript", [](auto& r) { r.transcript.reset(); }},
        {"no result id", [](auto& r) { r.result_id.reset(); }},
        {"empty result id", [](auto& r) { r.result_id = ""; }},
        {"producer id not a UUID", [](auto& r) { r.producer_id = "producer"; }},
        {"empty scope", [](auto& r) { r.local_scope_id = ""; }},
    };
    for (const auto& c : cases) {
        PendingResult r = dictation();
        c.change(r);
        EXPECT_EQ(text_of(save(r)), "invalid native result identity") << c.name;
    }
    // The identity check has to come before the store creates its key, or a refused record would
    // still leave something on disk.
    EXPECT_FALSE(std::filesystem::exists(credentials("master.key")));

    PendingResult big = dictation();
    // The transcript alone fills the limit, so the JSON around it puts the record over. The ids
    // are valid here, which is why the error is the one about size.
    big.transcript = std::string(kMaxPendingJson, 'a');
    EXPECT_EQ(text_of(save(big)), "native result exceeds size limit");
}

// Pairs a stored record with a second write to the same file. The write passes when its revision
// is higher and it neither reopens a final record nor alters the transcript or epoch; at an equal
// revision, only an identical record passes.
TEST_F(PendingStore, AFileOnlyMovesForward) {
    struct Case {
        const char* name;
        PendingResult stored;
        PendingResult next;
        const char* outcome;
    };
    PendingResult other_text = dictation(7);
    other_text.output = "Something else.";
    // Revision 9 is later than the stored 7, so the revision cannot be the reason for the refusal,
    // here or for the epoch record below, although the error text is the same.
    PendingResult other_transcript = dictation(9);
    other_transcript.transcript = "another";
    PendingResult other_epoch = dictation(9);
    other_epoch.auth_epoch = 4;
    const Case cases[] = {
        {"revision 5 over 7", dictation(7), dictation(5), "stale native result revision"},
        {"equal revision, same record", dictation(7), dictation(7), "ok"},
        {"equal revision, other content", dictation(7), other_text, "stale native result revision"},
        {"later revision", dictation(7), dictation(9), "ok"},
        {"final to not final", dictation(7, true), dictation(9, false),
         "stale native result revision"},
        {"not final to final", dictation(7, false), dictation(9, true), "ok"},
        {"other transcript", dictation(7), other_transcript, "stale native result revision"},
        {"other epoch", dictation(7), other_epoch, "stale native result revision"},
    };
    for (const auto& c : cases) {
        quendle::testing::TempDir fresh;
        auto write = [&](const PendingResult& r) {
            return text_of(save_native_pending(fresh.path(), kServer, true, r));
        };
        ASSERT_EQ(write(c.stored), "ok") << c.name;
        EXPECT_EQ(write(c.next), c.outcome) << c.name;
        // Recovering as the same producer returns an unfinished record untouched; another producer
        // id would finalise it and hide what the save left.
        auto recovered = recover_native_pending(fresh.path(), kServer, true, "s1", kProducer);
        ASSERT_TRUE(recovered) << c.name;
        ASSERT_EQ(recovered.value().size(), 1u) << c.name;
        // A refused write must leave the earlier record intact, not merely report an error.
        const PendingResult& expected = std::string(c.outcome) == "ok" ? c.next : c.stored;
        EXPECT_EQ(recovered.value()[0], expected) << c.name;
    }
}

TEST_F(PendingStore, CapacityCountsNewFilesOnly) {
    // The limit is counted over the accounts together: the 32 files are spread over s0, s1 and s2
    // as 11, 11 and 10.
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(text_of(save(
                      dictation(2, false, "r" + std::to_string(i), "s" + std::to_string(i % 3)))),
                  "ok");
    }
    // r32 would go into s1, which holds just 11 records, yet it is the 33rd file and is refused.
    // r0 in s0 already has a file, so revision 3 replaces revision 2 there and the count stays at
    // 32.
    EXPECT_EQ(text_of(save(dictation(2, false, "r32"))), "native pending capacity reached");
    EXPECT_EQ(text_of(save(dictation(3, false, "r0", "s0"))), "ok") << "an update of one of the 32";
    EXPECT_EQ(pending_files().size(), 32u);
}

// A new key would make files encrypted under the old one unreadable. A missing key is therefore
// created only when no encrypted file is present, and a key of the wrong length is reported and
// left in place.
TEST_F(PendingStore, AKeyIsMadeOnlyWhereNothingDependsOnTheOldOne) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // present before the save
        const char* outcome;
        std::optional<std::string> key_after;  // none: no key file
    };
    const std::string key31(31, 'k');
    // Thirty-two question marks are a marker, not a key: they mean that some 32-byte key must
    // exist, whatever its bytes. No value means that there must be no key file, which differs from
    // an empty string, where the file exists with no bytes.
    const Case cases[] = {
        {"empty directory creates the key", {}, "ok", std::string(32, '?')},
        {"no key while another encrypted file exists",
         {{"debug.tamselflow.website-v2.enc", std::string(40, 'x')}},
         "native result encryption key unavailable",
         std::nullopt},
        {"31-byte key and no encrypted file",
         {{"master.key", key31}},
         "native result encryption key unavailable",
         key31},
        {"empty key file",
         {{"master.key", ""}},
         "native result encryption key unavailable",
         std::string()},
    };
    for (const auto& c : cases) {
        quendle::testing::TempDir fresh;
        // Opening an output stream does not create parent directories, so this one must exist
        // before the files are put into it.
        std::filesystem::create_directories(fresh / "credentials");
        for (const auto& [name, bytes] : c.files)
            std::ofstream(fresh / ("credentials/" + name), std::ios::binary) << bytes;
        EXPECT_EQ(text_of(save_native_pending(fresh.path(), kServer, true, dictation())), c.outcome)
            << c.name;
        std::ifstream in(fresh / "credentials/master.key", std::ios::binary);
        // Presence is checked first, as an absent key file and an empty one would both read as an
        // empty string.
        ASSERT_EQ(in.is_open(), c.key_after.has_value()) << c.name;
        const std::string key(std::istreambuf_iterator<char>(in), {});
        if (c.key_after && *c.key_after != std::string(32, '?')) {
            EXPECT_EQ(key, *c.key_after) << c.name << ": the key file is left as it was";
        } else if (c.key_after) {
            EXPECT_EQ(key.size(), 32u) << c.name;
        }
    }
}

// Recovery by the other producer takes over "left": it comes back final, one revision up from 4 to
// 5, marked as not inserted and without output or polish. "own" stays unfinished at revision 6
// because its producer is the one asking.
TEST_F(PendingStore, RecoveryFinalisesAnotherProcesssUnfinishedRecord) {
    PendingResult left = dictation(4, false, "left");
    PendingResult own = dictation(6, false, "own");
    own.producer_id = kOtherProducer;
    ASSERT_EQ(text_of(save(left)), "ok");
    ASSERT_EQ(text_of(save(own)), "ok");

    auto recovered = recover(kOtherProducer);
    ASSERT_TRUE(recovered) << recovered.error();
    ASSERT_EQ(recovered.value().size(), 2u);
    PendingResult finalised = left;
    finalised.revision = 5;
    finalised.final = true;
    finalised.delivery = Delivery::not_inserted;
    finalised.output.reset();
    finalised.polished_text.reset();
    finalised.polish_status = polish::PolishStatus::not_requested;
    finalised.polish_style.reset();
    // Matched by result id, so the test does not depend on the order in which records are
    // recovered.
    for (const auto& r : recovered.value()) {
        EXPECT_EQ(r, *r.result_id == "left" ? finalised : own) << *r.result_id;
    }
    // The file now holds the finalised state: a second recovery by its own
    // producer returns it as it is.
    auto again = recover(kProducer);
    ASSERT_TRUE(again);
    // This time "own" is the foreign record, so just "left" is compared. It was saved at revision
    // 4, so reading 5 here means that the first recovery wrote its result back to the file.
    for (const auto& r : again.value()) {
        if (*r.result_id == "left") {
            EXPECT_EQ(r, finalised);
        }
    }
}

TEST_F(PendingStore, OneBadFileFailsItsAccountsRecoveryOnly) {
    ASSERT_EQ(text_of(save(dictation())), "ok");
    ASSERT_EQ(text_of(save(dictation(2, false, "r1", "s2"))), "ok");
    const std::string s2_file = file_of(dictation(2, false, "r1", "s2"));

    // Keeping only the first 40 bytes damages the encrypted content, and recovery has to report
    // that instead of skipping the file.
    put(s2_file, contents(s2_file).substr(0, 40));
    EXPECT_EQ(recover(kProducer, "s2").error(), "invalid encrypted native result");
    EXPECT_TRUE(recover(kProducer, "s1")) << "other accounts are not read";

    {
        // A record of another scope under this account's name; the store's
        // lock ends with the block.
        auto store = session_store::Store::open(data_.path(), kServer, true);
        ASSERT_TRUE(store);
        // Writing through the store directly is needed because a normal save derives the file name
        // from the record's own scope. The file decrypts properly, so only a check of the ids
        // inside can catch the swap.
        store.value().set_namespace(pending_namespace(kServer, true, "s2", kProducer, "r1"));
        ASSERT_TRUE(store.value().write(dictation(2, false, "r1", "s1").to_json()));
    }
    EXPECT_EQ(recover(kProducer, "s2").error(), "native result identity mismatch");

    // One byte over the read limit. These bytes are not a valid encrypted record either, so
    // getting the size error shows that the size is checked before decryption.
    put(s2_file, std::string(kPendingReadCap + 1, 'x'));
    EXPECT_EQ(recover(kProducer, "s2").error(), "stored session exceeds size limit");
}

TEST_F(PendingStore, RecoveryRefusesARevisionThatCannotGoUp) {
    // Finalising adds one to the revision, and the largest 64-bit value would wrap round to 0,
    // behind the stored state. Recovery by another producer therefore fails, while the record's
    // own producer needs no new revision and gets it back unchanged.
    const PendingResult last = dictation(std::numeric_limits<std::uint64_t>::max());
    ASSERT_EQ(text_of(save(last)), "ok");
    EXPECT_EQ(recover(kOtherProducer).error(), "native result revision overflow");
    auto own = recover(kProducer);
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(own.value(), std::vector<PendingResult>{last}) << "the file is left as it was";
}

// An acknowledgement must name the stored revision, and the record must be final. Absent and
// mismatch are ordinary outcomes rather than errors, so the call itself has to succeed in all the
// cases.
TEST_F(PendingStore, AcknowledgementDeletesOnlyTheExactFinalState) {
    struct Case {
        const char* name;
        std::optional<PendingResult> stored;
        std::uint64_t revision;
        std::optional<HistorySupersession> supersession;
        PendingAck outcome;
    };
    // Revision 8 is newer than the stored 7. The case that carries revision 7 instead is a
    // mismatch, though the same acknowledgement without a supersession deletes the file.
    const HistorySupersession newer{"s1", "r1", kProducer, 1, 8};
    const Case cases[] = {
        {"no file", std::nullopt, 7, std::nullopt, PendingAck::absent},
        {"not final", dictation(7, false), 7, std::nullopt, PendingAck::mismatch},
        {"other revision", dictation(7, true), 6, std::nullopt, PendingAck::mismatch},
        {"exact final state", dictation(7, true), 7, std::nullopt, PendingAck::deleted},
        {"supersession of the same revision", dictation(7, true), 7,
         HistorySupersession{"s1", "r1", kProducer, 1, 7}, PendingAck::mismatch},
        {"newer history entry", dictation(7, true), 7, newer, PendingAck::deleted},
    };
    for (const auto& c : cases) {
        quendle::testing::TempDir fresh;
        if (c.stored) {
            ASSERT_TRUE(save_native_pending(fresh.path(), kServer, true, *c.stored)) << c.name;
        }
        auto acked = c.supersession ? ack_native_pending_with_history(fresh.path(), kServer, true,
                                                                      "s1", "r1", 1, c.revision,
                                                                      kProducer, *c.supersession)
                                    : ack_native_pending(fresh.path(), kServer, true, "s1", "r1", 1,
                                                         c.revision, kProducer);
        ASSERT_TRUE(acked) << c.name << ": " << acked.error();
        EXPECT_EQ(acked.value(), c.outcome) << c.name;
        // The default record serves for the name, since revision and final are not part of it. A
        // file must remain exactly when one was stored and the outcome was not a deletion.
        const bool file_left =
            std::filesystem::exists(fresh / ("credentials/" + file_of(dictation())));
        EXPECT_EQ(file_left, c.stored && c.outcome != PendingAck::deleted) << c.name;
    }
}

TEST(HistorySupersession, MatchesOnlyANewerRevisionOfTheSameGeneration) {
    // This is 2^53 - 1, the largest safe integer of a JavaScript number; from 2^53 on,
    // neighbouring integers can share one double. The cases at 2^53 have an equal generation and a
    // newer revision, so only the range can refuse them.
    constexpr std::uint64_t kMaxSafe = 9'007'199'254'740'991;
    struct Case {
        const char* name;
        HistorySupersession s;
        std::uint64_t generation;
        std::uint64_t revision;
        bool matches;
    };
    const Case cases[] = {
        {"newer revision", {"s1", "r1", kProducer, 1, 5}, 1, 4, true},
        {"equal revision", {"s1", "r1", kProducer, 1, 5}, 1, 5, false},
        {"older revision", {"s1", "r1", kProducer, 1, 5}, 1, 6, false},
        {"other generation", {"s1", "r1", kProducer, 2, 5}, 1, 4, false},
        {"other scope", {"s2", "r1", kProducer, 1, 5}, 1, 4, false},
        {"other result", {"s1", "r2", kProducer, 1, 5}, 1, 4, false},
        {"producer not a UUID", {"s1", "r1", "p", 1, 5}, 1, 4, false},
        {"generation 2^53", {"s1", "r1", kProducer, kMaxSafe + 1, 5}, kMaxSafe + 1, 4, false},
        {"generation 2^53 - 1", {"s1", "r1", kProducer, kMaxSafe, 5}, kMaxSafe, 4, true},
        {"revision 2^53", {"s1", "r1", kProducer, 1, kMaxSafe + 1}, 1, 4, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.s.matches("s1", "r1", c.generation, c.revision, kProducer), c.matches)
            << c.name;
    }
}

// Edits a copy of a readable object once per case. Extra keys are refused as well as missing ones,
// and numbers are not coerced: -1 and 1.5 are rejected instead of being wrapped or truncated.
TEST(HistorySupersession, ReadsExactlyItsFiveKeys) {
    const Json full = {{"localScopeId", "s1"},
                       {"resultId", "r1"},
                       {"producerId", kProducer},
                       {"generation", 1},
                       {"revision", 5}};
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool readable;
    };
    const Case cases[] = {
        {"all five", [](Json&) {}, true},
        {"a sixth key", [](Json& j) { j["extra"] = 1; }, false},
        {"no revision", [](Json& j) { j.erase("revision"); }, false},
        {"negative generation", [](Json& j) { j["generation"] = -1; }, false},
        {"fractional revision", [](Json& j) { j["revision"] = 1.5; }, false},
        {"numeric scope", [](Json& j) { j["localScopeId"] = 1; }, false},
    };
    for (const auto& c : cases) {
        Json value = full;
        c.change(value);
        EXPECT_EQ(HistorySupersession::from_json(value).ok(), c.readable) << c.name;
    }
}

}  // namespace
}  // namespace quendle::dictation_state
