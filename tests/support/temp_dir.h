/*
 * Ties a uniquely named directory to an object's lifetime and builds paths inside it.
 */
#pragma once
// A private temporary directory (mode 0700) removed with everything in it.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace quendle::testing {

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quendle-test-XXXXXX").string();
        // mkdtemp replaces the six X's inside pattern and returns that same buffer, which path_
        // copies before pattern goes away.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string operator/(const std::string& name) const { return file(name); }

  private:
    std::filesystem::path path_;
};

}  // namespace quendle::testing
