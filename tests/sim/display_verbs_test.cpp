/*
 * Drives the "displays" and "pointer" verbs through the CLI and the control socket and compares
 * the printed JSON character by character. The tests start from the fixture's fresh platform, set
 * a display list and read it back to see whether it was taken or left alone. A list the simulator
 * refuses and a malformed command line end in different exit statuses, and the tests keep the two
 * apart. The last test watches the display driver to pin down when the answer is sent.
 */
#include <gtest/gtest.h>

#include <limits>

#include "sim/platform.h"
#include "sim/socket_server.h"
#include "sim_fixture.h"

namespace quendle::sim {
namespace {

using DisplayVerbs = testing::CliTest;

// Compared as text with what the verb prints, so key order and number format must match the output
// exactly. The list is valid: one main display at (0, 0), distinct ids, and visible frames that
// stay within their frames, as 40 + 1040 = 1080 for id 9.
constexpr char kTwo[] =
    R"([{"id":5,"main":false,"frame":{"x":-1280.5,"y":0,"width":1280,"height":1024},)"
    R"("visibleFrame":{"x":-1280.5,"y":0,"width":1280,"height":1000},"scale":1},)"
    R"({"id":9,"main":true,"frame":{"x":0,"y":0,"width":1920,"height":1080},)"
    R"("visibleFrame":{"x":0,"y":40,"width":1920,"height":1040},"scale":1.5}])";

TEST_F(DisplayVerbs, ShellDefaultsUntilSetThenTheSetListAndPoint) {
    EXPECT_EQ(cli({"displays"}).out,
              R"([{"id":1,"main":true,"frame":{"x":0,"y":0,"width":1440,"height":900},)"
              R"("visibleFrame":{"x":0,"y":0,"width":1440,"height":875},"scale":2}])"
              "\n");
    // The pointer starts in the middle of the default display: 1440 / 2 and 900 / 2.
    EXPECT_EQ(cli({"pointer"}).out, "{\"x\":720,\"y\":450}\n");

    auto set = cli({"displays", kTwo});
    EXPECT_EQ(set.status, kCliAnswered) << set.err;
    EXPECT_EQ(set.out, std::string(kTwo) + "\n");
    EXPECT_EQ(cli({"displays"}).out, std::string(kTwo) + "\n");
    // A leading minus must be read as part of a number, not as an option, and the plus sign is
    // gone from the answer. y = 2000 lies below both displays, so the point is not clamped to
    // them.
    EXPECT_EQ(cli({"pointer", "-100.5", "+2000"}).out, "{\"x\":-100.5,\"y\":2000}\n");
    EXPECT_EQ(cli({"pointer"}).out, "{\"x\":-100.5,\"y\":2000}\n");
    // An empty list is accepted, although a list that has displays but no main one is refused.
    EXPECT_EQ(cli({"displays", "[]"}).out, "[]\n");
}

TEST_F(DisplayVerbs, ARefusedListLeavesTheDisplaysAsTheyWere) {
    ASSERT_EQ(cli({"displays", kTwo}).status, kCliAnswered);
    // The id is raw JSON text, so a case can pass -1 or a number too large for an int. The extra
    // text lands just before the closing brace.
    auto display = [](const std::string& id, bool main, const std::string& frame,
                      const std::string& extra = "") {
        return R"({"id":)" + id + R"(,"main":)" + (main ? "true" : "false") + R"(,"frame":)" +
               frame + R"(,"visibleFrame":)" + frame + R"(,"scale":1)" + extra + "}";
    };
    const std::string origin = R"({"x":0,"y":0,"width":100,"height":100})";
    const std::string right = R"({"x":100,"y":0,"width":100,"height":100})";
    std::string many = "[" + display("0", true, origin);
    // Ids 0 to 64 make 65 displays, one over the limit. The ids are distinct and only the first is
    // main, so neither of those rules can cause the refusal.
    for (int i = 1; i <= 64; ++i) many += "," + display(std::to_string(i), false, right);
    many += "]";
    struct Case {
        const char* name;
        std::string list;
        std::string message;  // a part of the refusal
    };
    // 4294967296 is 2^32, one more than 32 bits can hold. In the last case the visible frame
    // reaches from y = 10 to 110, while its frame ends at 100.
    const Case cases[] = {
        {"65 displays", many, "at most 64"},
        {"a missing key", R"([{"id":1,"main":true,"frame":)" + origin + R"(,"scale":1}])",
         "missing key"},
        {"an unknown key", "[" + display("1", true, origin, R"(,"name":"x")") + "]",
         "unknown key \"name\""},
        {"an id past 32 bits", "[" + display("4294967296", true, origin) + "]", "\"id\""},
        {"a negative id", "[" + display("-1", true, origin) + "]", "\"id\""},
        {"a repeated id", "[" + display("1", true, origin) + "," + display("1", false, right) + "]",
         "repeated"},
        {"two main displays",
         "[" + display("1", true, origin) + "," + display("2", true, origin) + "]", "main"},
        {"no main display", "[" + display("1", false, origin) + "]", "main"},
        {"main not at the origin", "[" + display("1", true, right) + "]", "(0, 0)"},
        {"a zero width", "[" + display("1", true, R"({"x":0,"y":0,"width":0,"height":100})") + "]",
         "above 0"},
        {"scale 0",
         R"([{"id":1,"main":true,"frame":)" + origin + R"(,"visibleFrame":)" + origin +
             R"(,"scale":0}])",
         "above 0"},
        {"a visible frame outside its frame",
         R"([{"id":1,"main":true,"frame":)" + origin +
             R"(,"visibleFrame":{"x":0,"y":10,"width":100,"height":100},"scale":1}])",
         "outside"},
    };
    for (const auto& c : cases) {
        auto run = cli({"displays", c.list});
        EXPECT_EQ(run.status, kCliNotAnswered) << c.name;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    }
    // JSON text cannot carry a number that is not finite; a caller in the
    // process can.
    Json nan_list = Json::parse(kTwo);
    nan_list[1]["frame"]["width"] = std::numeric_limits<double>::quiet_NaN();
    auto refused = Control(*app_, &platform_).displays(nan_list);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("finite"), std::string::npos) << refused.error();
    // No case above sends kTwo again, so a refused list that had been stored would still show
    // here.
    EXPECT_EQ(cli({"displays"}).out, std::string(kTwo) + "\n");

    struct Usage {
        const char* name;
        std::vector<std::string> args;
    };
    // These fail as command lines, before any display rule matters. 1e999 is well-formed JSON text
    // but overflows a double.
    const Usage usages[] = {
        {"an object, not a list", {"displays", "{}"}},
        {"not JSON", {"displays", "[1,"}},
        {"a number JSON cannot hold", {"displays", "[1e999]"}},
        {"one coordinate", {"pointer", "1"}},
        {"a word", {"pointer", "left", "2"}},
        {"not finite", {"pointer", "inf", "2"}},
        {"NaN", {"pointer", "1", "nan"}},
    };
    for (const auto& u : usages) EXPECT_EQ(cli(u.args).status, kCliUsage) << u.name;
}

TEST_F(DisplayVerbs, AnswersOnceTheApplicationHandledTheChange) {
    int changes = 0;
    bool on_main = false;
    // The observer writes plain variables that the test thread reads right after the CLI returns.
    // That works only because the answer is sent after the application has run the observer.
    platform_.display_driver().observe_screen_changes([&] {
        ++changes;
        on_main = app_->on_main_thread();
    });
    ASSERT_EQ(cli({"displays", kTwo}).status, kCliAnswered);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(on_main);
    ASSERT_EQ(cli({"pointer", "1", "2"}).status, kCliAnswered);
    EXPECT_EQ(changes, 1) << "moving the pointer changes no display";
}

}  // namespace
}  // namespace quendle::sim
