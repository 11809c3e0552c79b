#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirel::shell {

struct OpenQuestion {
    // The page's input takes several files.
    bool multiple { false };
    // The types the page's input accepts ("image/png", "image/*"); empty: any file.
    std::vector<std::string> mime_types;
};

// Asks the user which files to hand to a page.
class OpenChooser {
public:
    // The chosen files, none when the user cancelled.
    using Answer = std::function<void(std::vector<std::filesystem::path>)>;

    virtual ~OpenChooser() = default;
    // Returns at once; `answer` runs later on the UI thread, exactly once, unless this object
    // is destroyed first.
    virtual void ask(GtkWindow* parent, OpenQuestion, Answer) = 0;

    // The desktop's file chooser (GtkFileChooserNative, which uses the file chooser portal
    // where there is one), modal over `parent`.
    static std::unique_ptr<OpenChooser> create_native();
};

} // namespace mirel::shell
