#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace mirel::shell {

// WebKitGTK 2.50 on GTK 3 gives every web view a hidden GtkTextView, which turns key bindings
// into editing commands, and keeps one reference to it after the view is finalised: about
// 20 KiB of the UI process for every view, and a view is made for every lock, unlock and
// account switch. Runs `make`, which creates one web view, and releases the text views made
// while it ran once that view is finalised and nothing but the engine's lost reference holds
// them. Other engine versions are left alone: their views may own such widgets differently.
WebKitWebView* make_web_view_releasing_engine_leaks(const std::function<WebKitWebView*()>& make);

// How many text views made with web views are alive (test builds check that views leave none).
int live_engine_text_views();

} // namespace mirel::shell
