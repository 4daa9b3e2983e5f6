/*
 * Runs two directory helpers on real folders below a fresh temporary base and reads the resulting
 * modes back with lstat. ensure_private_directory creates a missing folder but refuses one that
 * others can enter, while make_private_directory also creates parents and narrows an open folder
 * to 0700. Both refuse a link and a plain file. Each row prepares its own path, so the rows do not
 * disturb each other.
 */
#include "common/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quendle {
namespace {

TEST(PrivateDirectory, AcceptsOnlyAPrivateDirectoryOfOurs) {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quendle-paths-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> prepare;
        bool ok;
    };
    // The open modes are set by chmod after mkdir, because the umask would strip bits from a mode
    // passed to mkdir.
    const Case cases[] = {
        {"missing: created 0700", [](const std::string&) {}, true},
        {"existing private directory", [](const std::string& p) { ::mkdir(p.c_str(), 0700); },
         true},
        {"open to the group",
         [](const std::string& p) { ::mkdir(p.c_str(), 0700), ::chmod(p.c_str(), 0770); }, false},
        {"open to everyone",
         [](const std::string& p) { ::mkdir(p.c_str(), 0700), ::chmod(p.c_str(), 0777); }, false},
        {"a link to a private directory",
         [&](const std::string& p) {
             ::mkdir((p + "-target").c_str(), 0700);
             (void)!::symlink((p + "-target").c_str(), p.c_str());
         },
         false},
        {"a plain file", [](const std::string& p) { std::ofstream(p) << "x"; }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The folder number is the row's position. The mode check after the loop reads case0, so
        // the row that starts with a missing folder has to stay first.
        const std::string path = base + "/case" + std::to_string(n++);
        c.prepare(path);
        EXPECT_EQ(ensure_private_directory(path).ok(), c.ok) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(::lstat((base + "/case0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::remove_all(base);
}

// The application's own folders: made 0700 with their parents, and closed
// when an earlier umask left them open.
TEST(PrivateDirectory, MakesTheApplicationsFoldersPrivate) {
    char tmpl[] = "/tmp/quendle-paths-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    struct Case {
        const char* name;
        const char* folder;
        std::function<void(const std::string&)> prepare;
        bool ok;
    };
    const Case cases[] = {
        {"missing with its parents", "/a/b/c", [](const std::string&) {}, true},
        {"open to everyone: closed", "/open",
         [](const std::string& p) { ::mkdir(p.c_str(), 0700), ::chmod(p.c_str(), 0755); }, true},
        {"a link to a folder", "/link",
         [&](const std::string& p) {
             ::mkdir((p + "-target").c_str(), 0755);
             (void)!::symlink((p + "-target").c_str(), p.c_str());
         },
         false},
        {"a plain file", "/file", [](const std::string& p) { std::ofstream(p) << "x"; }, false},
    };
    for (const auto& c : cases) {
        const std::string path = base + c.folder;
        c.prepare(path);
        const auto made = make_private_directory(path);
        EXPECT_EQ(made.ok(), c.ok) << c.name << ": " << (made ? "" : made.error());
        struct stat st {};
        if (c.ok) {
            ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.name;
            // The mask 07777 includes the setuid, setgid and sticky bits, so none of them may be
            // left either.
            EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
        }
    }
    // These were created on the way to /a/b/c by the first row; a helper that closed just the last
    // folder would fail here.
    for (const char* parent : {"/a", "/a/b"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((base + parent).c_str(), &st), 0) << parent;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << parent;
    }
    struct stat target {};
    // The row made this target 0755. A chmod that followed the link would have turned it into
    // 0700.
    ASSERT_EQ(::lstat((base + "/link-target").c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0755u) << "a link's target is never changed";
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace quendle
