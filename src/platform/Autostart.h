#pragma once

#include "core/Result.h"

#include <memory>
#include <string>

namespace mirel {

// The launch argument that marks a start by the desktop's autostart.
inline constexpr char kAutostartArgument[] = "--autostart";

// The entry that starts the program when the user signs in to the desktop.
class Autostart {
public:
    virtual ~Autostart() = default;
    // Writes the entry (again, with the same content, when it exists). An entry that the desktop
    // would not start as written is removed again, and the error says why.
    virtual Result<void> enable() = 0;
    // Removes the entry; an entry that does not exist is an error.
    virtual Result<void> disable() = 0;

    // The platform's launch-at-login facility, starting `executablePath` (UTF-8): the XDG
    // autostart entry (XdgAutostart.h) or the Windows "Run" value of the current user.
    static std::unique_ptr<Autostart> create(std::string executablePath);
};

} // namespace mirel
