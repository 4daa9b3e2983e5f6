#pragma once
// The channel the verbs reach the running development service through: a
// Unix stream socket in its private folder, created 0600, each peer checked
// with SO_PEERCRED. One JSON request per connection, one JSON line back:
//
//   request:  {"verb":"env"|"clear"|"analytics"}
//             {"verb":"say","text":T}
//             {"verb":"fail","path":P,"status":S}
//             {"verb":"stall","vendor":V}
//             {"verb":"release","version":V,"minimumOs":M}   (M optional)
//             {"verb":"release","option":"--disabled"|"--clear"}
//             {"verb":"approve","url":U}        (the sign-in page to visit)
//   response: {"result":R}
//             {"error":{"code":"usage"|"refused","message":M}}

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/json.h"
#include "common/result.h"

namespace quendle::devserver {

// A request longer than this is refused and its connection closed.
inline constexpr std::size_t kMaxRequestBytes = 1 << 20;

using ControlHandler = std::function<Json(const Json& request)>;

class ControlSocket {
  public:
    // Binds `path`; a stale socket there is replaced, a live one (another
    // development service) is an error.
    static Result<std::unique_ptr<ControlSocket>, std::string> start(const std::string& path,
                                                                     ControlHandler handler);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

  private:
    ControlSocket(int fd, ControlHandler handler);
    void serve(int connection) const;

    int fd_;
    ControlHandler handler_;
    std::thread thread_;
};

// {"error":{"code":code,"message":message}}
Json control_error(const std::string& code, const std::string& message);

}  // namespace quendle::devserver
