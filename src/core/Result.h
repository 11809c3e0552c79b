#pragma once

// The program's one way to return a failure: a value, or an Error with the text that
// describes it. Shaped after Ladybird's ErrorOr; TRY() propagates a failure to the caller.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace mirel {

struct Error {
    std::string message;

    static Error from(std::string message) { return Error { std::move(message) }; }
};

template <typename T> class Result;

template <typename T> inline constexpr bool is_result = false;
template <typename T> inline constexpr bool is_result<Result<T>> = true;

template <typename T> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::move(value))
    {
    }
    // Anything the value can be made of, so that `return nullptr;` or `return "text";` reads
    // as the value it makes.
    template <typename U>
    requires(
        !std::is_same_v<std::remove_cvref_t<U>,
            T> && !std::is_same_v<std::remove_cvref_t<U>, Error> && !is_result<std::remove_cvref_t<U>> && std::is_constructible_v<T, U&&>)
        Result(U&& value)
        : m_value(std::in_place_type<T>, std::forward<U>(value))
    {
    }
    Result(Error error)
        : m_value(std::move(error))
    {
    }

    bool is_error() const { return std::holds_alternative<Error>(m_value); }
    explicit operator bool() const { return !is_error(); }

    const Error& error() const { return std::get<Error>(m_value); }
    T& value() { return std::get<T>(m_value); }
    const T& value() const { return std::get<T>(m_value); }
    T release_value() { return std::move(std::get<T>(m_value)); }
    Error release_error() { return std::move(std::get<Error>(m_value)); }

private:
    std::variant<T, Error> m_value;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    {
    }

    bool is_error() const { return m_error.has_value(); }
    explicit operator bool() const { return !is_error(); }
    const Error& error() const { return *m_error; }
    Error release_error() { return std::move(*m_error); }
    void release_value() const { }

private:
    std::optional<Error> m_error;
};

} // namespace mirel

// Evaluates a Result expression; on failure returns its Error from the enclosing function,
// otherwise yields the value (GCC/Clang statement expression, as Ladybird's TRY).
#define TRY(expression)                                                                                      \
    ({                                                                                                       \
        auto _mirel_result = (expression);                                                                   \
        if (_mirel_result.is_error())                                                                        \
            return _mirel_result.release_error();                                                            \
        _mirel_result.release_value();                                                                       \
    })
