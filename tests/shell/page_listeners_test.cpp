// What a page listens to is the page's own: a reload replaces it.
#include <gtest/gtest.h>

#include "shell/headless/headless_app.h"
#include "shell/router.h"

namespace quendle::shell {
namespace {

// Throws the answer away, as the test looks at the router's listener lists and not at replies.
class KeptReply final : public Reply {
  public:
    void resolve(Json) override {}
    void reject(Json) override {}
};

TEST(PageListeners, AReloadDropsOnlyThatPagesListeners) {
    headless::HeadlessApp app{Hooks{}};
    // The listeners live in this router. The app is just the argument route() needs and is never
    // started.
    Router router{Hooks{}, BackendCommands{}};
    auto listen = [&](const std::string& label, const std::string& event) {
        router.route(app, CommandCall{"shell:event|listen", Json{{"event", event}}, label,
                                      std::make_shared<KeptReply>()});
    };
    listen(kMainLabel, "dictation-state");
    listen(kMainLabel, "native-dictation-result");
    listen(kOverlayLabel, "dictation-state");

    // Both of the main page's listeners go, while the overlay keeps its own for the same event
    // name, so removal is by label and not by event.
    router.page_replaced(kMainLabel);
    EXPECT_TRUE(router.page_listeners(kMainLabel).empty());
    EXPECT_EQ(router.page_listeners(kOverlayLabel), std::vector<std::string>{"dictation-state"});

    // The new document registers again, once.
    listen(kMainLabel, "dictation-state");
    EXPECT_EQ(router.page_listeners(kMainLabel), std::vector<std::string>{"dictation-state"});
}

}  // namespace
}  // namespace quendle::shell
