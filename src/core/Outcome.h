#pragma once

#include <optional>
#include <string>
#include <utility>

namespace mirel {

// Success, or a failure with the text that describes it.
class [[nodiscard]] Outcome {
public:
    static Outcome success() { return Outcome {}; }
    static Outcome failure(std::string message) { return Outcome { std::move(message) }; }

    bool ok() const { return !m_error; }
    const std::string& error() const { return *m_error; }

private:
    Outcome() = default;
    explicit Outcome(std::string message)
        : m_error(std::move(message))
    {
    }
    std::optional<std::string> m_error;
};

} // namespace mirel
