// The development service's control socket: a client that hangs up before
// reading its answer costs only that answer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "common/unique_fd.h"
#include "devserver/control.h"
#include "sim/socket_client.h"
#include "support/temp_dir.h"

namespace quendle::devserver {
namespace {

TEST(ControlSocket, AClientThatHangsUpBeforeItsAnswerCostsOnlyThatAnswer) {
    testing::TempDir dir;
    const std::string path = dir.file("control.sock");
    std::promise<void> hung_up;
    auto hung_up_seen = hung_up.get_future().share();
    auto control = ControlSocket::start(path, [&](const Json& request) {
        // The answer is written only once its client is gone: without
        // MSG_NOSIGNAL that write is a SIGPIPE, which ends this process.
        if (request.value("verb", "") == "hang-up")
            (void)hung_up_seen.wait_for(std::chrono::seconds(10));
        return Json{{"result", request}};
    });
    ASSERT_TRUE(control) << control.error();

    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_TRUE(send_all(client.get(), "{\"verb\":\"hang-up\"}\n"));
    ASSERT_TRUE(client.close());
    hung_up.set_value();

    auto answer = sim::send_request(path, Json{{"verb", "env"}}, std::chrono::seconds(10));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(dump_json(answer.value()), R"({"result":{"verb":"env"}})");
}

}  // namespace
}  // namespace quendle::devserver
