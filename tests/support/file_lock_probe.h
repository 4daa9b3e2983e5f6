#pragma once
// Observing the store's file lock from a test: hold it as another writer
// would, and see another descriptor queue behind it.
//
//   HeldFileLock held(dir / "credentials/store.lock");
//   auto writer = std::async(std::launch::async, [&] { return write(...); });
//   ASSERT_TRUE(wait_for_file_lock_waiter(held.path()));  // the writer waits

#include <chrono>
#include <string>

namespace quendle::testing {

// An exclusive flock on the file through a descriptor of its own, held until
// release() or destruction.
class HeldFileLock {
  public:
    explicit HeldFileLock(std::string path);
    ~HeldFileLock();
    HeldFileLock(const HeldFileLock&) = delete;
    HeldFileLock& operator=(const HeldFileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    void release();

  private:
    std::string path_;
    int fd_ = -1;
};

// Bounded wait until some descriptor is blocked in flock on the file: the
// kernel lists such a request in /proc/locks against the file's inode.
bool wait_for_file_lock_waiter(const std::string& path,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quendle::testing
