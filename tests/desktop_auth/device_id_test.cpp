/*
 * Checks the device identifier file: it is created on first use, read back later, and left alone
 * when its content is bad. The harness supplies the data directory, and the tests look at the raw
 * file bytes and the directory listing as well as at the returned value. The lower-level atomic
 * write is also tested alone, for its failure path and for missing parent directories.
 */
#include "desktop_auth/device_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/encoding.h"
#include "support/desktop_client_harness.h"

namespace quendle::desktop_auth {
namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the code under test opens it. No newline is added, so a case controls every
    // byte.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    // The iteration order is unspecified, so comparing the result with a list works here because
    // one name is expected.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    return out;
}

TEST(InstallationDeviceId, FirstUseWritesA37BytePrivateFile) {
    testing::DesktopClientHarness h;
    auto id = installation_device_id();
    ASSERT_TRUE(id.ok()) << id.error().to_string();
    EXPECT_TRUE(is_uuid(id.value()));
    // A UUID is grouped 8-4-4-4-12, so the version digit comes after 8 + 1 + 4 + 1 characters, at
    // index 14.
    EXPECT_EQ(id.value()[14], '4') << "version 4";
    const std::string path = h.data_dir / kDeviceIdFileName;
    EXPECT_EQ(read_file(path), id.value() + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 36 characters of UUID plus the newline.
    EXPECT_EQ(st.st_size, 37);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(h.data_dir.path()), std::vector<std::string>{kDeviceIdFileName})
        << "no temporary file left";
    EXPECT_EQ(get_or_create_device_id().value(), id.value()) << "later calls read it back";
}

TEST(InstallationDeviceId, StoredFiles) {
    struct Case {
        const char* name;
        std::string content;
        const char* id;    // the id returned, or null
        const char* code;  // the error, or null
    };
    // Outer whitespace is trimmed, but letter case and braces are handed back as stored.
    // Undecodable bytes count as a storage problem, while readable text that is no UUID counts as
    // an invalid identifier.
    const Case cases[] = {
        {"padded UUID", "  \n0b7c1f4e-8d2a-4c3b-9e5f-6a7b8c9d0e1f \n\n",
         "0b7c1f4e-8d2a-4c3b-9e5f-6a7b8c9d0e1f", nullptr},
        {"upper case kept as stored", "0B7C1F4E-8D2A-4C3B-9E5F-6A7B8C9D0E1F\n",
         "0B7C1F4E-8D2A-4C3B-9E5F-6A7B8C9D0E1F", nullptr},
        {"braced form", "{0b7c1f4e-8d2a-4c3b-9e5f-6a7b8c9d0e1f}",
         "{0b7c1f4e-8d2a-4c3b-9e5f-6a7b8c9d0e1f}", nullptr},
        {"a single letter", "x", nullptr, "invalid_device_id"},
        {"empty", "", nullptr, "invalid_device_id"},
        {"not UTF-8", "\xff\xfe", nullptr, "storage_unavailable"},
    };
    for (const auto& c : cases) {
        testing::DesktopClientHarness h;
        const std::string path = h.data_dir / kDeviceIdFileName;
        write_file(path, c.content);
        auto id = get_or_create_device_id();
        if (c.id) {
            ASSERT_TRUE(id.ok()) << c.name;
            EXPECT_EQ(id.value(), c.id) << c.name;
        } else {
            ASSERT_FALSE(id.ok()) << c.name;
            EXPECT_EQ(id.error().code(), c.code) << c.name;
        }
        // Holds for good and bad content alike: padding is not rewritten, and a broken or empty
        // file does not cause a new identifier to be made.
        EXPECT_EQ(read_file(path), c.content) << c.name << ": the file is never replaced";
    }
}

TEST(InstallationDeviceId, ABadFileBlocksSignIn) {
    testing::DesktopClientHarness h;
    write_file(h.data_dir / kDeviceIdFileName, "x");
    auto id = installation_device_id();
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().message(), "The stored desktop device identifier is invalid.");
}

TEST(InstallationDeviceId, FailedWriteLeavesNoTemporaryFile) {
    testing::TempDir dir;
    // The rename cannot replace a directory that holds something.
    const std::string target = dir / kDeviceIdFileName;
    // Creating the child makes the target itself a directory.
    std::filesystem::create_directories(std::filesystem::path(target) / "occupied");
    auto written = atomic_write_private(target, "0b7c1f4e-8d2a-4c3b-9e5f-6a7b8c9d0e1f");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code(), "storage_unavailable");
    EXPECT_EQ(written.error().message(), "The device identifier cannot be persisted.");
    // The one remaining name is that occupied directory, so the temporary file was removed after
    // the failed rename.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{kDeviceIdFileName});
}

TEST(InstallationDeviceId, MissingParentDirectoriesAreCreated) {
    testing::TempDir dir;
    const std::string target = dir / "a/b/desktop-auth-device-id.txt";
    // The writer adds the newline itself and does not check that the text is a UUID.
    ASSERT_TRUE(atomic_write_private(target, "id").ok());
    EXPECT_EQ(read_file(target), "id\n");
    EXPECT_EQ(names_in(std::filesystem::path(target).parent_path()),
              std::vector<std::string>{"desktop-auth-device-id.txt"});
}

TEST(InstallationDeviceId, UnknownDataDirectory) {
    desktop_auth::ClientState fresh;
    // Installs a state for which no data directory was set. It is declared after the state it
    // refers to, so it is taken down first.
    desktop_auth::ScopedClientState installed(fresh);
    auto id = installation_device_id();
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().code(), "storage_unavailable");
    EXPECT_EQ(id.error().message(), "The desktop device identifier cannot be stored.");
}

}  // namespace
}  // namespace quendle::desktop_auth
