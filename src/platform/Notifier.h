#pragma once

#include <memory>
#include <string>

namespace mirel {

// Shows native desktop notifications. show() returns at once and never reports a failure: a
// notification that the desktop refuses or cannot show is dropped.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void show(const std::string& title, const std::string& body) = 0;

    // The desktop's notification service for this platform.
    static std::unique_ptr<Notifier> create();
};

} // namespace mirel
