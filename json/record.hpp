#pragma once
// Wire records: plain structs whose JSON form is a field table that the struct declares once, in member
// order. One generic binder (json/bind.hpp) and one generic encoder (json/write.hpp) serve every record.
//
//     struct task {
//         std::int64_t TID = 0;
//         std::string Name;
//         static constexpr auto json_fields() {
//             return tally::json::fields(tally::json::field("tid", &task::TID),
//                                        tally::json::field("name", &task::Name));
//         }
//     };
//
// A member that is not in the table has no JSON form: it is neither read from bodies nor written.
// Member kinds: std::int64_t, std::string, and a list of records, std::optional<std::vector<R>>, where
// nullopt is a list that never received an element (written as null).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tally::json {

template <class R>
concept record = requires { R::json_fields(); };

namespace detail {

template <class M>
struct list_traits : std::false_type {};
template <class E>
struct list_traits<std::optional<std::vector<E>>> : std::true_type {
    using element = E;
};

template <class M>
concept member_kind = std::same_as<M, std::int64_t> || std::same_as<M, std::string> || list_traits<M>::value;

}  // namespace detail

// One entry of a field table: the member's JSON key and the member itself.
template <class R, class M>
struct field_entry {
    std::string_view key;
    M R::*member;
};

// Keys are plain ASCII (letters, digits, punctuation other than " \ < > &): both the key matching and
// the writer rely on it, and the record's own checks (below) reject anything else at compile time.
template <class R, detail::member_kind M>
constexpr field_entry<R, M> field(std::string_view key, M R::*member) {
    return {key, member};
}

template <class... F>
constexpr std::tuple<F...> fields(F... entries) {
    return std::tuple<F...>(entries...);
}

namespace detail {

template <record R>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(R::json_fields())>;

// The keys of R in declaration order, fixed at compile time.
template <record R>
constexpr std::array<std::string_view, field_count<R>> keys_of() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                      R::json_fields());
}

constexpr bool plain_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
    }
    return true;
}

template <record R>
constexpr bool keys_are_plain() {
    for (std::string_view k : keys_of<R>()) {
        if (!plain_key(k)) return false;
    }
    return true;
}

template <record R>
constexpr bool keys_are_unique() {
    constexpr auto keys = keys_of<R>();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            if (keys[i] == keys[j]) return false;
        }
    }
    return true;
}

// Calls f(entry) for each entry of R's table, in declaration order.
template <record R, class F>
constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... entry) { (f(entry), ...); }, R::json_fields());
}

// Calls f(entry) for the entry at index i; does nothing when i is out of range.
template <record R, class F>
constexpr void visit_field(std::size_t i, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        constexpr auto table = R::json_fields();
        (void)((i == I ? (f(std::get<I>(table)), true) : false) || ...);
    }(std::make_index_sequence<field_count<R>>{});
}

}  // namespace detail
}  // namespace tally::json
