/*
 * Sends a SocketServer what a broken or greedy client might: malformed and oversized lines, too
 * many connections, and silence. The rule under test is that a malformed request gets a fault
 * answer on a connection that stays usable, while an overlong line or too long a silence ends the
 * connection. The window verb serves as the probe: a `result` in its answer shows that the
 * application is alive and this connection is still being served.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "sim/cli.h"
#include "sim/socket_client.h"
#include "sim/socket_server.h"
#include "sim_fixture.h"

namespace quendle::sim {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr char kWindowRequest[] = R"({"verb":"window","label":"main"})";

// A request whose "args" hold arrays down to `levels` levels in all.
std::string request_nested(std::size_t levels) {
    // The request object and `args` are two of the levels. For 129 that leaves 127 arrays, one
    // level more in total than the 128 allowed. `levels` must be at least 2, as the subtraction is
    // unsigned.
    const std::size_t arrays = levels - 2;
    return R"({"verb":"invoke","label":"main","command":"echo","args":{"a":)" +
           std::string(arrays, '[') + std::string(arrays, ']') + "}}";
}

class BadClients : public ::testing::Test {
  protected:
    void start(ServerOptions options = {}) {
        auto server = SocketServer::start(socket_, Control(*app_), options);
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(server).value();
    }

    Connection open() {
        auto connection = Connection::open(socket_);
        EXPECT_TRUE(connection) << connection.error();
        return std::move(connection).value();
    }

    // True when the window verb is answered: the application is alive and serving.
    static bool served(Connection& connection) {
        auto answer = connection.exchange(kWindowRequest, 10s);
        return answer && answer.value().contains("result");
    }

    testing::TempDir dir_;
    // Members are initialised in this order and destroyed in reverse: the path needs dir_, and the
    // server, which works on app_, goes first.
    std::string socket_ = dir_.file("sim.sock");
    std::unique_ptr<shell::headless::HeadlessApp> app_ = testing::started_test_app();
    std::unique_ptr<SocketServer> server_;
};

TEST_F(BadClients, MalformedLinesAreBadRequestsAndTheConnectionLives) {
    start();
    struct Case {
        const char* name;
        std::string line;
        std::string message;
    };
    // The `s` suffix keeps the whole literal, NUL included. Taken as a plain C string it would end
    // at the NUL, and the last two rows would send a valid request.
    const Case cases[] = {
        {"129 levels", request_nested(129),
         "the request is not JSON: JSON nested deeper than 128 levels"},
        {"100000 levels", request_nested(100'000),
         "the request is not JSON: JSON nested deeper than 128 levels"},
        {"text after a NUL byte", kWindowRequest + "\0{\"junk\":1}"s,
         "the request is not JSON: JSON text contains a NUL byte"},
        {"NUL byte at the end", kWindowRequest + "\0"s,
         "the request is not JSON: JSON text contains a NUL byte"},
    };
    Connection connection = open();
    for (const auto& c : cases) {
        auto answer = connection.exchange(c.line, 10s);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(answer.value(),
                  (Json{{"fault", {{"kind", "bad_request"}, {"message", c.message}}}}))
            << c.name;
        EXPECT_TRUE(served(connection)) << c.name;
    }
}

TEST_F(BadClients, ALineOverTheLimitIsAnsweredAndTheConnectionClosed) {
    start();
    const Json too_long{
        {"fault", {{"kind", "bad_request"}, {"message", "the request line is too long"}}}};
    struct Case {
        const char* name;
        std::size_t length;
        bool refused;
    };
    const Case cases[] = {
        {"at the limit", kMaxRequestLine, false},
        {"one byte over", kMaxRequestLine + 1, true},
        {"far over, still being written", 8 * kMaxRequestLine, true},
    };
    for (const auto& c : cases) {
        Connection connection = open();
        // A server that stops reading but keeps the socket open leaves the
        // writer waiting: the time limit then fails the row.
        auto answer = connection.exchange(std::string(c.length, 'x'), 10s);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(answer.value()["fault"]["kind"], "bad_request") << c.name;
        // A line of x's at the limit is also a bad request, since it is not JSON. The kind is the
        // same in all rows, so the full message tells them apart.
        EXPECT_EQ(answer.value() == too_long, c.refused) << c.name;
        EXPECT_EQ(served(connection), !c.refused) << c.name;
    }
}

TEST_F(BadClients, TheConnectionPastTheLimitIsRefused) {
    start();
    std::vector<Connection> open_connections;
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        open_connections.push_back(open());
        // An answered request shows that the server has taken this connection in before the next
        // one is opened, so the extra one below is certain to come last.
        ASSERT_TRUE(served(open_connections.back())) << "connection " << i + 1;
    }
    const Json refusal{
        {"fault",
         {{"kind", "refused"},
          {"message", "too many connections: the control socket serves at most 64 at once"}}}};
    Connection extra = open();
    auto answer = extra.exchange(kWindowRequest, 10s);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer.value(), refusal);

    std::ostringstream out, err;
    EXPECT_EQ(run_cli({"window", "main"}, socket_.c_str(), out, err), kCliNotAnswered);
    EXPECT_EQ(err.str(),
              "quendle-sim: too many connections: the control socket serves at most 64 at once\n");

    // A closed connection frees its place once the server has seen it go.
    open_connections.pop_back();
    // The server learns of the close in its own time, so this retries with up to 1000 pauses of 10
    // ms, about ten seconds.
    bool admitted = false;
    for (int attempt = 0; attempt < 1000 && !admitted; ++attempt) {
        Connection next = open();
        admitted = served(next);
        if (!admitted) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(admitted);
    for (auto& connection : open_connections) EXPECT_TRUE(served(connection));
}

TEST_F(BadClients, AnIdleConnectionIsClosed) {
    ServerOptions options;
    options.idle_timeout = 50ms;
    start(options);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_.c_str(), socket_.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // End of stream also makes a socket readable, so POLLIN wakes for the close. The ten seconds
    // are far above the 50 ms idle limit.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10'000), 1) << "the connection stayed open";
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "closed without a word";
    close(fd);
}

}  // namespace
}  // namespace quendle::sim
