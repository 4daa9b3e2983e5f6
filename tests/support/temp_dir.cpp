/*
 * Creates a uniquely named directory and deletes its whole tree on destruction.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace quendle::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quendle-test-XXXXXX").string();
    // mkdtemp rewrites its argument, so it gets a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // Passing an error code keeps remove_all from throwing in the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace quendle::test
