#pragma once

namespace mirel {

class AppState;
class Opener;
namespace shell {
    class ShellWindow;
}

// What the views need from the application that owns them.
class ViewHost {
public:
    virtual ~ViewHost() = default;

    // nullptr before start-up created the main window and after the toolkit destroyed it.
    virtual shell::ShellWindow* main_window() const = 0;
    // The theme the local pages start with.
    virtual const AppState& state() const = 0;
    // Opens the addresses that the mail view may not show.
    virtual Opener& opener() = 0;
    // Whether the desktop shows a tray that can bring a hidden window back.
    virtual bool tray_available() const = 0;
};

} // namespace mirel
