#pragma once

// Compiled only into test builds (MIREL_TEST_HOOKS): a control socket through which the
// whole-program tests list the views, evaluate scripts in them and read the window's state.

#include "core/GOwned.h"
#include "core/Result.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace mirel {

class App;

class TestControl {
public:
    // Listens on a Unix socket at `path`, replacing a socket that an earlier run left there.
    static Result<std::unique_ptr<TestControl>> create(App&, const std::string& path);
    ~TestControl();

private:
    explicit TestControl(App&);
    static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);

    App& m_app;
    GRef<GSocketService> m_service;
};

} // namespace mirel
