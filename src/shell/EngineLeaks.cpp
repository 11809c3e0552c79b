#include "shell/EngineLeaks.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace mirel::shell {

namespace {

    // The engine version whose views leave their text view behind.
    constexpr unsigned kLeakingMajor = 2;
    constexpr unsigned kLeakingMinor = 50;

    // While a web view is being made: the text views made meanwhile. Only the UI thread makes
    // views.
    std::vector<GObject*>* s_capture = nullptr;
    void (*s_textViewConstructed)(GObject*) = nullptr;
    int s_liveTextViews = 0;

    void on_text_view_gone(gpointer, GObject*) { --s_liveTextViews; }

    void on_text_view_constructed(GObject* object)
    {
        if (s_textViewConstructed)
            s_textViewConstructed(object);
        if (s_capture) {
            s_capture->push_back(object);
            ++s_liveTextViews;
            g_object_weak_ref(object, &on_text_view_gone, nullptr);
        }
    }

    // The text views are made inside the web view's own construction, which the engine gives no
    // hook into, so the text view class's constructed step reports them. It still runs its own
    // step first, for every text view of the process.
    void watch_text_views()
    {
        static const bool watching = [] {
            // The class reference is never given back: the class lives as long as the process.
            auto* textViewClass = G_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_TEXT_VIEW));
            s_textViewConstructed = textViewClass->constructed;
            textViewClass->constructed = &on_text_view_constructed;
            return true;
        }();
        (void)watching;
    }

    struct Orphans {
        std::vector<std::unique_ptr<GWeakRef>> textViews;

        ~Orphans()
        {
            for (auto& textView : textViews)
                g_weak_ref_clear(textView.get());
        }
    };

    gboolean release_orphans(gpointer data)
    {
        std::unique_ptr<Orphans> orphans(static_cast<Orphans*>(data));
        for (auto& weak : orphans->textViews) {
            auto* object = static_cast<GObject*>(g_weak_ref_get(weak.get()));
            if (!object)
                continue; // the engine released it with its view
            // Our reference and the engine's lost one: nothing else holds it.
            if (g_atomic_int_get(&object->ref_count) == 2) {
                gtk_widget_destroy(GTK_WIDGET(object));
                g_object_unref(object);
            }
            g_object_unref(object);
        }
        return G_SOURCE_REMOVE;
    }

    // Runs when the web view's data is cleared, at the very end of its finalisation: the engine's
    // own parts of the view are gone by then. The release waits for the main loop, outside the
    // engine's call.
    void on_view_finalized(gpointer data) { g_idle_add(&release_orphans, data); }

} // namespace

WebKitWebView* make_web_view_releasing_engine_leaks(const std::function<WebKitWebView*()>& make)
{
    watch_text_views();
    std::vector<GObject*> made;
    s_capture = &made;
    WebKitWebView* view = make();
    s_capture = nullptr;
    const bool leaking
        = webkit_get_major_version() == kLeakingMajor && webkit_get_minor_version() == kLeakingMinor;
    if (!view || made.empty() || !leaking)
        return view;
    auto orphans = std::make_unique<Orphans>();
    for (GObject* textView : made) {
        orphans->textViews.push_back(std::make_unique<GWeakRef>());
        g_weak_ref_init(orphans->textViews.back().get(), textView);
    }
    g_object_set_data_full(G_OBJECT(view), "mirel-engine-orphans", orphans.release(), &on_view_finalized);
    return view;
}

int live_engine_text_views() { return s_liveTextViews; }

} // namespace mirel::shell
