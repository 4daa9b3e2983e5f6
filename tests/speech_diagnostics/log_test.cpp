/*
 * Checks the diagnostics log by writing real records through emit, Trace and NativeDictationTiming
 * and reading the files back from disk. The fixture points XDG_STATE_HOME at a temporary
 * directory, so its path helpers name the same folder that emit finds through the environment.
 * Timing tests run on a VirtualClock that they advance by hand, which makes the expected
 * milliseconds exact. Environment variables, the captured stderr and, in one test, the working
 * directory belong to the whole process, so these tests cannot run at the same time within one
 * process.
 */
#include "speech_diagnostics/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "macos/finishing/dictation_timing.h"
#include "speech_diagnostics/trace.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quendle::speech_diagnostics {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

std::string read_all(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so records() gives an empty list when
    // there is no log.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

unsigned mode_of(const std::string& path) {
    struct stat st {};
    // lstat reports a link's own mode and not its target's. The mask drops the file type, so a
    // regular file's 0100600 becomes 0600. A path that cannot be examined gives 0, which matches
    // none of the modes expected here.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A state home of the test's own.
class DiagnosticsLog : public ::testing::Test {
  public:
    std::string folder() const { return state / "com.quendle.desktop"; }
    std::string log() const { return folder() + "/" + kLogFileName; }
    std::string previous() const { return folder() + "/" + kPreviousLogFileName; }
    // The log's records, one JSON value per line.
    std::vector<SortedJson> records() const {
        std::vector<SortedJson> out;
        std::istringstream lines(read_all(log()));
        // The newline that ends the last record adds no empty entry, because getline fails once no
        // characters are left.
        for (std::string line; std::getline(lines, line);) out.push_back(SortedJson::parse(line));
        return out;
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& r : records()) out.push_back(r["event"]);
        return out;
    }

    // Must stay ahead of xdg, whose initializer reads this path. Members are destroyed in reverse,
    // so the variable's scope ends before the directory's.
    testing::TempDir state;
    ScopedEnv xdg{"XDG_STATE_HOME", state.path().string()};
};

TEST_F(DiagnosticsLog, OneCompactLineOfFourKeysInAPrivateFolder) {
    // The details are given with transcription_id first, while the expected text has "a" first:
    // keys are written in sorted order.
    emit("42", "stream_selected", SortedJson{{"transcription_id", "t1"}, {"a", 1}});
    emit("7", "probe", nullptr);
    const std::string text = read_all(log());
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_TRUE(first.starts_with(
        R"({"details":{"a":1,"transcription_id":"t1"},"event":"stream_selected","id":"42","timestamp_ms":)"))
        << first;
    auto all = records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0]["timestamp_ms"].is_number_unsigned());
    // The bound lies in the year 2020 when read as milliseconds since the Unix epoch. A timestamp
    // in seconds would be about a thousand times too small and fail.
    EXPECT_GT(all[0]["timestamp_ms"].get<std::uint64_t>(), 1'600'000'000'000u);
    EXPECT_TRUE(all[1]["details"].is_null()) << "a details value that is no object is kept";
    EXPECT_EQ(mode_of(log()), 0600u);
    EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(DiagnosticsLog, RotatedAtTwoMebibytes) {
    struct Case {
        const char* name;
        std::size_t size;
        bool rotated;
    };
    // Two MiB is 2 * 1024 * 1024 = 2,097,152 bytes. The size is judged before the new record is
    // added, so a log of exactly that size is rotated and one a byte shorter still takes the
    // record.
    const Case cases[] = {
        {"2,097,152 bytes", 2'097'152, true},
        {"2,097,151 bytes", 2'097'151, false},
    };
    for (const auto& c : cases) {
        fs::create_directories(folder());
        // create_directories follows the umask, which may leave the folder readable by others, and
        // emit writes nothing into such a folder.
        fs::permissions(folder(), fs::perms::owner_all);
        std::ofstream(previous()) << "older generation\n";
        std::ofstream(log(), std::ios::binary | std::ios::trunc) << std::string(c.size, 'x');
        emit("1", "probe", SortedJson::object());
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(previous()), c.size) << c.name << ": replaces the older one";
            EXPECT_EQ(events(), std::vector<std::string>{"probe"}) << c.name;
        } else {
            EXPECT_EQ(read_all(previous()), "older generation\n") << c.name;
            // The filler has no newline, so the record shares its line and events() could not
            // parse it. The size is compared instead.
            EXPECT_GT(fs::file_size(log()), c.size) << c.name << ": may pass 2 MiB by one record";
        }
        fs::remove_all(folder());
    }
}

TEST_F(DiagnosticsLog, WritersOnManyThreadsNeverInterleaveAndRotateOnce) {
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_all);
    // Full but for a few bytes: one of the records below finds it full.
    const std::string filler(kRotateBytes - 10, 'x');
    std::ofstream(log(), std::ios::binary) << filler;
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                emit(std::to_string(t), "probe",
                     SortedJson{{"i", i}, {"pad", std::string(64, 'p')}});
        });
    }
    for (auto& w : writers) w.join();
    const std::string older = read_all(previous());
    ASSERT_TRUE(older.starts_with(filler)) << "the full log became the previous one, once";
    std::size_t lines = 0;
    // The first record sits on the filler's line. With the filler cut off, the rest of the old
    // file and the new log together hold whole lines, so a torn write fails to parse and a lost
    // one lowers the count.
    std::istringstream rest(older.substr(filler.size()) + read_all(log()));
    for (std::string line; std::getline(rest, line); ++lines) {
        EXPECT_TRUE(parse_json(line)) << "line " << lines << ": " << line;
    }
    EXPECT_EQ(lines, 8u * 50u);
}

TEST(DiagnosticsLocation, StateHomeOrHome) {
    testing::TempDir root;
    const std::string home = root / "home";
    fs::create_directory(home);
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> folder;
    };
    // Rows that expect no folder come first, because nothing is removed between rows and the last
    // two create home/.local, whose absence the early rows check.
    const Case cases[] = {
        {"no home", std::nullopt, std::nullopt, std::nullopt},
        {"a relative HOME", std::string("rel"), std::string("home"), std::nullopt},
        {"XDG_STATE_HOME", root / "state", home, root / "state/com.quendle.desktop"},
        {"a relative XDG_STATE_HOME is ignored", std::string("rel"), home,
         home + "/.local/state/com.quendle.desktop"},
        {"HOME alone", std::nullopt, home, home + "/.local/state/com.quendle.desktop"},
    };
    // Relative paths would land here.
    const fs::path cwd = fs::current_path();
    fs::current_path(root.path());
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
        ScopedEnv home_env("HOME", c.home);
        EXPECT_EQ(log_directory(), c.folder) << c.name;
        emit("1", "probe", SortedJson::object());
        if (c.folder) {
            EXPECT_TRUE(fs::exists(*c.folder + "/" + kLogFileName)) << c.name;
            EXPECT_EQ(mode_of(fs::path(*c.folder).parent_path().string()), 0700u)
                << c.name << ": a missing parent is made private too";
        } else {
            EXPECT_FALSE(fs::exists(root / "rel") || fs::exists(root / "home/.local") ||
                         fs::exists("/.local/state/com.quendle.desktop"))
                << c.name << ": no folder made";
        }
    }
    // root is deleted when the test ends, so the process must leave it first.
    fs::current_path(cwd);
}

TEST_F(DiagnosticsLog, NothingWrittenThroughALinkOrIntoAnOpenFolder) {
    struct Case {
        const char* name;
        std::function<void(DiagnosticsLog&)> prepare;
    };
    const Case cases[] = {
        {"a link at the file's path",
         [](DiagnosticsLog& t) {
             fs::create_directories(t.folder());
             // The folder is private, so the link at the log's path is the only ground for
             // refusing.
             fs::permissions(t.folder(), fs::perms::owner_all);
             std::ofstream(t.state / "target") << "kept";
             fs::create_symlink(t.state / "target", t.log());
         }},
        {"a folder open to others",
         [](DiagnosticsLog& t) {
             fs::create_directories(t.folder());
             // Others may list and enter the folder but not write to it (mode 0755), and that is
             // already enough for emit to refuse.
             fs::permissions(t.folder(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
         }},
        {"a link as the folder",
         [](DiagnosticsLog& t) {
             fs::create_directory(t.state / "elsewhere");
             // The link's target has the private mode, so this row fails if emit judges only the
             // directory behind the link.
             fs::permissions(t.state / "elsewhere", fs::perms::owner_all);
             fs::create_directory_symlink(t.state / "elsewhere", t.folder());
         }},
    };
    for (const auto& c : cases) {
        c.prepare(*this);
        emit("1", "probe", SortedJson::object());
        EXPECT_FALSE(fs::exists(state / (std::string("elsewhere/") + kLogFileName))) << c.name;
        if (fs::exists(state / "target")) {
            EXPECT_EQ(read_all(state / "target"), "kept") << c.name;
        }
        // In the first row log() is itself the link, and exists() would follow it to "target".
        // That row relies on the content check above.
        if (!fs::is_symlink(log())) {
            EXPECT_FALSE(fs::exists(log())) << c.name;
        }
        // remove_all deletes a link without following it, so "elsewhere" needs its own removal.
        fs::remove_all(folder());
        fs::remove_all(state / "elsewhere");
        fs::remove(state / "target");
    }
}

// Constructing a Trace writes "started". Leaving the scope writes "aborted" only when finish was
// not called, so the first trace ends with "completed" alone.
TEST_F(DiagnosticsLog, TraceFinishedOrAborted) {
    VirtualClock clock;
    {
        Trace trace("s1", "session", clock);
        clock.advance(Millis(40));
        trace.mark("credentials_pending", SortedJson{{"n", 1}});
        clock.advance(Millis(10));
        trace.finish(SortedJson::object());
    }
    {
        Trace trace("c1", "channel", clock);
        clock.advance(Millis(5));
        trace.mark("websocket_connecting", nullptr);
        clock.advance(Millis(7));
        trace.mark("recognition_started", nullptr);
        clock.advance(Millis(3));
    }
    auto all = records();
    ASSERT_EQ(events(),
              (std::vector<std::string>{"started", "credentials_pending", "completed", "started",
                                        "websocket_connecting", "recognition_started", "aborted"}));
    EXPECT_EQ(all[0]["details"], (SortedJson{{"channel", "session"}}));
    EXPECT_EQ(
        all[1]["details"],
        (SortedJson{
            {"channel", "session"}, {"metrics", {{"n", 1}}}, {"stage_ms", 40}, {"total_ms", 40}}))
        << "the first mark's stage and total agree";
    EXPECT_EQ(all[2]["details"]["stage_ms"], 10);
    EXPECT_EQ(all[2]["details"]["total_ms"], 50);
    EXPECT_EQ(all[6]["id"], "c1");
    // The stage counts from the last mark (3 ms) and the total from construction: 5 + 7 + 3 = 15
    // ms.
    EXPECT_EQ(all[6]["details"], (SortedJson{{"channel", "channel"},
                                             {"last_stage", "recognition_started"},
                                             {"stage_ms", 3},
                                             {"total_ms", 15}}));
}

TEST_F(DiagnosticsLog, DictationTimingStagesAndTheDebugLine) {
    VirtualClock clock;
    // Taken 25 ms before the timing object exists. The first stage is measured from this moment
    // and not from construction, hence 25 for both of its values.
    const std::uint64_t stop = clock.steady_ms();
    clock.advance(Millis(25));
    ScopedEnv debug("QUENDLE_DEBUG", "");
    ::testing::internal::CaptureStderr();
    {
        macos::NativeDictationTiming timing(12, stop, clock);
        timing.mark("workerStarted", std::nullopt);
        clock.advance(Millis(100));
        timing.mark("audioFinalized", 4096);
        clock.advance(Millis(1));
    }
    // Read after the inner scope closes, so the destructor, which writes "pipelineFinished", has
    // already run.
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    auto all = records();
    ASSERT_EQ(events(),
              (std::vector<std::string>{"workerStarted", "audioFinalized", "pipelineFinished"}));
    EXPECT_EQ(all[0]["id"], "12");
    EXPECT_EQ(all[0]["details"], (SortedJson{{"stage_ms", 25}, {"stop_elapsed_ms", 25}}));
    EXPECT_EQ(all[1]["details"], (SortedJson{{"stage_ms", 100}, {"stop_elapsed_ms", 125}}));
    EXPECT_EQ(all[2]["details"], (SortedJson{{"stage_ms", 1}, {"stop_elapsed_ms", 126}}));
    // The debug line has its own key names and carries audioBytes, which the log record leaves
    // out. Its totalMs is the record's stop_elapsed_ms, for example 25 + 100 = 125 at the second
    // mark.
    EXPECT_NE(
        stderr_text.find(
            R"([dictation-timing] {"audioBytes":null,"session":12,"stage":"workerStarted","stageMs":25,"totalMs":25})"),
        std::string::npos)
        << stderr_text;
    EXPECT_NE(
        stderr_text.find(
            R"([dictation-timing] {"audioBytes":4096,"session":12,"stage":"audioFinalized","stageMs":100,"totalMs":125})"),
        std::string::npos)
        << stderr_text;
}

}  // namespace
}  // namespace quendle::speech_diagnostics
