// Errors as values: a message plus the chain of causes that led to it, outermost first, with
// what a program can decide on: the system's error code and a kind. Code decides by the code
// or the kind, never by the text; the text is for the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace hvcore {

enum class ErrorKind : std::uint8_t {
    other,        // nothing more specific is known
    os,           // a system call failed; the code holds its errno value
    invalid,      // the input (arguments, file contents) is not what it must be
    too_large,    // the input is beyond a size limit
    unavailable,  // the subsystem is not in this build, or not running
    cancelled,    // the work stepped aside before it was done
    user,         // the innermost message is a complete sentence for the user, shown as it is
};

struct Error {
    std::string message;
    std::vector<std::string> causes;  // outermost first
    // The innermost cause's: wrapping adds context, not a new reason.
    std::error_code code;
    ErrorKind kind = ErrorKind::other;

    Error() = default;
    explicit Error(std::string msg, ErrorKind k = ErrorKind::other) : message(std::move(msg)), kind(k) {}
    Error(std::string msg, std::vector<std::string> chain)
        : message(std::move(msg)), causes(std::move(chain)) {}

    // The page's form: message and every cause joined by ": ".
    std::string text() const;

    // A new error whose message is `msg` and whose first cause is this error.
    Error wrap(std::string msg) const;

    // Whether the system reported `e` (std::errc::file_exists, ...).
    bool is(std::errc e) const { return code == std::make_error_condition(e); }

    // "{description} (os error {n})", the form every file-system or process failure takes.
    static Error os(int err);
    // An os error with a leading context such as the path involved.
    static Error os(int err, std::string context);
};

// Equal texts: what the page would see. Code and kind follow from the text's origin.
inline bool operator==(const Error& a, const Error& b) {
    return a.message == b.message && a.causes == b.causes;
}

// Result<T> is made from a U, or from a Result<U>, only where T says so: a command's shared
// reply from plain bytes. Other results convert only by hand.
template <class T, class U>
inline constexpr bool result_from = false;

// A value or an Error. Deliberately small: has_value / value / error and the
// monadic helpers the code actually uses.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
    template <class U>
        requires result_from<T, std::remove_cvref_t<U>>
    Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
    template <class U>
        requires result_from<T, U>
    Result(Result<U>&& r) : v_(from(std::move(r))) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

    T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }

    // Adds context to a failure; a success passes through.
    Result wrap(std::string msg) && {
        if (has_value()) return std::move(*this);
        return std::get<1>(v_).wrap(std::move(msg));
    }

private:
    template <class U>
    static std::variant<T, Error> from(Result<U>&& r) {
        if (r.has_value()) return std::variant<T, Error>(std::in_place_index<0>, T(std::move(r).value()));
        return std::variant<T, Error>(std::in_place_index<1>, std::move(r).error());
    }
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : e_(std::move(e)) {}
    bool has_value() const { return !e_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const {}
    const Error& error() const& { return *e_; }
    Error&& error() && { return std::move(*e_); }
    Result wrap(std::string msg) && {
        if (has_value()) return {};
        return e_->wrap(std::move(msg));
    }

private:
    std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace hvcore

// Early return on failure: `HV_TRY(auto x, f());` or `HV_TRY_VOID(g());`
#define HV_CAT_(a, b) a##b
#define HV_CAT(a, b) HV_CAT_(a, b)
#define HV_TRY_IMPL(tmp, decl, expr)                \
    auto tmp = (expr);                              \
    if (!tmp.has_value()) return std::move(tmp).error(); \
    decl = std::move(tmp).value()
#define HV_TRY(decl, expr) HV_TRY_IMPL(HV_CAT(hv_try_, __LINE__), decl, expr)
#define HV_TRY_VOID(expr)                                              \
    do {                                                               \
        auto hv_try_v_ = (expr);                                       \
        if (!hv_try_v_.has_value()) return std::move(hv_try_v_).error(); \
    } while (0)
