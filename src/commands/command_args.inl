#pragma once

namespace quendle::commands {
namespace detail {

template <class T>
Result<T, std::string> decode_value(const Json& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        return decode_text(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        return decode_bool(v);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return decode_u64(v);
    } else if constexpr (std::is_same_v<T, double>) {
        return decode_number(v);
    } else if constexpr (std::is_same_v<T, Json>) {
        return Json(v);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return decode_text_list(v);
    } else {
        static_assert(sizeof(T) == 0, "unsupported argument type");
    }
}

}  // namespace detail

template <class T>
Result<T, Json> Args::required(const std::string& key) const {
    const Json* v = find(key);
    if (!v) return make_err(missing(key));
    auto decoded = detail::decode_value<T>(*v);
    if (!decoded) return make_err(invalid(key, decoded.error()));
    return std::move(decoded).value();
}

template <class T>
Result<std::optional<T>, Json> Args::optional(const std::string& key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto decoded = detail::decode_value<T>(*v);
    if (!decoded) return make_err(invalid(key, decoded.error()));
    return std::optional<T>(std::move(decoded).value());
}

template <class T>
Result<T, Json> Args::required_record(
    const std::string& key,
    const std::function<Result<T, std::string>(const Json&)>& decode) const {
    const Json* v = find(key);
    if (!v) return make_err(missing(key));
    auto decoded = decode(*v);
    if (!decoded) return make_err(invalid(key, decoded.error()));
    return std::move(decoded).value();
}

template <class T>
Result<std::optional<T>, Json> Args::optional_record(
    const std::string& key,
    const std::function<Result<T, std::string>(const Json&)>& decode) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto decoded = decode(*v);
    if (!decoded) return make_err(invalid(key, decoded.error()));
    return std::optional<T>(std::move(decoded).value());
}

}  // namespace quendle::commands
