/*
 * Exercises the encrypted session store on a real directory: file layout and modes, damaged
 * content, links, locking, durability and the cleanup after a killed writer. Most tests write a
 * session through the website functions, alter the files directly and then look at what a read
 * returns. Content that can't be decrypted reads as absent, whereas links, oversized files and a
 * failing random source are errors. An fsync defined here records the synchronised paths on
 * request, and the locking tests use a second thread that must be seen waiting.
 */
#include "session_store/store.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/encoding.h"
#include "session_store/files.h"
#include "session_store/website.h"
#include "support/file_lock_probe.h"
#include "support/killed_helper.h"
#include "support/temp_dir.h"

namespace {

// Every fsync of this program passes here first, so a test can see which
// directories were made durable.
std::mutex synced_mu;
// Null while nothing is being recorded. It points to a local set of syncs_of_a_write and is read
// and changed only under synced_mu, so it must be cleared before that set goes away.
std::set<std::string>* synced_paths = nullptr;

}  // namespace

// Has the C library's name and signature, so calls to fsync arrive here. RTLD_NEXT looks up the
// next definition after this one, which avoids calling itself.
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    {
        // The lock covers only the recording; the real sync runs after the block, so threads don't
        // wait for each other's disk writes.
        std::lock_guard lock(synced_mu);
        if (synced_paths) {
            std::error_code ec;
            // The link under /proc/self/fd names the open file by its resolved path. A descriptor
            // whose link can't be read is left out of the record but still synchronised.
            auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
            if (!ec) synced_paths->insert(target.string());
        }
    }
    return real(fd);
}

namespace quendle::session_store {
namespace {

namespace fs = std::filesystem;
using desktop_auth::StoredDesktopSessionV2;

// Only the account varies, so a test can tell by the account id which write it reads back.
StoredDesktopSessionV2 session(const std::string& account = "a1") {
    StoredDesktopSessionV2 s;
    s.server_id = "tamselflow";
    s.access_token = "access-token-0123456789";
    s.refresh_token = "refresh-token-0123456789";
    s.access_expires_at_ms = 1'700'000'000'000;
    s.refresh_expires_at_ms = 1'800'000'000'000;
    s.account_id = account;
    s.local_scope_id = "website-scope";
    s.device_id = "5d0c6f0e-8d1b-4b0f-9d55-3f1f5f6b8c11";
    s.session_id = "AAAAAAAAAAAAAAAAAAAAAA";
    s.server_device_id = "0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10";
    return s;
}

// A file that can't be opened gives an empty string, so callers check the size or content where
// that matters.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Overwrites the file in place, past the store's lock and temporary file, and closes it on return.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Uses lstat so that a link is not followed to its target.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Reads and paths here are those of the debug flavour for one server. Tests that need a second
// namespace under the same key write the release flavour.
class EncryptedStore : public ::testing::Test {
  protected:
    std::string credentials() const { return base.file("credentials"); }
    std::string session_file() const {
        return base.file("credentials/debug.tamselflow.website-v2.enc");
    }
    Result<std::optional<StoredDesktopSessionV2>, std::string> read() {
        return read_website(base.path(), "tamselflow", true);
    }

    testing::TempDir base;
};

TEST_F(EncryptedStore, FirstWriteCreatesTheFourItemsPrivately) {
    ASSERT_TRUE(write_website(base.path(), "tamselflow", true, session()).ok());
    EXPECT_EQ(mode_of(credentials()), 0700u);
    EXPECT_EQ(mode_of(credentials() + "/store.lock"), 0600u);
    EXPECT_EQ(mode_of(credentials() + "/master.key"), 0600u);
    EXPECT_EQ(slurp(credentials() + "/master.key").size(), 32u);
    EXPECT_EQ(mode_of(session_file()), 0600u);
    EXPECT_EQ(fs::directory_iterator(credentials()) == fs::directory_iterator(), false);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(credentials())) ++entries;
    // The directory itself is the fourth item; inside it are the lock, the key and the session
    // file.
    EXPECT_EQ(entries, 3u) << "no temporary file is left behind";

    const std::string file = slurp(session_file());
    EXPECT_EQ(file.substr(0, 4), "QNS1");
    // The format adds a fixed 32 bytes to the JSON, the four of the magic included. A shorter file
    // therefore can't hold even an empty record.
    EXPECT_EQ(file.size(), dump_json(desktop_auth::stored_session_to_json(session())).size() + 32);
    EXPECT_EQ(file.find("access-token"), std::string::npos) << "nothing in clear";
    auto back = read();
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), session());
}

TEST_F(EncryptedStore, ReadingBeforeAnyWriteCreatesNoKey) {
    auto out = read();
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out.value().has_value());
    EXPECT_FALSE(fs::exists(credentials() + "/master.key"));
}

TEST_F(EncryptedStore, DamagedOrForeignFilesReadAsAbsent) {
    ASSERT_TRUE(write_website(base.path(), "tamselflow", true, session()).ok());
    const std::string good = slurp(session_file());
    // The release flavour's file of the same server: same key, other namespace.
    ASSERT_TRUE(write_website(base.path(), "tamselflow", false, session("other")).ok());
    const std::string foreign = slurp(credentials() + "/release.tamselflow.website-v2.enc");

    // Changes a single bit and leaves length and magic intact, so only the authentication of the
    // content can notice.
    std::string flipped = good;
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The foreign file is valid and was written under the same key; it is refused only because the
    // namespace is bound into the encryption. The first case is one byte below the minimum length.
    const Case cases[] = {
        {"31 bytes", good.substr(0, 31)},
        {"other magic", "QNS2" + good.substr(4)},
        {"last byte changed", flipped},
        {"file of another namespace", foreign},
        {"32 bytes of nothing", std::string(32, '\0')},
    };
    // None of these is an error: the read succeeds and finds nothing.
    for (const auto& c : cases) {
        spit(session_file(), c.bytes);
        auto out = read();
        ASSERT_TRUE(out.ok()) << c.name << ": " << out.error();
        EXPECT_FALSE(out.value().has_value()) << c.name;
    }
}

TEST_F(EncryptedStore, SizeCapOfSessionFiles) {
    ASSERT_TRUE(write_website(base.path(), "tamselflow", true, session()).ok());
    spit(session_file(), std::string(32'769, 'Q'));
    auto over = read();
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "stored session exceeds size limit");
    // 4 + 32,764 is 32,768 bytes, exactly the cap. The file passes the size check and then reads
    // as absent because it doesn't decrypt, while one more byte is an error.
    spit(session_file(), "QNS1" + std::string(32'764, 'x'));
    auto at_cap = read();
    ASSERT_TRUE(at_cap.ok());
    EXPECT_FALSE(at_cap.value().has_value());
}

TEST_F(EncryptedStore, LinksAreRefusedInEveryPlace) {
    const std::string elsewhere = base.file("elsewhere");
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"credentials", credentials()},
        {"store.lock", credentials() + "/store.lock"},
        {"master.key", credentials() + "/master.key"},
        {"session file", session_file()},
    };
    // Starts each case from a fresh store. remove_all deletes a link and not what it points to, so
    // the moved item needs its own removal.
    for (const auto& c : cases) {
        fs::remove_all(credentials());
        fs::remove_all(elsewhere);
        ASSERT_TRUE(write_website(base.path(), "tamselflow", true, session()).ok()) << c.name;
        // The link leads to the intact original, so following it would work; the refusal can only
        // come from the link itself.
        fs::rename(c.path, elsewhere);
        fs::create_symlink(elsewhere, c.path);
        auto written = write_website(base.path(), "tamselflow", true, session());
        // A success is turned into an empty string, so it shows as a mismatch and error() is not
        // called on a result without one.
        EXPECT_EQ(written.ok() ? "" : written.error(),
                  "session storage does not accept symbolic links")
            << c.name;
        auto out = read();
        EXPECT_EQ(out.ok() ? "" : out.error(), "session storage does not accept symbolic links")
            << c.name;
    }
}

TEST_F(EncryptedStore, ModesAreRepairedOnRead) {
    ASSERT_TRUE(write_website(base.path(), "tamselflow", true, session()).ok());
    ::chmod(session_file().c_str(), 0644);
    ::chmod(credentials().c_str(), 0755);
    // The modes were widened to 0644 and 0755 just before, and a read alone must narrow them
    // again.
    ASSERT_TRUE(read().ok());
    EXPECT_EQ(mode_of(session_file()), 0600u);
    EXPECT_EQ(mode_of(credentials()), 0700u);
}

TEST_F(EncryptedStore, ShortKeyReadsAbsentAndIsReplacedByTheNextWrite) {
    ASSERT_TRUE(write_website(base.path(), "tamselflow", true, session()).ok());
    const std::string old_file = slurp(session_file());
    const std::string key_path = credentials() + "/master.key";
    // One byte short of the 32 a key needs. A read then finds nothing and reports no error.
    spit(key_path, slurp(key_path).substr(0, 31));
    EXPECT_FALSE(read().value().has_value());

    // Writes the other flavour: both share the key, so this replaces it without writing a new
    // debug session.
    ASSERT_TRUE(write_website(base.path(), "tamselflow", false, session()).ok());
    EXPECT_EQ(slurp(key_path).size(), 32u);
    // Puts back the undamaged old bytes, so the changed key is the only reason left for the read
    // to fail.
    spit(session_file(), old_file);
    EXPECT_FALSE(read().value().has_value()) << "written under the old key";
}

TEST_F(EncryptedStore, TwoWritersBothComplete) {
    std::vector<std::thread> writers;
    std::atomic<int> done{0};
    for (const char* account : {"first", "second"}) {
        // The account is captured by value because the loop variable changes while the thread
        // runs. The rest is captured by reference and outlives the threads, which are joined
        // below.
        writers.emplace_back([&, account] {
            for (int i = 0; i < 5; ++i) {
                if (write_website(base.path(), "tamselflow", true, session(account)).ok()) ++done;
            }
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(done.load(), 10);
    auto out = read();
    ASSERT_TRUE(out.ok() && out.value().has_value());
    // Either writer may come last, so only a complete session from one of them can be expected: 2
    // × 5 writes, no fixed winner.
    EXPECT_TRUE(out.value()->account_id == "first" || out.value()->account_id == "second");
}

TEST_F(EncryptedStore, TheFileLockMakesASecondWriterWait) {
    ASSERT_TRUE(write_website(base.path(), "tamselflow", true, session("first")).ok());
    auto opened = website_store(base.path(), "tamselflow", true);
    ASSERT_TRUE(opened.ok());
    // An open store holds the file lock for as long as it lives. The optional lets the test end
    // that life at a chosen point.
    std::optional<Store> first(std::move(opened).value());
    // The async policy forces a thread of its own; a deferred call would start only at get() and
    // never be seen waiting.
    auto second = std::async(std::launch::async, [&] {
        return write_website(base.path(), "tamselflow", true, session("second"));
    });
    // No ASSERT until the lock is let go: the second writer would wait forever.
    EXPECT_TRUE(testing::wait_for_file_lock_waiter(credentials() + "/store.lock"))
        << "the second writer queues on the lock";
    // The holder can still write while the other waits, and "second" must overwrite this
    // afterwards.
    EXPECT_TRUE(first->write(desktop_auth::stored_session_to_json(session("first-again"))).ok());
    first.reset();
    ASSERT_TRUE(second.get().ok());
    EXPECT_EQ(read().value()->account_id, "second") << "written after the first writer let go";
}

TEST_F(EncryptedStore, AFailingRandomSourceIsAnError) {
    {
        // No key exists yet, so generating it is the first step to need random bytes, and the
        // failure leaves neither key nor session behind.
        ScopedFailingRandomSource failing;
        auto out = write_website(base.path(), "tamselflow", true, session());
        EXPECT_EQ(out.ok() ? "" : out.error(), "failed to generate session key");
    }
    EXPECT_FALSE(fs::exists(credentials() + "/master.key"));
    EXPECT_FALSE(fs::exists(session_file()));

    ASSERT_TRUE(write_website(base.path(), "tamselflow", true, session("kept")).ok());
    const std::string before = slurp(session_file());
    {
        // The key exists now and is reused, so the write gets as far as its nonce. It must fail
        // before replacing the file, or the session "kept" would be lost.
        ScopedFailingRandomSource failing;
        auto out = write_website(base.path(), "tamselflow", true, session("lost"));
        EXPECT_EQ(out.ok() ? "" : out.error(), "failed to generate session nonce");
    }
    EXPECT_EQ(slurp(session_file()), before);
    EXPECT_EQ(read().value()->account_id, "kept");
}

// The fsyncs of one store write, by the real path of what was synchronised.
std::set<std::string> syncs_of_a_write(const fs::path& base) {
    std::set<std::string> synced;
    {
        std::lock_guard lock(synced_mu);
        // Recording is switched on just for the write below, so syncs from other tests don't enter
        // the set.
        synced_paths = &synced;
    }
    auto written = write_website(base.string(), "tamselflow", true, session());
    {
        std::lock_guard lock(synced_mu);
        synced_paths = nullptr;
    }
    // An EXPECT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(written.ok()) << written.error();
    return synced;
}

TEST(StoreDirectories, NewDirectoriesAreMadeDurableInTheirParents) {
    struct Case {
        const char* name;
        std::vector<std::string> missing;  // below the temporary root, outermost first
    };
    const Case cases[] = {
        {"the base directory exists", {}},
        {"the base directory and a parent are missing", {"new", "deeper"}},
    };
    for (const auto& c : cases) {
        testing::TempDir root;
        // The recorded paths are resolved ones, so a link in the temporary path would otherwise
        // make every comparison fail.
        const fs::path real_root = fs::canonical(root.path());
        fs::path base = real_root;
        // Collects the directories that gain an entry. For "new" and "deeper" these are the root,
        // root/new and root/new/deeper, the last because credentials is created in it. Without
        // syncing a parent, a crash could lose the new entry.
        std::vector<fs::path> parents = {real_root};
        for (const auto& name : c.missing) {
            base /= name;
            parents.push_back(base);
        }
        const auto synced = syncs_of_a_write(base);
        for (const auto& parent : parents)
            EXPECT_EQ(synced.count(parent.string()), 1u) << c.name << ": " << parent;
        // Walks up from credentials and stops before the root, which the store did not create.
        for (auto made = base / "credentials"; made != real_root; made = made.parent_path())
            EXPECT_EQ(mode_of(made.string()), 0700u) << c.name << ": " << made;
    }
}

TEST_F(EncryptedStore, UnsupportedServerIsRefusedBeforeTouchingTheDisk) {
    auto out = read_website(base.path(), "other", true);
    EXPECT_EQ(out.ok() ? "" : out.error(), "unsupported session server namespace");
    // The name is checked first, so not even the directory is created.
    EXPECT_FALSE(fs::exists(credentials()));
}

TEST_F(EncryptedStore, DeleteIsQuietWhenNothingIsStored) {
    EXPECT_TRUE(delete_website(base.path(), "tamselflow", true).ok());
    ASSERT_TRUE(write_website(base.path(), "tamselflow", true, session()).ok());
    EXPECT_TRUE(delete_website(base.path(), "tamselflow", true).ok());
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_FALSE(read().value().has_value());
}

TEST(StoreNamespaces, ANamespaceReplacedAfterOpenIsTheAssociatedData) {
    testing::TempDir base;
    // Declared outside the block so that the bytes outlive the first store, whose lock must be let
    // go before the second open.
    std::string bytes;
    {
        auto store = Store::open(base.path(), "quendle", false);
        ASSERT_TRUE(store.ok());
        EXPECT_EQ(store.value().name_space(), "release.quendle");
        // Changes both the file name and the data bound into the encryption for later calls on
        // this store.
        store.value().set_namespace("release.native-pending.x");
        ASSERT_TRUE(store.value().write(Json{{"k", "v"}}).ok());
        bytes = slurp(store.value().path());
        EXPECT_EQ(fs::path(store.value().path()).filename(), "release.native-pending.x.enc");
    }
    auto store = Store::open(base.path(), "quendle", false);
    auto as_json = [](const Json& j) { return std::optional<Json>(j); };
    // Same key and same bytes, but this store still has the namespace it was opened with, so
    // decryption gives none until the namespace is set below.
    auto other = store.value().decrypt<Json>(bytes, as_json);
    EXPECT_FALSE(other.value().has_value());
    store.value().set_namespace("release.native-pending.x");
    EXPECT_EQ(store.value().decrypt<Json>(bytes, as_json).value(), (Json{{"k", "v"}}));
}

TEST(AtomicWrite, TemporaryNamesReplaceTheExtension) {
    // Only the last extension is replaced, so the dots inside the name stay; a name without one
    // gets the suffix appended.
    EXPECT_EQ(temporary_path_for("/d/debug.tamselflow.website-v2.enc", 12, 345),
              "/d/debug.tamselflow.website-v2.tmp-12-345");
    EXPECT_EQ(temporary_path_for("/d/master.key", 1, 2), "/d/master.tmp-1-2");
    EXPECT_EQ(temporary_path_for("/d/plain", 1, 2), "/d/plain.tmp-1-2");
}

// A crash between the temporary file and its rename leaves the file behind;
// the next start removes it and nothing else.
TEST(LeftoverTemporaryFiles, AFileLeftByAKilledWriterIsRemovedAndOtherNamesStay) {
    testing::TempDir base;
    // The helper prints the path of its temporary file while the sync is held up, and is then
    // killed, so the file is complete or partial but never renamed.
    const auto run =
        quendle::testing::run_until_first_line_then_kill({QUENDLE_KILLED_MID_WRITE, base.path()});
    ASSERT_TRUE(run.killed);
    const fs::path left = run.first_line;
    ASSERT_TRUE(fs::exists(left)) << "the writer died before its rename: " << left;
    const fs::path dir = fs::path(base.path()) / "credentials";
    // The helper's first record, kept for comparison: neither the aborted second write nor the
    // sweep may change it.
    const std::string written = slurp((dir / "debug.tamselflow.enc").string());
    ASSERT_FALSE(written.empty()) << "the write before it completed";

    // Near misses of the temporary name. The sweep must match the whole pattern of a name, .tmp-
    // and two numbers, with nothing after it.
    const char* kept[] = {
        "notes.txt",
        "debug.tamselflow.tmp-12",    // no nanoseconds
        "debug.tamselflow.tmp-12-x",  // not a number
        "debug.tamselflow.tmp-12-34.enc",
        ".tmp-12-34",  // no name before it
        "debug.tamselflow.tmp--34",
    };
    for (const char* name : kept) spit((dir / name).string(), "x");
    // These two names do match, so the sweep must also check the type and take regular files only.
    fs::create_directory(dir / "debug.folder.tmp-1-2");
    fs::create_symlink(dir / "notes.txt", dir / "debug.link.tmp-1-2");

    auto removed = remove_leftover_temporary_files(base.path());
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(removed.value(), 1u);
    EXPECT_FALSE(fs::exists(left));
    for (const char* name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / "debug.folder.tmp-1-2"));
    EXPECT_TRUE(fs::is_symlink(dir / "debug.link.tmp-1-2"));
    EXPECT_EQ(slurp((dir / "debug.tamselflow.enc").string()), written);
    EXPECT_EQ(slurp((dir / "master.key").string()).size(), 32u);
}

TEST(LeftoverTemporaryFiles, TheSweepWaitsForTheStoreLock) {
    testing::TempDir base;
    ASSERT_TRUE(write_website(base.path(), "tamselflow", true, session()).ok());
    const fs::path dir = fs::path(base.path()) / "credentials";
    // A name of the real form with made-up numbers, so the sweep would remove it at once if it
    // ignored the lock.
    const fs::path left = temporary_path_for((dir / "debug.tamselflow.website-v2.enc").string(),
                                             4242, 1'700'000'000'000'000'000ULL);
    spit(left.string(), "half a write");
    quendle::testing::HeldFileLock held((dir / "store.lock").string());
    ASSERT_TRUE(held.held());
    auto sweep = std::async(std::launch::async,
                            [&] { return remove_leftover_temporary_files(base.path()); });
    ASSERT_TRUE(quendle::testing::wait_for_file_lock_waiter(held.path()));
    EXPECT_TRUE(fs::exists(left)) << "a write may still be under way";
    // Must come before get(), which would otherwise wait for a sweep that can't obtain the lock.
    held.release();
    auto removed = sweep.get();
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(removed.value(), 1u);
    EXPECT_FALSE(fs::exists(left));
}

TEST(LeftoverTemporaryFiles, NoStoreDirectoryIsNothingToDo) {
    testing::TempDir base;
    auto removed = remove_leftover_temporary_files(base.path());
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(removed.value(), 0u);
    EXPECT_FALSE(fs::exists(fs::path(base.path()) / "credentials")) << "nothing is created";
}

TEST(BoundedRead, MissingIsNoneAndTheCapIsInclusive) {
    testing::TempDir dir;
    EXPECT_FALSE(bounded_read(dir.file("missing")).value().has_value());
    spit(dir.file("f"), std::string(10, 'x'));
    // Ten bytes pass a limit of ten and fail a limit of nine, so an oversized file is an error and
    // is not cut short.
    EXPECT_EQ(bounded_read_limit(dir.file("f"), 10).value()->size(), 10u);
    EXPECT_EQ(bounded_read_limit(dir.file("f"), 9).error(), "stored session exceeds size limit");
}

}  // namespace
}  // namespace quendle::session_store
