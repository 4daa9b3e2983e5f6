#pragma once
// A captured insertion target as the application holds it: shareable,
// lockable, released with its last holder. Every insertion runs under the
// target's own lock and then the process-wide PASTE_TRANSACTION, so two
// insertions never touch the clipboard at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/result.h"
#include "quendle/native/qn_text_insertion.h"
#include "text_insertion/report.h"

namespace quendle::native {

// Sole owner of one non-null captured-target handle; releases it once.
class Owner {
  public:
    explicit Owner(qn_text_target* handle) : handle_(handle) {}
    ~Owner() { qn_text_target_release(handle_); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    qn_text_target* get() const { return handle_; }

  private:
    qn_text_target* handle_;
};

}  // namespace quendle::native

namespace quendle::text_insertion {

// Answers whether the insertion is still wanted; may run on the insertion
// worker and on the main thread, so it must stay cheap and take no lock that
// is held across a main-thread hop.
using IsCurrentCheck = std::function<bool()>;
// Asks the check; an exception inside it answers "not current".
bool ask_is_current(const IsCurrentCheck& is_current) noexcept;

struct NativeTarget {
    struct Shared {
        explicit Shared(qn_text_target* handle) : owner(handle) {}
        native::Owner owner;
        std::mutex lock;  // serializes insertions into this target
    };
    std::shared_ptr<Shared> shared;
    std::int32_t pid = 0;
    std::uint32_t window = 0;
    std::int32_t capability = 0;  // 1 exact, 2 compatible

    static Result<NativeTarget, InsertionReport> capture(std::int32_t policy);
    // Inserts `text` if the target is still the focused field and `is_current`
    // keeps saying yes. A text with a NUL character is refused untouched.
    static InsertionReport insert_if_current(const NativeTarget& target, std::string_view text,
                                             const IsCurrentCheck& is_current);
};

// The process-wide insertion lock, created once and never destroyed.
std::mutex& PASTE_TRANSACTION();
// Runs one insertion under PASTE_TRANSACTION.
InsertionReport serialized_paste(const std::function<InsertionReport()>& insertion);

}  // namespace quendle::text_insertion
