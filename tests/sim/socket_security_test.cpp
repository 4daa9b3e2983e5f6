/*
 * Checks where the control socket may be created, with which permissions, and whose connections
 * are answered. Each test starts a server on a path inside a private temporary directory and looks
 * at file modes, at whether the start succeeds, or at what a client receives. The application is
 * constructed but not started, since the contents of an answer are not examined.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "sim/socket_client.h"
#include "sim/socket_server.h"
#include "sim_fixture.h"

namespace quendle::sim {
namespace {

// Uses lstat so that a symbolic link reports itself and not its target. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class SocketSecurity : public ::testing::Test {
  protected:
    testing::TempDir dir_;
    shell::headless::HeadlessApp app_{testing::test_hooks()};
};

TEST_F(SocketSecurity, SocketIsPrivateInAFreshPrivateDirectory) {
    // The "run" directory does not exist yet, so the server has to create it, and with mode 0700.
    const std::string socket = dir_.file("run/sim.sock");
    auto server = SocketServer::start(socket, Control(app_));
    ASSERT_TRUE(server) << server.error();
    EXPECT_EQ(mode_of(dir_.file("run")), 0700u);
    EXPECT_EQ(mode_of(socket), 0600u);
    // A stale socket from an earlier run is replaced.
    server.value()->stop();
    auto again = SocketServer::start(socket, Control(app_));
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(send_request(socket, {{"verb", "window"}, {"label", "main"}}));
}

TEST_F(SocketSecurity, UnsafePlacesAreRefused) {
    std::filesystem::create_directory(dir_.file("open"));
    // Set with chmod because the umask would remove write bits from the mode a directory is
    // created with.
    chmod(dir_.file("open").c_str(), 0777);
    std::filesystem::create_directory(dir_.file("group"));
    chmod(dir_.file("group").c_str(), 0770);
    std::filesystem::create_directory(dir_.file("real"));
    std::filesystem::create_directory_symlink(dir_.file("real"), dir_.file("link"));
    std::ofstream(dir_.file("file"));
    std::ofstream(dir_.file("real/taken"));

    struct Case {
        const char* name;
        std::string socket;
    };
    // The last name alone has 120 characters, more than the 108 bytes Linux has for a socket path.
    const Case cases[] = {
        {"world-writable directory", dir_.file("open/sim.sock")},
        {"group-writable directory", dir_.file("group/sim.sock")},
        {"directory is a symbolic link", dir_.file("link/sim.sock")},
        {"parent is a file", dir_.file("file/sim.sock")},
        {"path holds a regular file", dir_.file("real/taken")},
        {"path too long", dir_.file(std::string(120, 'x'))},
    };
    for (const auto& c : cases) {
        auto server = SocketServer::start(c.socket, Control(app_));
        EXPECT_FALSE(server) << c.name;
    }
    // Replacing an old socket must not extend to deleting a regular file that has the same path.
    EXPECT_TRUE(std::filesystem::exists(dir_.file("real/taken")));
}

TEST_F(SocketSecurity, ConnectionsFromAnotherUserAreClosedUnanswered) {
    const std::string socket = dir_.file("sim.sock");
    ServerOptions options;
    // Makes the server expect a different user, so the test's own connection counts as foreign and
    // no second account is needed.
    options.peer_uid = geteuid() + 1;
    auto server = SocketServer::start(socket, Control(app_), options);
    ASSERT_TRUE(server) << server.error();
    auto answer = send_request(socket, {{"verb", "window"}, {"label", "main"}});
    // The client sees the connection close and gets no reply, not even a refusal.
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("closed the connection"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace quendle::sim
