#pragma once

// The program's one way to return a failure: a value, or an Error with the text that
// describes it. Shaped after Ladybird's ErrorOr; TRY() propagates a failure to the caller.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mirel {

struct Error {
    std::string message;

    static Error from(std::string message) { return Error { std::move(message) }; }
};

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::move(value))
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

template<>
class [[nodiscard]] Result<void> {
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
#define TRY(expression)                                    \
    ({                                                     \
        auto _mirel_result = (expression);                 \
        if (_mirel_result.is_error())                      \
            return _mirel_result.release_error();          \
        _mirel_result.release_value();                     \
    })
