#pragma once

// Compiled only into test builds (MIREL_TEST_HOOKS): a control socket through which the
// whole-program tests list the views, evaluate scripts in them and read the window's state.

#include "core/GOwned.h"

#include <gio/gio.h>

#include <memory>

namespace mirel {

class App;

class TestControl {
public:
    // nullptr when MIREL_TEST_CONTROL names no usable socket path.
    static std::unique_ptr<TestControl> create(App&);
    ~TestControl();

private:
    explicit TestControl(App&);
    static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);

    App& m_app;
    GRef<GSocketService> m_service;
};

} // namespace mirel
