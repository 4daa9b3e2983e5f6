#include "speech_socket/speech_socket.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/url/parse.hpp>
#include <fstream>

#include "speech_diagnostics/log.h"
#include "speech_socket/client.h"
#include "support/realtime_vendors.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quendle::speech_socket {
namespace {

using testing::RealtimeConnection;
using testing::RealtimeFrame;
using testing::RealtimeReply;
using testing::RealtimeScript;
using testing::SpeechmaticsStandIn;
using testing::StandInResponse;
using Connections = std::vector<RealtimeConnection>;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

// The token travels in the query, so tests can check that the whole target reaches the server
// unchanged.
constexpr char kUrl[] = "wss://eu2.rt.speechmatics.com/v2?jwt=tok";

// A fresh socket state in front of a Speechmatics stand-in: the system
// resolver with a connect-to entry per stand-in host (so the trust rule and
// the certificate see the real names), the stand-in's CA as the extra root,
// virtual time for DNS ages, and the diagnostics records kept.
class SpeechSocket : public ::testing::Test {
  protected:
    struct Record {
        std::string id;
        std::string event;
        SortedJson details;
    };

    SocketStateOptions options(const SpeechmaticsStandIn& vendor, bool trust_vendor_ca = true) {
        SocketStateOptions o;
        std::vector<ConnectTo> connect_to;
        for (const char* host : {"eu2.rt.speechmatics.com", "eu1.rt.speechmatics.com",
                                 "us1.rt.speechmatics.com", "global.rt.speechmatics.com"})
            connect_to.push_back(ConnectTo{host, 443, "127.0.0.1", vendor.port()});
        auto system = system_resolver(connect_to);
        o.resolver = [this, system](const std::string& host, std::uint16_t port) {
            // Noted before the lookup runs, so an empty list proves that no lookup was even begun.
            resolved.push_back(host);
            return system(host, port);
        };
        o.extra_ca_pem = trust_vendor_ca ? vendor.ca_pem() : "";
        o.clock = &clock;
        o.diagnostics = [this](const std::string& id, const std::string& event,
                               SortedJson details) {
            records.push_back({id, event, std::move(details)});
        };
        return o;
    }

    VirtualClock clock;
    std::vector<std::string> resolved;
    std::vector<Record> records;
};

Result<Managed, std::string> connect_default() {
    return connect(kUrl, "tr_1", "enhanced");
}

// Scripts a plain HTTP answer to the upgrade request in place of an opened socket. The Location
// header is added only when given, which lets a redirect without one be tested.
RealtimeScript answer(unsigned status, std::optional<std::string> location = std::nullopt) {
    StandInResponse response;
    response.status = status;
    if (location) response.headers = {{"Location", *location}};
    RealtimeScript script;
    script.http_answer = response;
    return script;
}

TEST_F(SpeechSocket, TrustRule) {
    SpeechmaticsStandIn vendor;
    struct Case {
        const char* name;
        const char* url;
        bool trusted;
    };
    // The host must end in .rt.speechmatics.com with something before it. So the name followed by
    // .example.net fails, and so does the bare domain. The escaped host has the right ending but
    // is still refused, as %2e would decode to a dot.
    const Case cases[] = {
        {"wss on the default port", "wss://eu2.rt.speechmatics.com/v2", true},
        {"explicit port 443", "wss://eu2.rt.speechmatics.com:443/v2", true},
        {"upper-case host and scheme", "WSS://EU2.RT.Speechmatics.COM/v2", true},
        {"plain ws", "ws://eu2.rt.speechmatics.com/v2", false},
        {"another port", "wss://eu2.rt.speechmatics.com:8443/v2", false},
        {"a user name", "wss://user@eu2.rt.speechmatics.com/v2", false},
        {"a password", "wss://:secret@eu2.rt.speechmatics.com/v2", false},
        {"an outside host", "wss://eu2.rt.speechmatics.com.example.net/v2", false},
        {"the bare domain", "wss://rt.speechmatics.com/v2", false},
        {"an escaped host", "wss://eu2%2ert.speechmatics.com.rt.speechmatics.com/v2", false},
        {"an address", "wss://127.0.0.1/v2", false},
        {"https", "https://eu2.rt.speechmatics.com/v2", false},
    };
    for (const auto& c : cases) {
        // A new state per row starts with an empty DNS cache. With a shared one, a cached address
        // could hide a lookup made for a URL that ought to be refused earlier.
        SocketState state(options(vendor));
        ScopedSocketState installed(state);
        resolved.clear();
        // The rule is asked directly and then again through connect(), which shows both that it
        // decides correctly and that connecting obeys it.
        EXPECT_EQ(trusted(boost::urls::parse_uri(c.url).value()), c.trusted) << c.name;
        auto connected = connect(c.url, "tr_1", "enhanced");
        EXPECT_EQ(connected.ok(), c.trusted) << c.name;
        if (!c.trusted) {
            EXPECT_EQ(connected.error(), "untrusted_websocket_url") << c.name;
            EXPECT_TRUE(resolved.empty()) << c.name;
        }
    }
    SocketState state(options(vendor));
    ScopedSocketState installed(state);
    // These do not parse as URLs at all (spaces, an unclosed bracket, a raw non-ASCII letter) and
    // get a different error from well-formed URLs that the rule turns down.
    for (const char* text : {"not a url", "wss://[::1", "wss://eu2.rt.speechmatics.com/ü"}) {
        auto connected = connect(text, "tr_1", "enhanced");
        ASSERT_FALSE(connected.ok()) << text;
        EXPECT_EQ(connected.error(), "invalid_websocket_url") << text;
    }
}

TEST_F(SpeechSocket, OpensTheUrlAndRecordsTransportReady) {
    SpeechmaticsStandIn vendor;
    SocketState state(options(vendor));
    ScopedSocketState installed(state);
    auto connected = connect_default();
    ASSERT_TRUE(connected.ok()) << connected.error();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, "tr_1");
    EXPECT_EQ(records[0].event, "transport_ready");
    const SortedJson& details = records[0].details;
    EXPECT_EQ(details["channel"], "enhanced");
    EXPECT_EQ(details["redirects"], 0);
    EXPECT_EQ(details["tls_resumed"], false);
    for (const char* key : {"dns_ms", "tcp_ms", "tls_websocket_ms"})
        EXPECT_TRUE(details[key].is_number_unsigned()) << key;
    // Three checked values and three timings make six. A detail added to this record has to be
    // added here too.
    EXPECT_EQ(details.size(), 6u);

    const auto log = vendor.connections();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].upgrade.target, "/v2?jwt=tok");
    EXPECT_EQ(log[0].upgrade.header("host"), "eu2.rt.speechmatics.com");
    EXPECT_EQ(log[0].upgrade.header("authorization"), std::nullopt);
    EXPECT_EQ(resolved, std::vector<std::string>{"eu2.rt.speechmatics.com"});
}

TEST_F(SpeechSocket, TransportReadyGoesToTheSpeechDiagnosticsLogUnlessATestSaysOtherwise) {
    testing::TempDir home;
    testing::ScopedEnv xdg{"XDG_STATE_HOME", home.path().string()};
    SpeechmaticsStandIn vendor;
    SocketStateOptions o = options(vendor);
    // Replaces the fixture's recorder with the sink that default options carry, so the record has
    // to turn up in the log file under the temporary state home.
    o.diagnostics = SocketStateOptions().diagnostics;
    SocketState state(std::move(o));
    ScopedSocketState installed(state);
    ASSERT_TRUE(connect_default().ok());
    std::ifstream log(home.path() / "com.quendle.desktop" / speech_diagnostics::kLogFileName);
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    const SortedJson record = SortedJson::parse(line);
    EXPECT_EQ(record["id"], "tr_1");
    EXPECT_EQ(record["event"], "transport_ready");
    EXPECT_EQ(record["details"]["channel"], "enhanced");
}

TEST_F(SpeechSocket, Redirects) {
    struct Case {
        const char* name;
        std::vector<RealtimeScript> scripts;
        std::string result;  // "" when it opens
        std::size_t connections;
        std::string last_target;
        int redirects;
    };
    const std::string next = "wss://eu1.rt.speechmatics.com/v2?jwt=tok";
    // Scripts are used up one per connection, and a connection without one opens normally. Three
    // redirects therefore make four connections. Four redirects also make four, because the last
    // is not followed and its own status, 307, becomes the error. A relative location is resolved
    // against the current URL and keeps its host.
    const Case cases[] = {
        {"three are followed",
         {answer(302, next), answer(307, next), answer(301, next)},
         "",
         4,
         "/v2?jwt=tok",
         3},
        {"a fourth fails with its status",
         {answer(302, next), answer(302, next), answer(302, next), answer(307, next)},
         "http_307",
         4,
         "/v2?jwt=tok",
         0},
        {"a relative location", {answer(302, "/v2/other?jwt=tok")}, "", 2, "/v2/other?jwt=tok", 1},
        {"an outside host",
         {answer(302, "wss://speech.example.com/v2?jwt=tok")},
         "untrusted_websocket_url",
         1,
         "/v2?jwt=tok",
         0},
        {"no location", {answer(302)}, "invalid_websocket_redirect", 1, "/v2?jwt=tok", 0},
        {"a location that is no URL",
         {answer(302, "wss://[bad")},
         "invalid_websocket_redirect",
         1,
         "/v2?jwt=tok",
         0},
        {"401", {answer(401)}, "http_401", 1, "/v2?jwt=tok", 0},
    };
    for (const auto& c : cases) {
        SpeechmaticsStandIn vendor;
        for (const auto& script : c.scripts) vendor.script(script);
        SocketState state(options(vendor));
        ScopedSocketState installed(state);
        records.clear();
        resolved.clear();
        auto connected = connect_default();
        EXPECT_EQ(connected.ok() ? std::string() : connected.error(), c.result) << c.name;
        const auto log = vendor.connections();
        ASSERT_EQ(log.size(), c.connections) << c.name;
        EXPECT_EQ(log.back().upgrade.target, c.last_target) << c.name;
        // For the row with an outside host this shows that its name was never looked up.
        for (const auto& host : resolved)
            EXPECT_TRUE(host.ends_with(".rt.speechmatics.com")) << c.name;
        if (c.result.empty()) {
            ASSERT_EQ(records.size(), 1u) << c.name;
            EXPECT_EQ(records[0].details["redirects"], c.redirects) << c.name;
        } else {
            // A failed attempt writes no transport_ready record, even when earlier redirects were
            // followed. The redirects column is therefore compared only for rows that open.
            EXPECT_TRUE(records.empty()) << c.name;
        }
    }
}

// A loopback port nobody listens on: connections to it are refused at once.
std::uint16_t closed_port() {
    // Port 0 makes the system pick a free port. The acceptor closes on return, after the number
    // has been read from it.
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

TEST_F(SpeechSocket, RacesAtMostEightAttemptsAndForgetsTheHostWhenAllFail) {
    SpeechmaticsStandIn vendor;
    SocketStateOptions o = options(vendor);
    Addresses twelve;
    const std::uint16_t port = closed_port();
    // Twelve addresses are four more than the race may try, so the count of eight below comes from
    // the limit and not from the list running out.
    for (int i = 1; i <= 12; ++i)
        twelve.emplace_back(make_address("127.0.0." + std::to_string(i)), port);
    std::size_t resolutions = 0;
    o.resolver = [&](const std::string&, std::uint16_t) -> Result<Addresses, std::string> {
        ++resolutions;
        return twelve;
    };
    // The hooks capture these locals by reference. They are declared before the SocketState so
    // that they are destroyed after it.
    std::vector<std::pair<std::size_t, Millis>> attempts;
    o.tcp_attempt_started = [&](std::size_t index, Millis delay) {
        attempts.emplace_back(index, delay);
    };
    o.bounds.connect_spacing = Millis(5);
    // Refusals end the race; neither limit is waited out.
    o.bounds.connect_attempt = Millis(60'000);
    o.bounds.connect_deadline = Millis(60'000);
    SocketState state(std::move(o));
    ScopedSocketState installed(state);

    const auto started = std::chrono::steady_clock::now();
    auto connected = connect_default();
    // Half of either 60 s limit, so staying below it shows that the refusals ended the race.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error(), "tcp_connect_timeout_or_failed");
    ASSERT_EQ(attempts.size(), 8u);
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        EXPECT_EQ(attempts[i].first, i);
        // The hook reports the planned delay and not a measured one, so the check is exact: 0, 5,
        // 10 and so on up to 35 ms for index 7.
        EXPECT_EQ(attempts[i].second, Millis(5) * static_cast<long>(i));
    }
    // Losing the whole race drops the cached addresses, so the next connect has to ask the
    // resolver again. That makes two resolutions in all.
    EXPECT_EQ(cached_dns("eu2.rt.speechmatics.com", Millis(60'000)), std::nullopt);
    (void)connect_default();
    EXPECT_EQ(resolutions, 2u);
}

TEST_F(SpeechSocket, DnsCacheAges) {
    SpeechmaticsStandIn vendor;
    SocketStateOptions o = options(vendor);
    std::map<std::string, std::size_t> calls;
    // Captured by reference, so assigning to it later changes what the resolver returns without
    // building a new state. Inside this test it hides the function of the same name.
    Result<Addresses, std::string> answer =
        Addresses{tcp::endpoint(make_address("127.0.0.1"), 443)};
    o.resolver = [&](const std::string& host, std::uint16_t) {
        ++calls[host];
        return answer;
    };
    SocketState state(std::move(o));
    ScopedSocketState installed(state);
    const std::string host = "eu2.rt.speechmatics.com";
    const std::string global = kGlobalRealtimeHost;

    struct Step {
        const char* name;
        std::function<void()> act;
        std::size_t host_calls;
        std::size_t global_calls;
    };
    // The steps share one clock and one cache, and the counts are running totals, so their order
    // matters. The host is resolved at 0 s and again at 60 s. Warming touches only the global
    // host: it is fetched at 60 s, left alone at 79 s and fetched again at 80 s.
    const Step steps[] = {
        {"first resolution", [&] { (void)resolve(host); }, 1, 0},
        {"59.9 s old is used",
         [&] {
             clock.advance(Millis(59'900));
             (void)resolve(host);
         },
         1, 0},
        {"60 s old is resolved again",
         [&] {
             // Brings the age to exactly 59,900 + 100 = 60,000 ms, which shows that an entry of 60
             // s already counts as too old.
             clock.advance(Millis(100));
             (void)resolve(host);
         },
         2, 0},
        {"warming resolves a missing entry", [&] { warm_dns(); }, 2, 1},
        {"warming leaves 19 s alone",
         [&] {
             clock.advance(Millis(19'000));
             warm_dns();
         },
         2, 1},
        {"warming refreshes 20 s",
         [&] {
             // Warming renews at 20 s, well before the 60 s at which resolve() stops using an
             // entry, so a connection made soon afterwards finds a usable address.
             clock.advance(Millis(1'000));
             warm_dns();
         },
         2, 2},
        {"forgotten is resolved again",
         [&] {
             // The entry is only 20 s old here and would still be used, so the extra call comes
             // from forgetting it.
             forget_dns(host);
             (void)resolve(host);
         },
         3, 2},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(calls[host], step.host_calls) << step.name;
        EXPECT_EQ(calls[global], step.global_calls) << step.name;
    }

    // An empty list counts as a failure with its own code and is not stored, so a later connection
    // cannot pick up an entry with nothing to connect to.
    answer = Addresses{};
    auto empty = resolve_fresh("eu1.rt.speechmatics.com");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "dns_empty");
    EXPECT_EQ(cached_dns("eu1.rt.speechmatics.com", Millis(60'000)), std::nullopt);
    answer = make_err(std::string("Host not found"));
    auto failed = resolve_fresh("eu1.rt.speechmatics.com");
    ASSERT_FALSE(failed.ok());
    // The resolver's own text, "Host not found", is replaced by a fixed code.
    EXPECT_EQ(failed.error(), "dns_failed");
    // A failed refresh keeps what was cached.
    EXPECT_FALSE(resolve_fresh(host).ok());
    // This entry dates from the last step, and the clock has not moved since, so only the failed
    // refresh could have removed it.
    EXPECT_TRUE(cached_dns(host, Millis(60'000)).has_value());

    Addresses twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.emplace_back(make_address("127.0.0." + std::to_string(i)), 443);
    answer = twelve;
    auto kept = resolve_fresh("us1.rt.speechmatics.com");
    ASSERT_TRUE(kept.ok());
    // The list is cut to its first eight addresses, in the resolver's order.
    EXPECT_EQ(kept.value(), Addresses(twelve.begin(), twelve.begin() + 8));
}

TEST_F(SpeechSocket, SecondConnectionResumesTheTlsSession) {
    SpeechmaticsStandIn vendor;
    {
        // TLS sessions are remembered in the SocketState, so both connections must use the same
        // one. Each connection is dropped at the end of its pass, before the next opens.
        SocketState state(options(vendor));
        ScopedSocketState installed(state);
        for (int i = 0; i < 2; ++i) {
            auto connected = connect_default();
            ASSERT_TRUE(connected.ok()) << connected.error();
        }
    }
    {
        SocketState fresh(options(vendor));
        ScopedSocketState installed(fresh);
        ASSERT_TRUE(connect_default().ok());
    }
    // Resumption is checked from both ends: here as the server saw it, and below as the client
    // recorded it.
    const auto log = vendor.connections();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[0].tls_resumed);
    EXPECT_TRUE(log[1].tls_resumed);
    EXPECT_FALSE(log[2].tls_resumed) << "a fresh state has no session to offer";
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].details["tls_resumed"], false);
    EXPECT_EQ(records[1].details["tls_resumed"], true);
    EXPECT_EQ(records[2].details["tls_resumed"], false);
}

// Sets an environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may stop
        // being valid once the variable changes.
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            // A variable that was absent is removed again and not set to an empty value, since a
            // program can tell the two apart.
            unsetenv(name_);
        }
    }

  private:
    // Kept as a pointer and not copied, so the name must outlive the object. The names passed in
    // this test are string literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(SpeechSocket, OnlyTheBuiltInRootsAndTheExtraCaAreTrusted) {
    SpeechmaticsStandIn vendor;
    testing::TempDir dir;
    const std::string ca_file = dir / "ca.pem";
    std::ofstream(ca_file) << vendor.ca_pem();
    struct Case {
        const char* name;
        const char* variable;  // set to name the test CA, or null
        bool extra_ca;
        bool opens;
    };
    const Case cases[] = {
        {"the test CA is unknown", nullptr, false, false},
        {"SSL_CERT_FILE is not read", "SSL_CERT_FILE", false, false},
        {"SSL_CERT_DIR is not read", "SSL_CERT_DIR", false, false},
        {"the extra CA is trusted", nullptr, true, true},
    };
    for (const auto& c : cases) {
        // Set before the SocketState is built and kept until the row ends. If SSL_CERT_FILE were
        // read at either point, the test CA would become known and the connection would open.
        std::optional<ScopedEnv> env;
        if (c.variable)
            env.emplace(c.variable,
                        std::string(c.variable) == "SSL_CERT_DIR" ? dir.path().string() : ca_file);
        SocketState state(options(vendor, c.extra_ca));
        ScopedSocketState installed(state);
        auto connected = connect_default();
        EXPECT_EQ(connected.ok(), c.opens) << c.name;
        if (!c.opens) {
            EXPECT_EQ(connected.error(), "tls") << c.name;
        }
    }
}

TEST_F(SpeechSocket, BuiltInRootsAreMozillas) {
    auto config = TlsConfig::build(SocketStateOptions().roots, "");
    ASSERT_TRUE(config.ok()) << config.error();
    // Equal counts show that no root was lost while the list was loaded, and the lower bound below
    // catches a list that has been cut short.
    EXPECT_EQ(config.value()->root_count(), SocketStateOptions().roots.size());
    EXPECT_GE(config.value()->root_count(), 100u);
}

TEST_F(SpeechSocket, TheTubitakRootVouchesOnlyForTurkishNames) {
    struct Case {
        const char* name;
        const char* ca_name;
        std::vector<std::string> certificate_names;
        const char* host;
        bool opens;
    };
    // The limit is tied to the name of the root and covers every name in the certificate. The
    // third row fails although the requested host is Turkish, because example.com stands beside
    // it. The last row uses the realtime host under a root with another name and opens.
    const Case cases[] = {
        {"a Turkish name",
         kTubitakRootName,
         {"konusma.example.com.tr"},
         "konusma.example.com.tr",
         true},
        {"the top-level domain itself", kTubitakRootName, {"tr", "a.tr"}, "a.tr", true},
        {"a name outside tr beside it",
         kTubitakRootName,
         {"konusma.example.com.tr", "example.com"},
         "konusma.example.com.tr",
         false},
        {"a realtime host",
         kTubitakRootName,
         {"eu2.rt.speechmatics.com"},
         "eu2.rt.speechmatics.com",
         false},
        {"another root is not constrained",
         "Quendle Test Root",
         {"eu2.rt.speechmatics.com"},
         "eu2.rt.speechmatics.com",
         true},
    };
    for (const auto& c : cases) {
        SpeechmaticsStandIn vendor(c.certificate_names, c.ca_name);
        auto config = TlsConfig::build({}, vendor.ca_pem());
        ASSERT_TRUE(config.ok()) << c.name;
        // Connects by address and upgrades directly, because connect() would refuse the Turkish
        // hosts before TLS began.
        auto tcp = connect_tcp({tcp::endpoint(make_address("127.0.0.1"), vendor.port())}, Bounds{});
        ASSERT_TRUE(tcp.ok()) << c.name;
        auto opened = upgrade(std::move(tcp).value(), config.value(),
                              UpgradeRequest{c.host, c.host, "/v2", {}}, Bounds{});
        EXPECT_EQ(opened.ok(), c.opens) << c.name;
        if (!c.opens) {
            EXPECT_EQ(safe_error(opened.error().error), "tls") << c.name;
        }
    }
}

TEST_F(SpeechSocket, AReadPollLeavesTheReadPending) {
    SpeechmaticsStandIn vendor;
    RealtimeScript script;
    const std::string message = testing::speechmatics::add_transcript("split across polls");
    // The message arrives in pieces with 200 ms between them while each read gives up after 10 ms.
    // Several polls therefore end in the middle of it, and what has already arrived must be kept
    // for the next one.
    script.on_open = {RealtimeReply::split(message, Millis(200))};
    vendor.script(script);
    SocketState state(options(vendor));
    ScopedSocketState installed(state);
    auto connected = connect_default();
    ASSERT_TRUE(connected.ok()) << connected.error();
    WebSocket& socket = connected.value().socket();
    socket.set_read_timeout(Millis(10));
    std::size_t empty_polls = 0;
    for (;;) {
        auto read = socket.read();
        if (read.ok()) {
            EXPECT_EQ(read.value().kind, WsMessage::Kind::text);
            EXPECT_EQ(read.value().data, message);
            break;
        }
        // A read that runs out of time reports io_WouldBlock and leaves the connection usable. Any
        // other error here ends the test.
        ASSERT_EQ(safe_error(read.error()), "io_WouldBlock");
        // Sends once, at the first empty poll, to show that writing works while a message is only
        // partly received.
        if (++empty_polls == 1) {
            ASSERT_TRUE(socket.send_text("sent meanwhile").ok());
        }
    }
    // Without an empty poll the message would have arrived in one read, and the test would have
    // shown nothing about pending reads.
    EXPECT_GT(empty_polls, 0u);
    ASSERT_TRUE(vendor.wait_until([](const Connections& log) {
        return !log[0].frames.empty() && log[0].frames[0].data == "sent meanwhile";
    }));
}

TEST_F(SpeechSocket, PeerCloseIsReportedOnce) {
    struct Case {
        const char* name;
        std::optional<std::uint16_t> code;
    };
    const Case cases[] = {{"with a code", 4005}, {"without a code", std::nullopt}};
    for (const auto& c : cases) {
        SpeechmaticsStandIn vendor;
        RealtimeScript script;
        script.on_open = {RealtimeReply::close(c.code)};
        vendor.script(script);
        SocketState state(options(vendor));
        ScopedSocketState installed(state);
        auto connected = connect_default();
        ASSERT_TRUE(connected.ok()) << c.name;
        WebSocket& socket = connected.value().socket();
        // The peer's close first comes back as an ordinary message, with no code when none was
        // sent. After that, reading and sending fail with two different errors, so a caller can
        // tell the close itself from using the socket too late.
        auto first = socket.read();
        ASSERT_TRUE(first.ok()) << c.name;
        EXPECT_EQ(first.value().kind, WsMessage::Kind::close) << c.name;
        EXPECT_EQ(first.value().close_code, c.code) << c.name;
        EXPECT_EQ(safe_error(socket.read().error()), "connection_closed") << c.name;
        EXPECT_EQ(safe_error(socket.send_text("late").error()), "already_closed") << c.name;
    }
}

TEST_F(SpeechSocket, DroppingClosesPolitelyWithinBounds) {
    struct Case {
        const char* name;
        std::vector<RealtimeReply> on_open;
        Millis close_wait;
        bool close_frame_logged;
    };
    // The first and last rows allow waits of 5 s and 20 s, yet must finish in under 2 s, so they
    // pass only if the peer's answer or its disappearance ends the wait. The silent peer does
    // neither, and only its 50 ms bound ends that wait.
    const Case cases[] = {
        {"a live peer answers the close", {}, Millis(5'000), true},
        {"a silent peer is not waited for beyond the bound",
         {RealtimeReply::silence()},
         Millis(50),
         false},
        {"a gone peer ends the wait at once", {RealtimeReply::drop()}, Millis(20'000), false},
    };
    for (const auto& c : cases) {
        SpeechmaticsStandIn vendor;
        RealtimeScript script;
        script.on_open = c.on_open;
        vendor.script(script);
        SocketStateOptions o = options(vendor);
        o.bounds.close_wait = c.close_wait;
        o.bounds.io = Millis(2'000);
        SocketState state(std::move(o));
        ScopedSocketState installed(state);
        auto connected = connect_default();
        ASSERT_TRUE(connected.ok()) << c.name;
        if (!c.on_open.empty() && c.on_open[0].kind == RealtimeReply::Kind::drop) {
            // Makes sure that the peer has gone before the drop starts. Otherwise this row could
            // measure a peer that is still leaving.
            ASSERT_TRUE(vendor.wait_until([](const Connections& log) { return log[0].ended; }));
        }
        // Moving the connection into an inner scope runs its destructor between the two clock
        // readings, so the closing work is what gets timed.
        const auto started = std::chrono::steady_clock::now();
        { Managed dropped = std::move(connected).value(); }
        // Bounded well below the 2 s read bound: the drop never waits out a read.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2'000))
            << c.name;
        if (c.close_frame_logged) {
            ASSERT_TRUE(vendor.wait_until([](const Connections& log) {
                return !log[0].frames.empty() &&
                       log[0].frames.back().kind == RealtimeFrame::Kind::close;
            })) << c.name;
            // The close frame sent on dropping carries no status code.
            EXPECT_EQ(vendor.connections()[0].frames.back().close_code, std::nullopt) << c.name;
        }
    }
}

TEST_F(SpeechSocket, StalledPeersHitTheBounds) {
    SpeechmaticsStandIn vendor;
    // A peer that accepts TCP but never speaks TLS.
    boost::asio::io_context io;
    // accept() is never called. The system completes TCP connections for a listening socket by
    // itself, so connect_tcp succeeds and the TLS greeting then goes unanswered.
    tcp::acceptor mute(io, tcp::endpoint(make_address("127.0.0.1"), 0));
    Bounds bounds;
    bounds.handshake = Millis(100);
    auto config = TlsConfig::build({}, vendor.ca_pem());
    ASSERT_TRUE(config.ok());
    auto tcp = connect_tcp({mute.local_endpoint()}, bounds);
    ASSERT_TRUE(tcp.ok());
    auto opened = upgrade(
        std::move(tcp).value(), config.value(),
        UpgradeRequest{"eu2.rt.speechmatics.com", "eu2.rt.speechmatics.com", "/", {}}, bounds);
    ASSERT_FALSE(opened.ok());
    // The low-level result only flags the timeout. The block below shows connect() turning the
    // same stall into "handshake_timeout".
    EXPECT_TRUE(opened.error().timed_out);
    {
        SocketStateOptions o = options(vendor);
        o.resolver = [&](const std::string&, std::uint16_t) -> Result<Addresses, std::string> {
            return Addresses{mute.local_endpoint()};
        };
        o.bounds.handshake = Millis(100);
        SocketState state(std::move(o));
        ScopedSocketState installed(state);
        auto connected = connect_default();
        ASSERT_FALSE(connected.ok());
        EXPECT_EQ(connected.error(), "handshake_timeout");
        // Only a failed TCP connection makes the next one resolve again.
        EXPECT_TRUE(cached_dns("eu2.rt.speechmatics.com", Millis(60'000)).has_value());
    }

    // A peer that stops reading: sends back up until one is not done in time.
    RealtimeScript script;
    script.on_open = {RealtimeReply::silence()};
    vendor.script(script);
    SocketStateOptions o = options(vendor);
    // The silent peer will not answer the close either, so a short wait keeps the end of the test
    // quick.
    o.bounds.close_wait = Millis(10);
    SocketState state(std::move(o));
    ScopedSocketState installed(state);
    auto connected = connect_default();
    ASSERT_TRUE(connected.ok());
    WebSocket& socket = connected.value().socket();
    socket.set_write_timeout(Millis(50));
    // Sends 1 MiB at a time, up to 256 MiB, which is meant to be more than the socket buffers
    // hold. The loop stops at the first send that does not finish within 50 ms.
    const std::string megabyte(1 << 20, 'a');
    std::optional<std::string> failure;
    for (int i = 0; i < 256 && !failure; ++i) {
        auto sent = socket.send_binary(megabyte);
        if (!sent.ok()) failure = safe_error(sent.error());
    }
    // A send that runs out of time gives the same code as a read that does.
    EXPECT_EQ(failure, "io_WouldBlock");
}

TEST(SafeError, Codes) {
    struct Case {
        WsError error;
        const char* code;
    };
    // The last number is the HTTP status and matters only for the http kind, where 302 gives
    // "http_302". An io error puts "io_" before its kind name.
    const Case cases[] = {
        {{WsError::Kind::connection_closed, {}, 0}, "connection_closed"},
        {{WsError::Kind::already_closed, {}, 0}, "already_closed"},
        {WsError::io("ConnectionReset"), "io_ConnectionReset"},
        {{WsError::Kind::tls, {}, 0}, "tls"},
        {{WsError::Kind::protocol, {}, 0}, "protocol"},
        {{WsError::Kind::http, {}, 302}, "http_302"},
        {{WsError::Kind::other, {}, 0}, "transport_other"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_error(c.error), c.code);
    struct Errno {
        int value;
        const char* kind;
    };
    // EAGAIN maps to WouldBlock, the code that the timeout tests above expect. EPROTO stands for
    // an error number without a name of its own, which falls back to Uncategorized.
    const Errno kinds[] = {
        {EAGAIN, "WouldBlock"},
        {ETIMEDOUT, "TimedOut"},
        {ECONNRESET, "ConnectionReset"},
        {ECONNREFUSED, "ConnectionRefused"},
        {ECONNABORTED, "ConnectionAborted"},
        {ENOTCONN, "NotConnected"},
        {EPIPE, "BrokenPipe"},
        {EHOSTUNREACH, "HostUnreachable"},
        {ENETUNREACH, "NetworkUnreachable"},
        {ENETDOWN, "NetworkDown"},
        {EINTR, "Interrupted"},
        {EACCES, "PermissionDenied"},
        {EADDRNOTAVAIL, "AddrNotAvailable"},
        {EPROTO, "Uncategorized"},
    };
    for (const auto& k : kinds) EXPECT_EQ(io_error_kind(k.value), k.kind) << k.value;
}

}  // namespace
}  // namespace quendle::speech_socket
