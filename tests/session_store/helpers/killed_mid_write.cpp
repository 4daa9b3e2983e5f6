// A store writer that dies in the middle of an encrypted write, as a crash
// would: it writes one record whole, then starts a second and, once that
// write's temporary file is on disk and being synchronised, prints the file's
// path as one line and waits to be killed, before the rename.
//
//   killed_mid_write <base directory>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "session_store/files.h"
#include "session_store/store.h"

namespace {
std::atomic<bool> dying{false};
}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    if (dying.load()) {
        std::error_code ec;
        const auto target =
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        if (!ec && quendle::session_store::is_temporary_name(target.filename().string())) {
            std::printf("%s\n", target.c_str());
            std::fflush(stdout);
            for (;;) ::pause();
        }
    }
    return real(fd);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto store = quendle::session_store::Store::open(argv[1], "tamselflow", true);
    if (!store) return 3;
    if (!store.value().write(quendle::Json{{"record", 1}})) return 4;
    dying.store(true);
    (void)store.value().write(quendle::Json{{"record", 2}});
    return 5;  // never reached: the write waits in its synchronisation
}
