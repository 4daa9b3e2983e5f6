// Rounds of malformed requests to a running application's simulator socket,
// each request on a connection of its own and several connections at once,
// as a fault sweep sends them; prints the application's resident memory
// before the first round and after each one:
//   start RSS_KIB
//   round N RSS_KIB +GROWTH_KIB
//
//   malformed_requests SOCKET PID [ROUNDS [PER_ROUND [AT_ONCE]]]
//   (3 rounds of 800 requests, 16 at once, unless given)

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

long resident_kib(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// What a sweep sends: every kind of request the channel must refuse, from a
// line that is no JSON to one past the line limit.
std::vector<std::string> malformed() {
    const std::string big_argument(512 * 1024, 'x');
    return {
        "not json",
        "[1,2,3]",
        "\"a text\"",
        "{}",
        R"({"verb":7})",
        R"({"verb":"no_such_verb"})",
        R"({"verb":"invoke"})",
        R"({"verb":"invoke","label":"mian","command":"get_app_locale"})",
        R"({"verb":"invoke","label":"main","command":"no_such_command"})",
        R"({"verb":"invoke","label":"main","command":"set_dictation_api_base_url","args":{"url":5}})",
        R"({"verb":"invoke","label":"main","command":"get_app_locale","args":[1]})",
        R"({"verb":"invoke","label":"overlay","command":"shell:autostart|enable"})",
        R"({"verb":"events","label":"mian"})",
        R"({"verb":"window","label":"bogus"})",
        R"({"verb":"listeners"})",
        R"({"verb":"set_field","field":{"reaction":"sometimes"}})",
        R"({"verb":"key","action":"press","key":"fn"})",
        R"({"verb":"key","action":"tap","key":"no_such_key"})",
        R"({"verb":"mic_play","path":"/no/such/file.wav"})",
        R"({"verb":"mic_device","name":5})",
        R"({"verb":"displays","displays":[{"id":"x"}]})",
        R"({"verb":"pointer","x":"left","y":1})",
        R"({"verb":"permission","name":"camera","state":"granted"})",
        R"({"verb":"audio_route","side":"left","name":"x"})",
        R"({"verb":"set_pasteboard","text":5})",
        "\xff\xfe{\"verb\":\"field\"}",
        std::string(4000, '[') + std::string(4000, ']'),
        R"({"verb":"invoke","label":"main","command":"get_app_locale","args":{"a":")" +
            big_argument + "\"}}",
        R"({"verb":"invoke","label":"main","command":"no_such_command","args":{"a":")" +
            big_argument + "\"}}",
        std::string((1 << 20) + 16, 'x'),  // past the line limit, no newline in it
    };
}

// One request on its own connection; the answer (or the close) is read whole.
void send_one(const std::string& socket_path, const std::string& request) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string line = request + "\n";
        std::size_t sent = 0;
        while (sent < line.size()) {
            const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            if (std::memchr(buffer, '\n', static_cast<std::size_t>(n))) break;
        }
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: malformed_requests SOCKET PID [ROUNDS [PER_ROUND [AT_ONCE]]]\n");
        return 2;
    }
    const std::string socket_path = argv[1];
    const std::string pid = argv[2];
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
    const int per_round = argc > 4 ? std::stoi(argv[4]) : 800;
    const int at_once = argc > 5 ? std::stoi(argv[5]) : 16;
    const std::vector<std::string> requests = malformed();

    long before = resident_kib(pid);
    if (before < 0) {
        std::fprintf(stderr, "malformed_requests: no process %s\n", pid.c_str());
        return 1;
    }
    std::printf("start %ld\n", before);
    for (int round = 1; round <= rounds; ++round) {
        std::atomic<int> next{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < at_once; ++t) {
            senders.emplace_back([&] {
                for (int i = next++; i < per_round; i = next++)
                    send_one(socket_path, requests[static_cast<std::size_t>(i) % requests.size()]);
            });
        }
        for (auto& sender : senders) sender.join();
        const long after = resident_kib(pid);
        std::printf("round %d %ld %+ld\n", round, after, after - before);
        std::fflush(stdout);
        before = after;
    }
    return 0;
}
