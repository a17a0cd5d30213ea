#pragma once
// base::expected and base::unexpected: the standard library's std::expected where it has one (g++ 12),
// else a minimal stand-in with the members the code base uses. clang 14 on the same standard library
// lacks <expected> (its concept support is too old for it), and the fuzz build uses clang 14. The
// stand-in lives in our namespace, not in std, so a standard library that gains its own never meets a
// second definition. Every header that gives results beside errors includes this one.
#include <version>
#if __has_include(<expected>)
#include <expected>
#endif

#ifdef __cpp_lib_expected

namespace tally::base {

template <class T, class E>
using expected = std::expected<T, E>;
template <class E>
using unexpected = std::unexpected<E>;

}  // namespace tally::base

#else

#include <type_traits>
#include <utility>
#include <variant>

namespace tally::base {

template <class E>
class unexpected {
public:
    template <class G = E>
    constexpr explicit unexpected(G&& e) : e_(std::forward<G>(e)) {}
    constexpr E& error() & { return e_; }
    constexpr const E& error() const& { return e_; }
    constexpr E&& error() && { return std::move(e_); }

private:
    E e_;
};
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;
    constexpr expected() : v_(std::in_place_index<0>) {}
    template <class U = T, class = std::enable_if_t<!std::is_same_v<std::decay_t<U>, expected> &&
                                                    std::is_constructible_v<T, U&&>>>
    constexpr expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    template <class G>
    constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
    constexpr bool has_value() const { return v_.index() == 0; }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr T& value() & { return std::get<0>(v_); }
    constexpr const T& value() const& { return std::get<0>(v_); }
    constexpr T&& value() && { return std::get<0>(std::move(v_)); }
    constexpr T& operator*() & { return std::get<0>(v_); }
    constexpr const T& operator*() const& { return std::get<0>(v_); }
    constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
    constexpr T* operator->() { return &std::get<0>(v_); }
    constexpr const T* operator->() const { return &std::get<0>(v_); }
    constexpr E& error() & { return std::get<1>(v_); }
    constexpr const E& error() const& { return std::get<1>(v_); }
    constexpr E&& error() && { return std::get<1>(std::move(v_)); }
    template <class U>
    constexpr T value_or(U&& d) const& { return has_value() ? value() : static_cast<T>(std::forward<U>(d)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;
    constexpr expected() = default;
    template <class G>
    constexpr expected(const unexpected<G>& u) : e_(u.error()), ok_(false) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : e_(std::move(u).error()), ok_(false) {}
    constexpr bool has_value() const { return ok_; }
    constexpr explicit operator bool() const { return ok_; }
    constexpr void value() const {}
    constexpr E& error() & { return e_; }
    constexpr const E& error() const& { return e_; }

private:
    E e_{};
    bool ok_ = true;
};

}  // namespace tally::base

#endif
