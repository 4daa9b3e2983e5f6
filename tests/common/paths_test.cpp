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
    char tmpl[] = "/tmp/quendle-paths-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> prepare;
        bool ok;
    };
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
        const std::string path = base + "/case" + std::to_string(n++);
        c.prepare(path);
        EXPECT_EQ(ensure_private_directory(path).ok(), c.ok) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(::lstat((base + "/case0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace quendle
