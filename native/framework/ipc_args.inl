// Typed argument conversion for Args::get. Kept inline so every plugin can ask
// for the types it needs without a central list.
#pragma once
#include <limits>
#include <optional>
#include <type_traits>

namespace snipdock::framework {

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class U>
struct is_vector<std::vector<U>> : std::true_type {
    using value_type = U;
};
template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {
    using value_type = U;
};

template <class T>
constexpr std::string_view type_name() {
    if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "an integer 0..255";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "an unsigned 32-bit integer";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "an unsigned 64-bit integer";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "a 32-bit integer";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "a 64-bit integer";
    else if constexpr (std::is_same_v<T, double>) return "a number";
    else if constexpr (std::is_same_v<T, Json>) return "any JSON value";
    else if constexpr (is_vector<T>::value) return "an array";
    else return "a value of another type";
}

// Converts or explains why not (returns the expected-type phrase on failure).
template <class T>
std::optional<T> convert(const Json& v, std::string& expected) {
    expected = std::string(type_name<T>());
    if constexpr (std::is_same_v<T, Json>) {
        return v;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (v.is_boolean()) return v.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (v.is_string()) return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (v.is_number()) return v.get<double>();
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        if (v.is_number_unsigned()) {
            auto x = v.get<std::uint64_t>();
            if (x <= std::numeric_limits<T>::max()) return static_cast<T>(x);
        } else if (v.is_number_integer()) {
            auto x = v.get<std::int64_t>();
            if (x >= 0 && static_cast<std::uint64_t>(x) <= std::numeric_limits<T>::max()) return static_cast<T>(x);
        }
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        if (v.is_number_integer()) {
            if (v.is_number_unsigned()) {
                auto x = v.get<std::uint64_t>();
                if (x <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(x);
            } else {
                auto x = v.get<std::int64_t>();
                if (x >= std::numeric_limits<T>::min() && x <= std::numeric_limits<T>::max()) return static_cast<T>(x);
            }
        }
    } else if constexpr (is_vector<T>::value) {
        if (v.is_array()) {
            T out;
            out.reserve(v.size());
            std::string inner;
            for (const auto& item : v) {
                auto c = convert<typename is_vector<T>::value_type>(item, inner);
                if (!c) {
                    expected = "an array of " + std::string(inner.substr(inner.find(' ') + 1)) + " values";
                    return std::nullopt;
                }
                out.push_back(std::move(*c));
            }
            return out;
        }
    } else {
        static_assert(sizeof(T) == 0, "unsupported argument type");
    }
    return std::nullopt;
}
}  // namespace detail

template <class T>
T Args::get(std::string_view key) const {
    if constexpr (detail::is_optional<T>::value) {
        return get_optional<typename detail::is_optional<T>::value_type>(key);
    } else {
        const Json& v = require(key);
        std::string expected;
        auto c = detail::convert<T>(v, expected);
        if (!c) mismatch(key, expected, v);
        return std::move(*c);
    }
}

template <class T>
std::optional<T> Args::get_optional(std::string_view key) const {
    if (!has(key)) return std::nullopt;
    const Json& v = raw(key);
    if (v.is_null()) return std::nullopt;
    std::string expected;
    auto c = detail::convert<T>(v, expected);
    if (!c) mismatch(key, expected, v);
    return c;
}

}  // namespace snipdock::framework
