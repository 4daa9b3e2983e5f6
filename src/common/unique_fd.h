#pragma once
// An owned file descriptor and the whole-buffer write and read that private
// files use.

#include <optional>
#include <string>
#include <string_view>

namespace quendle {

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports the outcome (a failed close may lose written data).
    bool close();

  private:
    int fd_;
};

// Writes every byte, going on after an interruption; false on any error.
bool write_all(int fd, std::string_view bytes);
// The same on a socket whose peer may hang up first: that is an error like
// any other, never a SIGPIPE that ends the process.
bool send_all(int fd, std::string_view bytes);

// Every byte of a regular file, opened without following a link at the path;
// nothing on any failure.
std::optional<std::string> read_whole_file(const std::string& path);

}  // namespace quendle
