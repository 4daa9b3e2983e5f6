#pragma once
// The small value types every native subsystem uses to describe a dictation:
// its phase, what happened to its text, its coded errors and notices, and the
// owner of a recording.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace quendle::dictation_state {

class Phase {
  public:
    enum Value : std::uint8_t {
        idle,
        preparing,
        recording,
        transcribing,
        thinking,
        result,
        error,
        canceled
    };
    constexpr Phase(Value v = idle) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // Idle, result, error and canceled end a dictation.
    bool is_terminal() const { return v_ == idle || v_ == result || v_ == error || v_ == canceled; }
    std::string_view as_str() const;
    Json to_json() const { return Json(std::string(as_str())); }

  private:
    Value v_;
};

// What happened to a result's text.
class Delivery {
  public:
    enum Value : std::uint8_t { inserted, not_inserted, unconfirmed, not_applicable, unknown };
    constexpr Delivery(Value v = unknown) : v_(v) {}
    constexpr operator Value() const { return v_; }

    std::string_view as_str() const;
    Json to_json() const { return Json(std::string(as_str())); }
    // Exactly the five names; anything else is an unknown-variant error.
    static Result<Delivery, std::string> from_json(const Json& value);

  private:
    Value v_;
};

// A user-facing error or notice: a stable snake_case code that the pages
// translate, with string parameters kept sorted by key.
struct Coded {
    std::string code;
    std::map<std::string, std::string> params;

    Coded() = default;
    explicit Coded(std::string c) : code(std::move(c)) {}

    // Adds one parameter (replacing an earlier value under the key); chains:
    // Coded("server").with("reason", "busy").
    Coded with(std::string key, std::string value) const& {
        Coded out = *this;
        out.params[std::move(key)] = std::move(value);
        return out;
    }
    Coded with(std::string key, std::string value) && {
        params[std::move(key)] = std::move(value);
        return std::move(*this);
    }

    bool operator==(const Coded&) const = default;

    // {"code", "params"}; "params" is left out when empty.
    Json to_json() const;
    // Requires "code"; "params" may be missing (empty); other keys are ignored.
    static Result<Coded, std::string> from_json(const Json& value);
};

// Who owns a recording or an explicit insertion, fixed when it starts. A step
// whose owner is no longer current ends with "account_changed".
struct CapturedOwner {
    std::string scope;      // local scope id of the signed-in account (the gate's scope)
    std::string server_id;  // the dictation server id
    std::uint64_t auth_epoch = 0;

    bool operator==(const CapturedOwner&) const = default;

    // Current only when the epoch matches, the gate holds a scope equal to the
    // owner's, and the server id matches.
    bool is_current(const std::optional<std::string>& current_scope,
                    std::string_view current_server_id, std::uint64_t current_epoch) const;
};

// Optional values in JSON: null when absent.
template <class T>
Json optional_json(const std::optional<T>& value) {
    if (!value) return Json(nullptr);
    if constexpr (requires { value->to_json(); }) {
        return value->to_json();
    } else {
        return Json(*value);
    }
}

}  // namespace quendle::dictation_state
