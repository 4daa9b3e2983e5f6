/*
 * Writes, reads and starts from the analytics state file in temporary directories, checking exact
 * bytes, file modes and error texts. write_disk() keeps two files in step, the JSON state and a
 * marker named disabled, and the order in which it touches them decides what a failed write leaves
 * behind. read_disk() accepts or refuses a text as a whole, and read_at_start() combines
 * directory, state file and marker into the preference a service begins with. The tests prepare
 * the directory by hand, call one of these functions and compare the listing and contents
 * afterwards.
 */
#include "analytics/storage_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/temp_dir.h"

namespace quendle::analytics::storage {
namespace {

namespace fs = std::filesystem;
using quendle::testing::TempDir;

// The exact bytes of golden_disk(). Top-level and envelope fields come in a fixed order that is
// not alphabetical, while the members of properties and attribution are sorted.
constexpr char kGolden[] =
    R"({"enabled":true,"events":[{"event":{"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
    R"("distinct_id":"anon:7c9e6679-7425-40de-944b-e07fc1f90ae7","event":"app_opened",)"
    R"("properties":{"platform":"macos","schema_version":1},"timestamp":"2023-11-14T22:13:20Z"},)"
    R"("created_ms":1700000000000,"key":"anon:7c9e6679-7425-40de-944b-e07fc1f90ae7:app_opened:x"}],)"
    R"("seen":{"anon:7c9e6679-7425-40de-944b-e07fc1f90ae7:app_opened:x":1700000000000},)"
    R"("installation":"9b2c1e4f-1f0a-4c4e-8d6e-2f1a3b4c5d6e",)"
    R"("attribution":{"tamselflow:acct":{"first":{},"latest":{"utm_source":"news"}}}})";

Disk golden_disk() {
    queue::Envelope e;
    e.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    e.distinct_id = "anon:7c9e6679-7425-40de-944b-e07fc1f90ae7";
    e.event = "app_opened";
    // Given out of order on purpose of the comparison: the golden text has platform before
    // schema_version, so the sorting is tested too. The attribution below does the same with
    // latest and first.
    e.properties = SortedJson{{"schema_version", 1}, {"platform", "macos"}};
    e.timestamp = "2023-11-14T22:13:20Z";
    const std::string key = e.distinct_id + ":app_opened:x";
    Disk disk;
    disk.enabled = true;
    // The same key and time also go into seen, the record of keys that is kept apart from the
    // queue.
    disk.events.push_back({e, 1'700'000'000'000, key});
    disk.seen.emplace(key, 1'700'000'000'000);
    disk.installation = "9b2c1e4f-1f0a-4c4e-8d6e-2f1a3b4c5d6e";
    disk.attribution.emplace("tamselflow:acct", SortedJson{{"latest", {{"utm_source", "news"}}},
                                                           {"first", SortedJson::object()}});
    return disk;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces existing content and reports no failure. The temporary stream closes at the end of the
// statement, so the bytes are down when this returns.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a link would give its own mode and not that of its
    // target. The mask drops the file type and keeps the permission bits.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Every entry of the directory with its content ("<dir>" / "<link>" for those).
std::map<std::string, std::string> listing(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // With an error code a missing directory yields an empty listing instead of an exception; the
    // start with nothing on disk relies on that.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const auto name = entry.path().filename().string();
        // Asked before is_directory(), which follows links and would report a link to a directory
        // as a directory.
        if (entry.is_symlink()) {
            out[name] = "<link>";
        } else if (entry.is_directory()) {
            out[name] = "<dir>";
        } else {
            out[name] = read_file(entry.path());
        }
    }
    return out;
}

TEST(StateFile, GoldenWriteAndReadBack) {
    TempDir tmp;
    const std::string path = tmp / "events.json";
    ASSERT_TRUE(write_disk(path, golden_disk()).ok());
    EXPECT_EQ(read_file(path), kGolden);
    EXPECT_EQ(mode_of(path), 0600u);
    // A single entry means that the temporary file was renamed or removed and that an enabled
    // state leaves no marker.
    EXPECT_EQ(listing(tmp.path()).size(), 1u) << "no marker, no temporary file";

    const auto read = read_disk(kGolden);
    ASSERT_TRUE(read);
    // Reading and writing again must give the same bytes, so no field is lost or changed on the
    // way.
    EXPECT_EQ(disk_json(*read), kGolden);
}

TEST(StateFile, Reads) {
    // A complete, readable entry, so in the case that uses it the second, empty entry is the sole
    // cause of the refusal.
    const std::string event =
        R"({"event":{"uuid":"u","distinct_id":"d","event":"e","properties":{},"timestamp":"t"},)"
        R"("created_ms":1,"key":"k"})";
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // Enabled, events and seen are required; installation and attribution may be absent but not of
    // the wrong type. Key times are unsigned 64-bit integers: 18446744073709551615 is the largest
    // and passes, one more is refused, and so is 1.0 although its value is whole. Repeated keys
    // are refused at any of the depths tried, and one bad entry makes the whole file unreadable.
    const Case cases[] = {
        {"golden", kGolden, true},
        {"no installation or attribution", R"({"enabled":false,"events":[],"seen":{}})", true},
        {"trailing white space", std::string(R"({"enabled":false,"events":[],"seen":{}})") + " \n",
         true},
        {"largest key time", R"({"enabled":true,"events":[],"seen":{"k":18446744073709551615}})",
         true},
        {"no enabled", R"({"events":[],"seen":{}})", false},
        {"no events", R"({"enabled":true,"seen":{}})", false},
        {"no seen", R"({"enabled":true,"events":[]})", false},
        {"empty object", "{}", false},
        {"repeated top-level key", R"({"enabled":true,"enabled":false,"events":[],"seen":{}})",
         false},
        {"repeated key in properties",
         R"({"enabled":true,"events":[{"event":{"uuid":"u","distinct_id":"d","event":"e",)"
         R"("properties":{"a":1,"a":1},"timestamp":"t"},"created_ms":1,"key":"k"}],"seen":{}})",
         false},
        {"repeated key in an attribution",
         R"({"enabled":true,"events":[],"seen":{},"attribution":{"d":{"x":1,"x":1}}})", false},
        {"enabled a string", R"({"enabled":"true","events":[],"seen":{}})", false},
        {"key time negative", R"({"enabled":true,"events":[],"seen":{"k":-1}})", false},
        {"key time a fraction", R"({"enabled":true,"events":[],"seen":{"k":1.0}})", false},
        {"key time past 64 bits",
         R"({"enabled":true,"events":[],"seen":{"k":18446744073709551616}})", false},
        {"key time a string", R"({"enabled":true,"events":[],"seen":{"k":"1"}})", false},
        {"installation null", R"({"enabled":true,"events":[],"seen":{},"installation":null})",
         false},
        {"attribution an array", R"({"enabled":true,"events":[],"seen":{},"attribution":[]})",
         false},
        {"one unreadable entry",
         R"({"enabled":true,"events":[)" + event + R"(,{"event":{}}],"seen":{}})", false},
        {"garbage after the value", R"({"enabled":true,"events":[],"seen":{}}x)", false},
        {"not an object", "[]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_disk(c.text).has_value(), c.readable) << c.name;

    const auto bare = read_disk(R"({"enabled":false,"events":[],"seen":{}})");
    // Absent optional fields come back empty, not as an error.
    EXPECT_EQ(bare->installation, "");
    EXPECT_TRUE(bare->attribution.empty());
}

TEST(StateFile, UnknownKeyIsReadAndGoneAfterTheNextWrite) {
    const auto read = read_disk(R"({"future":{"a":[1]},"enabled":true,"events":[],"seen":{}})");
    ASSERT_TRUE(read);
    // The unknown key is dropped, and the two optional fields are written out even though the
    // input lacked them.
    EXPECT_EQ(disk_json(*read),
              R"({"enabled":true,"events":[],"seen":{},"installation":"","attribution":{}})");
}

TEST(StateFile, MarkerGoesDownBeforeAndComesUpAfterTheStateFile) {
    TempDir tmp;
    const std::string path = tmp / "events.json";
    Disk off = golden_disk();
    off.enabled = false;
    ASSERT_TRUE(write_disk(path, off).ok());
    EXPECT_EQ(read_file(tmp / "disabled"), "disabled");
    EXPECT_EQ(mode_of(tmp / "disabled"), 0600u);
    // The state file says off as well, so the preference does not rest on the marker alone.
    EXPECT_FALSE(read_disk(read_file(path))->enabled);

    ASSERT_TRUE(write_disk(path, golden_disk()).ok());
    // Turning on again removes the marker, which would otherwise override the saved state at the
    // next start.
    EXPECT_FALSE(fs::exists(tmp / "disabled"));
    EXPECT_EQ(read_file(path), kGolden);
    EXPECT_EQ(listing(tmp.path()).size(), 1u);
}

TEST(StateFile, WriteFailures) {
    struct Case {
        const char* name;
        void (*setup)(const TempDir&);
        bool enabled;
        const char* installation;
        const char* error;
        // Shows how far the write got: old means the state file was not touched, new means it was
        // replaced before the failure.
        const char* state_file_after;
    };
    // Turning off writes the marker first, so a blocked marker stops it with the state file still
    // old. Turning on writes the state file first and removes the marker last, so the same
    // obstacle leaves the new file in place and still returns an error. The byte 0xff is not valid
    // UTF-8, so the JSON text cannot be produced at all.
    const Case cases[] = {
        {"turning off while the marker is a directory",
         [](const TempDir& t) { fs::create_directory(t / "disabled"); }, false, "new",
         "analytics nonregular storage rejected", "old"},
        {"turning on while the marker is a directory",
         [](const TempDir& t) { fs::create_directory(t / "disabled"); }, true, "new",
         "analytics preference unavailable", "new"},
        {"state file a link",
         [](const TempDir& t) {
             // The final check reads through this link, so old also proves that the target was not
             // overwritten.
             fs::remove(t / "events.json");
             write_file(t / "target", "old");
             fs::create_symlink(t / "target", t / "events.json");
         },
         true, "new", "analytics nonregular storage rejected", "old"},
        {"turning off with a text that cannot be written", [](const TempDir&) {}, false, "\xff",
         "analytics serialization failed", "old"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        write_file(tmp / "events.json", "old");
        c.setup(tmp);
        Disk disk;
        disk.enabled = c.enabled;
        disk.installation = c.installation;
        auto written = write_disk(tmp / "events.json", disk);
        ASSERT_FALSE(written.ok()) << c.name;
        EXPECT_EQ(written.error(), c.error) << c.name;
        const std::string after = read_file(tmp / "events.json");
        // A replaced file is parsed instead of compared as bytes, since only the installation
        // matters here.
        if (std::string(c.state_file_after) == "old") {
            EXPECT_EQ(after, "old") << c.name;
        } else {
            EXPECT_EQ(read_disk(after)->installation, "new") << c.name;
        }
        // Every failure must also clean up its temporary file, or failed writes would pile up in
        // the directory.
        for (const auto& [name, content] : listing(tmp.path())) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << c.name << ": " << name << " left";
        }
    }
}

TEST(StateFile, AtomicWriteIntoAMissingDirectoryIsUnavailable) {
    TempDir tmp;
    // The parent directory does not exist, and atomic_write() reports that instead of creating it.
    auto written = atomic_write(tmp / "gone/events.json", "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "analytics write unavailable");
}

TEST(StateFile, DanglingMarkerLinkIsNeitherDeletedNorSeen) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "analytics";
    fs::create_directory(dir);
    // The target does not exist, so a check that follows links finds no marker, though the entry
    // itself is there.
    fs::create_symlink(dir / "nowhere", dir / "disabled");
    ASSERT_TRUE(write_disk((dir / "events.json").string(), golden_disk()).ok());
    EXPECT_TRUE(fs::is_symlink(dir / "disabled"));
    // Still on: a link that leads nowhere does not count as a marker.
    EXPECT_TRUE(read_at_start(dir.string()).enabled);
}

TEST(StateFile, Starts) {
    using Files = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        Files files;  // written into the analytics directory, which exists when any are given
        void (*setup)(const fs::path& data, const fs::path& dir);
        bool usable;
        bool saved;
        bool enabled;
    };
    auto none = [](const fs::path&, const fs::path&) {};
    // Trailing spaces are valid after the value, so they set the exact file size without changing
    // what it says. The size must be at least the length of the text, or the subtraction would
    // wrap around.
    auto padded = [](std::size_t size) {
        std::string text = R"({"enabled":true,"events":[],"seen":{}})";
        return text + std::string(size - text.size(), ' ');
    };
    // With nothing on disk the start is on. A file that is present but too large or unreadable
    // starts off, as does an unusable directory, and a marker wins over a saved on. The size limit
    // is inclusive: 10,000,000 bytes are read, one more is not.
    const Case cases[] = {
        {"nothing yet", {}, none, true, false, true},
        {"saved on", {{"events.json", kGolden}}, none, true, true, true},
        {"marker beside a saved on",
         {{"events.json", kGolden}, {"disabled", "disabled"}},
         none,
         true,
         true,
         false},
        {"marker alone", {{"disabled", ""}}, none, true, false, false},
        {"an empty object", {{"events.json", "{}"}}, none, true, false, false},
        {"state file of 10,000,000 bytes",
         {{"events.json", padded(kMaxStateFileBytes)}},
         none,
         true,
         true,
         true},
        {"state file of 10,000,001 bytes",
         {{"events.json", padded(kMaxStateFileBytes + 1)}},
         none,
         true,
         false,
         false},
        {"leftover temporary file",
         {{"events.json", kGolden},
          {"events.0f8fad5b-d9cb-469f-a165-70867728950e.tmp", R"({"enabled":)"}},
         none,
         true,
         true,
         true},
        {"state file a link",
         {},
         [](const fs::path& data, const fs::path& d) {
             // This case lists no files, so the directory was not created for it and the setup has
             // to do that itself.
             fs::create_directory(d);
             write_file(data / "elsewhere.json", kGolden);
             fs::create_symlink(data / "elsewhere.json", d / "events.json");
         },
         false,
         false,
         false},
        {"state file a directory",
         {},
         [](const fs::path&, const fs::path& d) { fs::create_directories(d / "events.json"); },
         false,
         false,
         false},
        {"directory a link",
         {},
         [](const fs::path& data, const fs::path& d) {
             fs::create_directory(data / "real");
             fs::create_symlink(data / "real", d);
         },
         false,
         false,
         false},
        {"directory 0755",
         {},
         [](const fs::path&, const fs::path& d) {
             fs::create_directory(d);
             // Set explicitly because the mode of a newly created directory depends on the umask.
             fs::permissions(d, fs::perms(0755));
         },
         true,
         false,
         true},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path dir = tmp.path() / "analytics";
        // Stays missing for the first case, and for the link case too, where the link needs that
        // name free.
        if (!c.files.empty()) fs::create_directory(dir);
        for (const auto& [name, content] : c.files) write_file(dir / name, content);
        c.setup(tmp.path(), dir);
        // Taken after setup, so the comparison below shows only what the start itself changed. For
        // the first case both listings are empty, whether or not the directory exists.
        const auto before = listing(dir);
        const StartState start = read_at_start(dir.string());
        EXPECT_EQ(start.path.has_value(), c.usable) << c.name;
        EXPECT_EQ(start.saved.has_value(), c.saved) << c.name;
        EXPECT_EQ(start.enabled, c.enabled) << c.name;
        EXPECT_EQ(listing(dir), before) << c.name << ": a start writes no file";
        if (c.usable) {
            EXPECT_EQ(start.path, (dir / "events.json").string()) << c.name;
            // Holds for the directory made with 0755 too, so a start tightens an existing
            // directory, and in the first case it creates the missing one.
            EXPECT_EQ(mode_of(dir), 0700u) << c.name;
        }
    }
}

}  // namespace
}  // namespace quendle::analytics::storage
