/*
 * Tests how older plain-text session files are taken over into the encrypted store. A read returns
 * the encrypted record if there is one; otherwise it imports a valid input file, encrypts it and
 * deletes the input. Writing and removing also delete the inputs, whereas an invalid input or an
 * unreadable record leaves them in place. Each test works in its own temporary directory and
 * judges the outcome by the returned record and by which files remain.
 */
#include "session_store/legacy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace quendle::session_store {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed before the function returns. Binary
// mode keeps line endings as given.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The defaults form a valid record, so a case that overrides one field tests that field alone.
StoredSessionRecord record(std::string token = "token-0123", std::optional<std::string> id = "s1",
                           std::optional<std::string> expiry = "2030-01-01") {
    return {std::move(token), std::move(id), std::move(expiry)};
}

// An error is reported as a test failure and then returned as none, so callers can compare with
// nullopt to mean that nothing was found.
std::optional<StoredSessionRecord> read_ok(const testing::TempDir& dir, const char* server,
                                           bool debug) {
    auto found = read(dir.path().string(), server, debug);
    EXPECT_TRUE(found.ok()) << (found ? "" : found.error());
    return found ? found.value() : std::nullopt;
}

// An unknown key such as "x" is ignored and a null expiry becomes an absent one. The second read
// can only be served by the encrypted file, since the input is gone by then.
TEST(LegacyRecords, PlainJsonInputMovesIntoTheEncryptedStore) {
    testing::TempDir dir;
    const std::string input = dir / "account-session.quendle.json";
    write_file(input, R"({"access_token":"token-0123","session_id":"s1","expires_at":null,"x":1})");
    const StoredSessionRecord expected{"token-0123", "s1", std::nullopt};
    EXPECT_EQ(read_ok(dir, "quendle", true), expected);
    EXPECT_FALSE(fs::exists(input));
    EXPECT_TRUE(fs::exists(dir / "credentials/debug.quendle.enc"));
    EXPECT_EQ(read_ok(dir, "quendle", true), expected) << "read back from the encrypted file";
    EXPECT_EQ(read_ok(dir, "quendle", false), std::nullopt) << "the release record is apart";
}

TEST(LegacyRecords, PlainTokenInputs) {
    struct Case {
        const char* name;
        const char* server;
        std::string content;
        std::optional<StoredSessionRecord> found;
        bool input_kept;
    };
    // Blanks and line ends around the token are trimmed, but one inside makes it invalid. An input
    // that isn't imported must survive, as it may be the only copy of what it holds.
    const Case cases[] = {
        {"token and a line feed", "quendle", "token-0123\n",
         StoredSessionRecord{"token-0123", std::nullopt, std::nullopt}, false},
        {"blank around the token", "quendle", " \t token-0123 \r\n",
         StoredSessionRecord{"token-0123", std::nullopt, std::nullopt}, false},
        {"a space inside", "quendle", "token 0123\n", std::nullopt, true},
        {"not UTF-8", "quendle", "token-\xff", std::nullopt, true},
        {"only for quendle", "tamsflow-ferno", "token-0123\n", std::nullopt, true},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const std::string input = dir / "account-session.token";
        write_file(input, c.content);
        EXPECT_EQ(read_ok(dir, c.server, false), c.found) << c.name;
        EXPECT_EQ(fs::exists(input), c.input_kept) << c.name;
    }
}

TEST(LegacyRecords, ValidationAtWrite) {
    struct Case {
        const char* name;
        StoredSessionRecord record;
        const char* error;
    };
    // The limits are inclusive and count bytes: 8,192 for the token and the session id, 128 for
    // the expiry. Whitespace includes the no-break space U+00A0, which an ASCII-only check would
    // miss. An absent id or expiry is valid, an empty one is not.
    const Case cases[] = {
        {"token of 8,192 bytes", record(std::string(8192, 't')), nullptr},
        {"token of 8,193 bytes", record(std::string(8193, 't')),
         "session token must be non-empty, bounded, and contain no whitespace"},
        {"empty token", record(""),
         "session token must be non-empty, bounded, and contain no whitespace"},
        {"no-break space in the token", record("token\u00a00123"),
         "session token must be non-empty, bounded, and contain no whitespace"},
        {"empty session id", record("token-0123", ""), "session id must be non-empty and bounded"},
        {"session id of 8,193 bytes", record("token-0123", std::string(8193, 'i')),
         "session id must be non-empty and bounded"},
        {"expiry of 128 bytes", record("token-0123", "s1", std::string(128, 'e')), nullptr},
        {"expiry of 129 bytes", record("token-0123", "s1", std::string(129, 'e')),
         "session expiry must be non-empty and bounded"},
        {"absent id and expiry", record("token-0123", std::nullopt, std::nullopt), nullptr},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        auto written = write(dir.path().string(), "quendle", false, c.record);
        if (!c.error) {
            EXPECT_TRUE(written.ok()) << c.name;
            EXPECT_EQ(read_ok(dir, "quendle", false), c.record) << c.name;
            continue;
        }
        ASSERT_FALSE(written.ok()) << c.name;
        EXPECT_EQ(written.error(), c.error) << c.name;
        // Validation comes before the store is opened, so a refused record doesn't even create the
        // directory.
        EXPECT_FALSE(fs::exists(dir / "credentials")) << c.name << ": nothing opened";
    }
}

TEST(LegacyRecords, WritesAndDeletesRemoveTheInputs) {
    testing::TempDir dir;
    const std::string input = dir / "account-session.token";
    write_file(input, "token 0123");  // invalid: never read into the store
    ASSERT_TRUE(write(dir.path().string(), "quendle", false, record()).ok());
    EXPECT_FALSE(fs::exists(input));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "credentials/release.quendle.enc").c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits: read and write for the owner
    // only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Puts a valid input next to an existing record. The stored token-0123 must be returned, not
    // token-4567, and the read still clears the input away.
    write_file(input, "token-4567");
    EXPECT_EQ(read_ok(dir, "quendle", false), record()) << "the encrypted record wins";
    EXPECT_FALSE(fs::exists(input)) << "and the input it replaced is gone";

    write_file(input, "token-4567");
    ASSERT_TRUE(remove(dir.path().string(), "quendle", false).ok());
    EXPECT_FALSE(fs::exists(input));
    EXPECT_FALSE(fs::exists(dir / "credentials/release.quendle.enc"));
    EXPECT_TRUE(remove(dir.path().string(), "quendle", false).ok()) << "absent is done";
}

TEST(LegacyRecords, AnUnreadableRecordLeavesTheInputsAlone) {
    testing::TempDir dir;
    ASSERT_TRUE(write(dir.path().string(), "quendle", true, record()).ok());
    // Has the magic and is 37 bytes long, more than the 32 the format adds to its content, so
    // neither the magic nor the length gives the damage away.
    write_file(dir / "credentials/debug.quendle.enc", "QNS1 damaged beyond repair, 32 bytes+");
    const std::string input = dir / "account-session.quendle.json";
    write_file(input, R"({"access_token":"token-4567"})");
    // A damaged record reads as none, yet the valid input beside it is neither imported nor
    // deleted.
    EXPECT_EQ(read_ok(dir, "quendle", true), std::nullopt);
    EXPECT_TRUE(fs::exists(input));
}

TEST(LegacyRecords, RecordDecoding) {
    struct Case {
        const char* name;
        Json value;
        const char* error;
    };
    // A null and a missing key mean the same for the two optional fields. The token must be
    // present, and a wrong type is reported by the name of the type found.
    const Case cases[] = {
        {"token only", {{"access_token", "t"}}, nullptr},
        {"nulls",
         {{"access_token", "t"}, {"session_id", nullptr}, {"expires_at", nullptr}},
         nullptr},
        {"missing token", {{"session_id", "s"}}, "missing field `access_token`"},
        {"number token", {{"access_token", 5}}, "invalid type: number, expected a string"},
        {"number expiry",
         {{"access_token", "t"}, {"expires_at", 5}},
         "invalid type: number, expected a string"},
        {"not an object", Json::array(),
         "invalid type: array, expected struct StoredSessionRecord"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_stored_session_record(c.value);
        EXPECT_EQ(decoded.ok(), c.error == nullptr) << c.name;
        // The message is read only if decoding failed; an unexpected success has already been
        // reported above.
        if (c.error && !decoded) {
            EXPECT_EQ(decoded.error(), c.error) << c.name;
        }
    }
    // Absent fields are written as null, not left out, and the keys are not in alphabetical order:
    // session_id comes before expires_at.
    EXPECT_EQ(dump_json(StoredSessionRecord{"t", std::nullopt, "e"}.to_json()),
              R"({"access_token":"t","session_id":null,"expires_at":"e"})");
}

}  // namespace
}  // namespace quendle::session_store
