// The simulated workspace, window list, process table and main thread.
#include "sim/platform_state.h"

namespace quendle::sim {

// Answers queries about the workspace and its processes from the platform's state. A query that
// goes through begin() calls it before taking mu_, and a true return makes it give its failure
// answer without reading the state. Results are copies, so a caller holds nothing that the lock
// guards.
class SystemPart final : public qn::SystemDriver {
  public:
    explicit SystemPart(Platform& p) : p_(p) {}

    std::optional<qn::RunningApplication> frontmost_application() override {
        if (p_.begin("system.frontmost_application")) return std::nullopt;
        std::lock_guard lock(p_.mu_);
        auto& s = *p_.state_;
        // The frontmost pid may belong to no application, since set_frontmost stores it unchecked;
        // that reads the same as no frontmost application.
        const Platform::State::App* app = s.frontmost ? s.app(*s.frontmost) : nullptr;
        if (!app) return std::nullopt;
        return qn::RunningApplication{app->pid, app->bundle_id, app->bundle_path};
    }

    std::int32_t own_pid() override { return p_.own_pid_; }

    bool accessibility_trusted() override {
        if (p_.begin("system.accessibility_trusted")) return false;
        std::lock_guard lock(p_.mu_);
        return p_.state_->trusted;
    }

    bool may_post_events() override {
        if (p_.begin("system.may_post_events")) return false;
        std::lock_guard lock(p_.mu_);
        return p_.state_->may_post;
    }

    bool secure_input_enabled() override {
        // Failure answers true here, not false as in the checks above: a state that can't be read
        // counts as secure input being on.
        if (p_.begin("system.secure_input_enabled")) return true;
        std::lock_guard lock(p_.mu_);
        return p_.state_->secure_input;
    }

    std::vector<qn::WindowInfo> on_screen_windows() override {
        if (p_.begin("system.on_screen_windows")) return {};
        std::lock_guard lock(p_.mu_);
        std::vector<qn::WindowInfo> out;
        // Keeps the front-to-back order of the state's list. WindowInfo takes the owner first and
        // the number last, unlike Window.
        for (const auto& w : p_.state_->windows)
            out.push_back(qn::WindowInfo{w.owner, w.layer, w.number});
        return out;
    }

    std::optional<std::int32_t> parent_pid(std::int32_t pid) override {
        if (p_.begin("system.parent_pid")) return std::nullopt;
        std::lock_guard lock(p_.mu_);
        auto it = p_.state_->parents.find(pid);
        if (it == p_.state_->parents.end()) return std::nullopt;
        return it->second;
    }

    bool file_exists(const std::string& path) override {
        if (p_.begin("system.file_exists")) return false;
        std::lock_guard lock(p_.mu_);
        // The path is matched as an exact string, so a folder known only through `folders` does
        // not exist here.
        return p_.state_->files.count(path) > 0;
    }

    std::vector<std::string> directory_entries(const std::string& path) override {
        if (p_.begin("system.directory_entries")) return {};
        std::lock_guard lock(p_.mu_);
        auto it = p_.state_->folders.find(path);
        return it == p_.state_->folders.end() ? std::vector<std::string>{} : it->second;
    }

  private:
    Platform& p_;
};

class MainPart final : public qn::MainThread {
  public:
    explicit MainPart(Platform& p) : p_(p) {}

    bool is_main() override {
        shell::App* app = bound();
        return app && app->on_main_thread();
    }

    void run_sync(const std::function<void()>& work) override {
        if (shell::App* app = bound()) {
            app->run_on_main_sync(work);
        } else {
            // With no application bound, the work runs on the calling thread, although is_main
            // answers false there.
            work();
        }
    }

  private:
    // Copies the pointer under the lock and lets go before the caller uses it, so work passed to
    // run_sync can itself call methods that lock mu_.
    shell::App* bound() {
        std::lock_guard lock(p_.mu_);
        return p_.state_->main_app;
    }
    Platform& p_;
};

std::unique_ptr<qn::SystemDriver> make_system_part(Platform& platform) {
    return std::make_unique<SystemPart>(platform);
}

std::unique_ptr<qn::MainThread> make_main_part(Platform& platform) {
    return std::make_unique<MainPart>(platform);
}

}  // namespace quendle::sim
