#include "app_update/app_update.h"

#include <gtest/gtest.h>

#include "support/service_stand_in.h"

namespace quendle::app_update {
namespace {

using testing::ServiceStandIn;
using testing::StandInResponse;

constexpr char kDmg[] = "https://download.quendle.com/releases/Quendle-0.2.0.dmg";

// An enabled release with a good link unless told otherwise. Passing std::nullopt as url means no
// installer at all, which is different from leaving the argument out.
Release enabled(std::optional<std::string> version, std::optional<std::string> url = kDmg) {
    return Release{true, std::move(version), std::move(url), "13.0"};
}

// Pins the order of decisions as well as the comparison. A disabled release is settled first, so
// even the running version "nope" passes; then the release's version is read, then the running
// one, and the installer is examined last, once the release is known to be newer.
TEST(UpdateEvaluate, OffersOnlyANewerFullReleaseWithAVettedInstaller) {
    struct Case {
        const char* name;
        Release release;
        std::string running;
        std::optional<Update> update;  // none: the error below
        // Filled just when the update is offered. "same version" carries a good link too and still
        // expects none.
        std::optional<std::string> installer;
        std::string error;
    };
    // Leading v's are dropped for comparing but kept in the result. Numbers compare as numbers:
    // 0.1.2 is older than 0.1.13 although it sorts after it as text. Semantic versioning ignores
    // build metadata in precedence, but here 0.1.13+1 counts as newer than 0.1.13, so a plain
    // semver comparison would break that row. A pre-release gives no offer and no error, even with
    // a link that would be refused.
    const Case cases[] = {
        {"newer with a leading v", enabled("v0.2.0"), "0.1.13",
         Update{true, "0.1.13", "v0.2.0", "13.0"}, kDmg, ""},
        {"every leading v goes", enabled("vv0.2.0"), "v0.1.13",
         Update{true, "v0.1.13", "vv0.2.0", "13.0"}, kDmg, ""},
        {"pre-release is not offered and its link not examined",
         enabled("0.2.0-beta.1", "http://elsewhere.example/x"), "0.1.13",
         Update{false, "0.1.13", "0.2.0-beta.1", "13.0"}, std::nullopt, ""},
        {"same version", enabled("0.1.13"), "0.1.13", Update{false, "0.1.13", "0.1.13", "13.0"},
         std::nullopt, ""},
        {"older version", enabled("0.1.2"), "0.1.13", Update{false, "0.1.13", "0.1.2", "13.0"},
         std::nullopt, ""},
        {"build metadata counts", enabled("0.1.13+1"), "0.1.13",
         Update{true, "0.1.13", "0.1.13+1", "13.0"}, kDmg, ""},
        {"release outranks its pre-release", enabled("0.1.13"), "0.1.13-rc.1",
         Update{true, "0.1.13-rc.1", "0.1.13", "13.0"}, kDmg, ""},
        {"disabled passes minimumOs through", Release{false, "9.9.9", kDmg, "14.2"}, "0.1.13",
         Update{false, "0.1.13", std::nullopt, "14.2"}, std::nullopt, ""},
        {"disabled never reads the running version", Release{false, std::nullopt, {}, {}}, "nope",
         Update{false, "nope", std::nullopt, std::nullopt}, std::nullopt, ""},
        {"no version", enabled(std::nullopt), "0.1.13", std::nullopt, std::nullopt,
         "invalid_release"},
        {"two-part version", enabled("0.2"), "0.1.13", std::nullopt, std::nullopt,
         "invalid_release"},
        {"running version is not semantic", enabled("0.2.0"), "0.1", std::nullopt, std::nullopt,
         "invalid_current_version"},
        {"bad release version wins over bad running version", enabled("x"), "0.1", std::nullopt,
         std::nullopt, "invalid_release"},
        {"newer without an installer", enabled("0.2.0", std::nullopt), "0.1.13", std::nullopt,
         std::nullopt, "package_unavailable"},
        {"newer with a bad installer",
         enabled("0.2.0", "http://download.quendle.com/releases/a.dmg"), "0.1.13", std::nullopt,
         std::nullopt, "invalid_release"},
    };
    for (const auto& c : cases) {
        auto checked = evaluate(c.release, c.running);
        // A row without an update expects an error. The release's version wins when both are bad:
        // "x" against "0.1" gives invalid_release, not invalid_current_version.
        if (!c.update) {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), c.error) << c.name;
            continue;
        }
        // The message after << is evaluated only when the assertion fails, so error() is not asked
        // of a successful result.
        ASSERT_TRUE(checked) << c.name << ": " << checked.error();
        EXPECT_EQ(checked.value().update, *c.update) << c.name;
        EXPECT_EQ(checked.value().installer_url, c.installer) << c.name;
    }
}

// The link is parsed and normalised first and judged afterwards, and the normalised text is what
// comes back. Judging the raw text would go wrong both ways: it would refuse the capital-letter
// host and accept a path that climbs out of the folder.
TEST(UpdateArtifact, AcceptsOnlyADmgUnderReleasesOnTheDownloadHost) {
    struct Case {
        const char* name;
        std::string url;
        const char* normalised;  // null: "invalid_release"
    };
    // /releases/x/../a.dmg resolves to /releases/a.dmg and passes, while /releases/../a.dmg
    // resolves to /a.dmg and is refused. In the row hiding the real host, everything before the @
    // is user information and the host is what follows it. The .dmg ending is matched by case, and
    // a bare ? or # is enough for refusal even with nothing after it.
    const Case cases[] = {
        {"plain", kDmg, kDmg},
        {"explicit port 443 dropped", "https://download.quendle.com:443/releases/a.dmg",
         "https://download.quendle.com/releases/a.dmg"},
        {"host case and dot segments normalised",
         "HTTPS://Download.Quendle.COM/releases/x/../a.dmg",
         "https://download.quendle.com/releases/a.dmg"},
        {"backslashes read as slashes", "https:\\\\download.quendle.com\\releases\\a.dmg",
         "https://download.quendle.com/releases/a.dmg"},
        {"spaces encoded", "https://download.quendle.com/releases/Quendle 1.dmg",
         "https://download.quendle.com/releases/Quendle%201.dmg"},
        {"plain http", "http://download.quendle.com/releases/a.dmg", nullptr},
        {"another host", "https://evil.example/releases/a.dmg", nullptr},
        {"a host that only starts like it",
         "https://download.quendle.com.evil.example/releases/a.dmg", nullptr},
        {"port 8443", "https://download.quendle.com:8443/releases/a.dmg", nullptr},
        {"user name", "https://me@download.quendle.com/releases/a.dmg", nullptr},
        {"password", "https://:pw@download.quendle.com/releases/a.dmg", nullptr},
        {"user information hiding the real host",
         "https://download.quendle.com@evil.example/releases/a.dmg", nullptr},
        {"outside releases", "https://download.quendle.com/other/a.dmg", nullptr},
        {"climbs out of releases", "https://download.quendle.com/releases/../a.dmg", nullptr},
        {"capital DMG", "https://download.quendle.com/releases/a.DMG", nullptr},
        {"other extension", "https://download.quendle.com/releases/a.pkg", nullptr},
        {"empty query", "https://download.quendle.com/releases/a.dmg?", nullptr},
        {"empty fragment", "https://download.quendle.com/releases/a.dmg#", nullptr},
        {"query", "https://download.quendle.com/releases/a.dmg?x=1", nullptr},
        {"not a URL", "releases/a.dmg", nullptr},
        {"no host", "https:///releases/a.dmg", nullptr},
    };
    for (const auto& c : cases) {
        auto url = artifact(c.url);
        // All refusals share one error name, so a row needs to say no more than null.
        if (!c.normalised) {
            ASSERT_FALSE(url) << c.name << ": " << url.value();
            EXPECT_EQ(url.error(), "invalid_release") << c.name;
            continue;
        }
        ASSERT_TRUE(url) << c.name;
        EXPECT_EQ(url.value(), c.normalised) << c.name;
    }
}

// Covers the shape of the answer and not its meaning: code 5 and null data both parse here, and
// fetch() turns them into errors later. Unknown keys are ignored, so the site may add fields, but
// a repeated key is refused because it would leave open which value counts.
TEST(UpdateEnvelope, ReadsOnlyTheShapesItKnows) {
    struct Case {
        const char* name;
        const char* body;
        bool ok;
    };
    // The code has to fit a signed 32-bit integer: 2147483648 is one more than the largest,
    // 2147483647. Inside data, enabled is required and must be a real boolean, while the three
    // texts may be null or absent.
    const Case cases[] = {
        {"release", R"({"code":0,"data":{"enabled":true,"version":"1.0.0","extra":[1]},"x":1})",
         true},
        {"data null", R"({"code":0,"data":null})", true},
        {"data absent", R"({"code":5})", true},
        {"nulls for the texts",
         R"({"code":0,"data":{"enabled":false,"version":null,"macosUrl":null,"minimumOs":null}})",
         true},
        {"enabled missing", R"({"code":0,"data":{"version":"1.0.0"}})", false},
        {"enabled not a boolean", R"({"code":0,"data":{"enabled":1}})", false},
        {"version a number", R"({"code":0,"data":{"enabled":true,"version":1}})", false},
        {"code missing", R"({"data":null})", false},
        {"code fractional", R"({"code":0.5})", false},
        {"code past 32 bits", R"({"code":2147483648})", false},
        {"key given twice", R"({"code":0,"code":0})", false},
        {"key given twice in the release", R"({"code":0,"data":{"enabled":true,"enabled":false}})",
         false},
        {"data a list", R"({"code":0,"data":[]})", false},
        {"not an object", "[]", false},
        {"not JSON", "<html>", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_envelope(c.body).ok(), c.ok) << c.name;
    }
    // A negative code is kept as it is, and a release without a version still parses; evaluate()
    // is what refuses the missing version.
    auto parsed = parse_envelope(R"({"code":-3,"data":{"enabled":true,"minimumOs":"13.0"}})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed.value().code, -3);
    EXPECT_EQ(parsed.value().data->minimum_os, "13.0");
}

class UpdateFetch : public ::testing::Test {
  protected:
    Options options() const {
        Options o;
        o.http = service_.client_options();
        return o;
    }
    // An answer of exactly `size` bytes that parses when it is small enough.
    static std::string padded_answer(std::size_t size) {
        std::string body = R"({"code":0,"data":{"enabled":true,"version":"0.1.13"}})";
        // Trailing spaces are legal in JSON, so padding changes the size and not the meaning. The
        // text itself is 53 bytes, giving 16,331 spaces for 16,384. A size below 53 would wrap the
        // unsigned subtraction, and append would throw.
        body.append(size - body.size(), ' ');
        return body;
    }

    ServiceStandIn service_;
};

TEST_F(UpdateFetch, AsksTheWebSiteOnceWithoutCaching) {
    service_.set_latest_release(
        Json{{"enabled", true}, {"version", "v0.2.0"}, {"macosUrl", kDmg}, {"minimumOs", "13.0"}});
    auto checked = fetch("0.1.13", options());
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(to_json(checked.value().update),
              Json::parse(R"({"available":true,"currentVersion":"0.1.13",)"
                          R"("latestVersion":"v0.2.0","minimumOs":"13.0"})"));
    EXPECT_EQ(checked.value().installer_url, kDmg);

    auto requests = service_.requests(kReleasePath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("host"), "quendle.com");
    EXPECT_EQ(requests[0].header("cache-control"), "no-cache");
    // A second identical check must reach the site again. An answer remembered from the first
    // would leave the count at 1.
    EXPECT_TRUE(fetch("0.1.13", options()));
    EXPECT_EQ(service_.requests(kReleasePath).size(), 2u);
}

// Sorts failures into two names. update_check_failed means no usable answer came: a bad status, a
// broken connection or a code other than 0. invalid_release means an answer came but was too
// large, unreadable or without a release.
TEST_F(UpdateFetch, AnswersAreCheckedBeforeTheyAreRead) {
    // The declared length is given apart from the body so that the two can disagree, as in the
    // 20,000-byte row, which sends no body.
    auto with_length = [](std::string declared, std::string body) {
        StandInResponse r;
        r.headers = {{"Content-Length", std::move(declared)}};
        r.body = std::move(body);
        return r;
    };
    // Gives no length in advance, so the limit has to be enforced while the body is being read.
    // 16,384 bytes pass and 16,385 do not.
    auto unframed = [](std::string body) {
        StandInResponse r;
        r.body = std::move(body);
        r.unframed = true;
        return r;
    };
    StandInResponse moved;
    moved.status = 301;
    moved.headers = {{"Location", "https://quendle.com/elsewhere"}};
    struct Case {
        const char* name;
        StandInResponse response;
        const char* error;  // null: parsed
    };
    const Case cases[] = {
        {"a redirect is not followed", moved, "update_check_failed"},
        {"server error", StandInResponse::json(500, Json::object()), "update_check_failed"},
        {"16,385 bytes without a length", unframed(padded_answer(16'385)), "invalid_release"},
        {"16,384 bytes without a length", unframed(padded_answer(16'384)), nullptr},
        {"16,384 bytes with a length", with_length("16384", padded_answer(16'384)), nullptr},
        // Nothing of the body is sent: reading it would wait out the time limit.
        {"a declared 20,000 bytes is refused unread", with_length("20000", ""), "invalid_release"},
        {"not JSON",
         [] {
             StandInResponse r;
             r.body = "<html>";
             return r;
         }(),
         "invalid_release"},
        {"code not 0", StandInResponse::json(200, Json{{"code", 1}, {"data", {{"enabled", true}}}}),
         "update_check_failed"},
        {"no release", StandInResponse::json(200, Json{{"code", 0}, {"data", nullptr}}),
         "invalid_release"},
        {"cut off mid-body",
         [] {
             // The same body arriving whole gives invalid_release in the row above. Getting
             // update_check_failed here shows that the cut was noticed before the content was
             // judged.
             auto r = StandInResponse::json(200, Json{{"code", 0}, {"data", nullptr}});
             r.close = StandInResponse::Close::mid_body;
             return r;
         }(),
         "update_check_failed"},
        {"no answer at all",
         [] {
             StandInResponse r;
             r.close = StandInResponse::Close::before_answer;
             return r;
         }(),
         "update_check_failed"},
    };
    for (const auto& c : cases) {
        // Each row scripts one answer and makes one request, so the scripts stay in step with the
        // rows.
        service_.script(kReleasePath, c.response);
        auto checked = fetch("0.1.13", options());
        if (!c.error) {
            ASSERT_TRUE(checked) << c.name << ": " << checked.error();
            // The padded answer announces the running version and no minimum system, hence no
            // offer and an empty last field.
            EXPECT_EQ(checked.value().update, (Update{false, "0.1.13", "0.1.13", std::nullopt}))
                << c.name;
            continue;
        }
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), c.error) << c.name;
    }
}

// Switched off counts as a successful check with nothing to offer, not as an error. The latest
// version stays empty because it was not looked up, and the request list is checked for all paths,
// not just the release one.
TEST_F(UpdateFetch, SwitchedOffAsksNothing) {
    Options off = options();
    off.check_enabled = false;
    auto checked = fetch("0.1.13", off);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked.value().update, (Update{false, "0.1.13", std::nullopt, std::nullopt}));
    EXPECT_FALSE(checked.value().installer_url);
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(UpdateFetch, UnreachableSiteFailsTheCheck) {
    Options nowhere;  // no connect-to entry: the real host, which no test reaches
    // Replaces that host with a loopback port where nothing is expected to listen, so the
    // connection fails on the machine itself and the test needs no network.
    nowhere.website_origin = "https://127.0.0.1:9";
    auto checked = fetch("0.1.13", nowhere);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "update_check_failed");
}

}  // namespace
}  // namespace quendle::app_update
