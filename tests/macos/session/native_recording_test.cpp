/*
 * Checks where native recordings are kept, which folders are accepted for them, how the files are
 * named and how they are removed. The folder tests steer the code through XDG_RUNTIME_DIR and
 * TMPDIR, which FolderEnvironment changes and puts back, and place everything under a TempDir.
 * Results are compared as whole strings: the chosen path, the refusal text, or the log text
 * captured from stderr while QUENDLE_DEBUG is set. The table-driven tests reuse one folder path
 * for their rows, so each pass clears or rebuilds what the row before it left.
 */
#include "macos/session/native_recording.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "support/temp_dir.h"

namespace quendle::macos {
namespace {

namespace fs = std::filesystem;
using quendle::testing::TempDir;

// Sets the two variables the folder is chosen by, and QUENDLE_DEBUG, for one
// test; restores them afterwards.
class FolderEnvironment {
  public:
    FolderEnvironment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, apart from one set to an empty string, so the
            // destructor can unset it again. The value is copied because a later setenv may
            // invalidate the pointer that getenv returned.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("QUENDLE_DEBUG", "1", 1);
    }
    ~FolderEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    // nullopt removes the variable, which is how a row expresses "not set at all". Only the names
    // in kNames are put back at the end, so a test that sets another variable must add it there or
    // it leaks into later tests.
    void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

  private:
    static constexpr const char* kNames[] = {"XDG_RUNTIME_DIR", "TMPDIR", "QUENDLE_DEBUG"};
    // The names point at string literals and stay valid for the whole process; the values are
    // owned copies.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The expected folder when no runtime directory is usable. The user id keeps users apart in a
// shared place: base "/tmp" and uid 501 give "/tmp/quendle-native-dictation-501".
std::string shared_folder(const std::string& base) {
    return base + "/quendle-native-dictation-" + std::to_string(::getuid());
}

// The unnamed stream is closed at the end of the statement, so the file is complete on disk when
// this returns.
void touch(const std::string& path) {
    std::ofstream(path) << "audio";
}

// GoogleTest allows one stderr capture at a time, so `run` must not start its own. Anything
// written by destructors inside `run` is still part of the result.
std::string captured(const std::function<void()>& run) {
    ::testing::internal::CaptureStderr();
    run();
    return ::testing::internal::GetCapturedStderr();
}

// The runtime directory wins only when it is absolute, exists and is closed to others; then an
// absolute TMPDIR is used, and "/tmp" after that. Under the runtime directory the folder has no
// user id suffix, under the other two it has one.
TEST(RecordingFolder, PrivateRuntimeDirectoryElseTheTemporaryDirectory) {
    FolderEnvironment env;
    TempDir root;
    // `tmp` is never created, so the answer must be computed from the variable without the
    // directory being there.
    const std::string run = root / "run", open = root / "open", tmp = root / "tmp";
    fs::create_directory(run);
    // The mode is set explicitly because the one given by create_directory depends on the umask.
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(open);
    // This is mode 0744: the read bits for group and others are enough to rule the directory out.
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    struct Case {
        const char* name;
        std::optional<std::string> runtime;
        std::optional<std::string> tmpdir;
        std::string folder;
    };
    // The row with tmp + "/" expects the same path as tmp alone, so a trailing slash must not end
    // up doubled.
    const Case cases[] = {
        {"private runtime directory", run, tmp, run + "/quendle-native-dictation"},
        {"runtime directory open to others", open, tmp, shared_folder(tmp)},
        {"relative runtime directory", "run", tmp, shared_folder(tmp)},
        {"missing runtime directory", root / "none", tmp, shared_folder(tmp)},
        {"no runtime directory", std::nullopt, tmp + "/", shared_folder(tmp)},
        {"relative temporary directory", std::nullopt, "tmp", shared_folder("/tmp")},
        {"neither", std::nullopt, std::nullopt, shared_folder("/tmp")},
    };
    for (const auto& c : cases) {
        // Both variables are written on each pass, including the unset ones, so no row sees the
        // values of the row before it.
        env.set("XDG_RUNTIME_DIR", c.runtime);
        env.set("TMPDIR", c.tmpdir);
        EXPECT_EQ(native_recording_directory(), c.folder) << c.name;
    }
}

// Creating the folder succeeds when it is new or already private, and otherwise fails with a
// message that names the folder and the reason. Each bad row breaks one rule and keeps the others,
// so the message shows which check fired.
TEST(RecordingFolder, OnlyAPrivateFolderOfOursIsUsed) {
    FolderEnvironment env;
    TempDir tmp;
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    env.set("TMPDIR", tmp.path().string());
    const std::string folder = shared_folder(tmp.path().string());
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string refusal;  // empty: usable
        // Giving a folder to another user takes root, so such a row is skipped for ordinary users.
        bool needs_root = false;
    };
    // The "already there" row uses the two-path create_directory, which copies the attributes of
    // the TempDir instead of using the default mode.
    const Case cases[] = {
        {"created", [] {}, ""},
        {"already there", [&] { fs::create_directory(folder, tmp.path()); }, ""},
        {"a link to a private folder",
         [&] {
             fs::create_directory(tmp / "elsewhere");
             // The target is private itself, so the refusal can come only from the folder being a
             // link.
             fs::permissions(tmp / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(tmp / "elsewhere", folder);
         },
         folder + " is not a directory"},
        {"open to others",
         [&] {
             fs::create_directory(folder);
             fs::permissions(folder,
                             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec,
                             fs::perm_options::replace);
         },
         folder + " is open to other users"},
        {"another owner",
         [&] {
             fs::create_directory(folder);
             // Mode 0700 rules out the "open to other users" refusal and leaves ownership as the
             // reason.
             fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
             (void)::chown(folder.c_str(), 65534, 65534);
         },
         folder + " belongs to another user", true},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::getuid() != 0) continue;
        // remove_all deletes a symbolic link itself and does not follow it, so the folder behind
        // the link row's link is left as it is.
        fs::remove_all(folder);
        c.make();
        auto made = create_native_recording_directory();
        if (c.refusal.empty()) {
            ASSERT_TRUE(made) << c.name << ": " << made.error();
            EXPECT_EQ(made.value(), folder) << c.name;
            // The mode must be exactly 0700, for a folder just created and for one found in place.
            EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << c.name;
        } else {
            ASSERT_FALSE(made) << c.name;
            EXPECT_EQ(made.error(), c.refusal) << c.name;
        }
    }
}

TEST(RecordingFolder, NamesCarryTheSessionAndAFreshUuid) {
    FolderEnvironment env;
    TempDir tmp;
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    env.set("TMPDIR", tmp.path().string());
    // The pattern is that of a random (version 4) UUID in lower case: the third group starts with
    // 4 and the fourth with 8, 9, a or b.
    const std::regex name(shared_folder(tmp.path().string()) +
                          "/session-42-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                          "[0-9a-f]{12}\\.m4a");
    const std::string a = native_recording_path(42), b = native_recording_path(42);
    EXPECT_TRUE(std::regex_match(a, name)) << a;
    EXPECT_TRUE(std::regex_match(b, name)) << b;
    // One session may record more than once, so the same id must still give two different paths.
    EXPECT_NE(a, b);
}

// Each row fills a private holder folder with the same files, moves it into the situation under
// test, then runs the cleanup and checks the log and each file.
TEST(StaleRecordings, OnlyM4aFilesOfACheckedFolderGo) {
    FolderEnvironment env;
    TempDir tmp;
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    env.set("TMPDIR", tmp.path().string());
    const std::string folder = shared_folder(tmp.path().string());
    // Only the first name qualifies. The others are near misses: another extension, a bare ".m4a"
    // with no name before it, upper case, and ".m4a" followed by a further suffix.
    const std::vector<std::string> files = {"session-7-a.m4a", "session-8-b.wav",
                                            "notes.txt",       ".m4a",
                                            "upper.M4A",       "session-9-c.m4a.part"};
    struct Case {
        const char* name;
        std::function<void(const std::string& holder)> make;  // the folder, holding `holder`
        std::vector<std::string> gone;
        std::string log;
    };
    const std::string elsewhere = tmp / "elsewhere";
    const Case cases[] = {
        {"private folder",
         [&](const std::string& h) { fs::rename(h, folder); },
         {"session-7-a.m4a"},
         "[quendle] native dictation: cleaned stale temporary audio, deleted " + folder +
             "/session-7-a.m4a\n"},
        {"a linked folder is left alone",
         [&](const std::string& h) {
             fs::rename(h, elsewhere);
             fs::create_directory_symlink(elsewhere, folder);
         },
         {},
         "[quendle] native dictation: could not inspect temporary audio directory " + folder +
             ": Not a directory\n"},
        {"a folder open to others is left alone",
         [&](const std::string& h) {
             // Adding read and execute for others turns 0700 into 0705; the group bits stay clear.
             fs::permissions(h, fs::perms::others_read | fs::perms::others_exec,
                             fs::perm_options::add);
             fs::rename(h, folder);
         },
         {},
         "[quendle] native dictation: could not inspect temporary audio directory " + folder +
             ": it is open to other users\n"},
        {"no folder", [](const std::string&) {}, {}, ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        // This has to go as well, because the check below prefers `elsewhere` whenever it exists
        // and would otherwise look at an earlier row's files.
        fs::remove_all(elsewhere);
        const std::string holder = tmp / "holder";
        fs::create_directory(holder);
        fs::permissions(holder, fs::perms::owner_all, fs::perm_options::replace);
        for (const auto& f : files) touch(holder + "/" + f);
        c.make(holder);
        EXPECT_EQ(captured(cleanup_stale_native_recordings), c.log) << c.name;
        // For the linked row the files are looked up at their real place; otherwise they are in
        // the folder itself.
        const std::string listed = fs::exists(elsewhere) ? elsewhere : folder;
        for (const auto& f : files) {
            const bool gone = std::find(c.gone.begin(), c.gone.end(), f) != c.gone.end();
            // In the "no folder" row nothing was moved into place, so there are no files to check.
            if (!fs::exists(listed)) break;
            EXPECT_EQ(fs::exists(listed + "/" + f), !gone) << c.name << ": " << f;
        }
        // Matters for the "no folder" row, whose holder was not moved; after a rename the path no
        // longer exists and this does nothing.
        fs::remove_all(holder);
    }
}

// The rows run in order and share one path: "already gone" relies on the first row having deleted
// the file, and the last row leaves it in place for the check after the loop.
TEST(RecordingFiles, DeletionAndTheGuard) {
    FolderEnvironment env;
    TempDir tmp;
    const std::string file = tmp / "session-1.m4a", folder = tmp / "folder.m4a";
    // A directory at a recording's path makes the deletion fail without any change to permissions.
    fs::create_directory(folder);
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string log;
    };
    const Case cases[] = {
        {"deleted",
         [&] {
             touch(file);
             delete_native_recording(file, "canceled");
         },
         "[quendle] native dictation: canceled, deleted " + file + "\n"},
        {"already gone: nothing said", [&] { delete_native_recording(file, "canceled"); }, ""},
        {"cannot be deleted", [&] { delete_native_recording(folder, "start failed"); },
         "[quendle] native dictation: start failed, could not delete " + folder +
             ": Is a directory\n"},
        {"the guard deletes",
         [&] {
             touch(file);
             // The guard is destroyed when the lambda returns, which is still inside the capture,
             // so its deletion message is part of the compared text.
             NativeRecordingFile guard(file);
             EXPECT_EQ(guard.path(), file);
         },
         "[quendle] native dictation: finished using temporary audio, deleted " + file + "\n"},
        {"a guard handed off keeps the file",
         [&] {
             touch(file);
             NativeRecordingFile guard(file);
             // After this the guard's destructor neither deletes nor logs; the file belongs to
             // whoever took it over.
             guard.hand_off();
         },
         ""},
    };
    for (const auto& c : cases) EXPECT_EQ(captured(c.run), c.log) << c.name;
    EXPECT_TRUE(fs::exists(file)) << "the handed-off file";
}

}  // namespace
}  // namespace quendle::macos
