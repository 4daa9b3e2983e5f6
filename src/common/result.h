/*
 * Holds either a success or an error in one variant, whose index says which: 0 for success, 1 for
 * error. Err marks a returned value as the error, so the two stay apart even when T and E are the
 * same type. Test ok() before reading, because std::get throws std::bad_variant_access for the
 * side that is not held.
 */
#pragma once
// A small value-or-error type: functions that can fail return one of these
// instead of throwing across a module boundary.

#include <type_traits>
#include <utility>
#include <variant>

namespace quendle {

template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> make_err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
  public:
    // Lets "return {};" mean success when T is void.
    Result() requires std::is_void_v<T> : v_(std::in_place_index<0>) {}
    template <class U = T>
    requires(!std::is_void_v<U> && std::is_constructible_v<U, U&&>) Result(U value)
        : v_(std::in_place_index<0>, std::move(value)) {}
    template <class F>
    requires std::is_constructible_v<E, F&&> Result(Err<F> err)
        : v_(std::in_place_index<1>, std::move(err.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    template <class U = T>
    requires(!std::is_void_v<U>) U& value() & { return std::get<0>(v_); }
    template <class U = T>
    requires(!std::is_void_v<U>) const U& value() const& { return std::get<0>(v_); }
    // Returns a reference into this object, so the Result must outlive its use.
    template <class U = T>
    requires(!std::is_void_v<U>) U && value() && {
        return std::get<0>(std::move(v_));
    }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

  private:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::variant<Stored, E> v_;
};

}  // namespace quendle
