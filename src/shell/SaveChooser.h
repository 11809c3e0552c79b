#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mirel::shell {

struct SaveQuestion {
    std::string suggested_name;
    std::filesystem::path folder;
};

// Asks the user where to save a file.
class SaveChooser {
public:
    // The chosen path, or std::nullopt when the user cancelled.
    using Answer = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~SaveChooser() = default;
    // Returns at once; `answer` runs later on the UI thread, exactly once, unless this object
    // is destroyed first.
    virtual void ask(GtkWindow* parent, SaveQuestion, Answer) = 0;

    // The desktop's file chooser (GtkFileChooserNative, which uses the file chooser portal
    // where there is one).
    static std::unique_ptr<SaveChooser> create_native();
};

} // namespace mirel::shell
