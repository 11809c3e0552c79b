#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace mirel {

// Asks the desktop to open something with the user's default handler. Neither call waits, and
// failures are ignored: nothing visible happens.
class Opener {
public:
    virtual ~Opener() = default;
    // A web or mail link.
    virtual void open_address(const std::string& address) = 0;
    // A folder, in the file manager.
    virtual void open_folder(const std::filesystem::path& folder) = 0;

    // The desktop's default handlers (GIO).
    static std::unique_ptr<Opener> create();
};

} // namespace mirel
