/*
 * Runs a line-based JSON protocol over a Unix socket so that a test can drive and inspect the
 * running program. TestControl accepts clients, and each client gets a heap-allocated Connection
 * that cycles through read_next, on_line and handle until its stream ends. The handler looks up
 * the operation by name, fills in an answer and writes it back as one line; two operations finish
 * in a WebKit callback and answer from there. Two recording choosers can be installed in place of
 * the real ones, so that file questions wait for a later request to answer them. The installed
 * choosers and the stall probe are shared by every connection. The callbacks run from the main
 * loop, where the GTK and WebKit calls made here belong.
 */
#include "app/TestControl.h"

#include "app/App.h"
#include "shell/DownloadController.h"
#include "shell/EngineLeaks.h"
#include "shell/WebEngine.h"

#include <gio/gunixsocketaddress.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include <unistd.h>

namespace mirel {

namespace {

    using json = nlohmann::ordered_json;

    // The state of one client. on_incoming allocates it, the pending read carries it as its user
    // data, and on_line deletes it when a read yields no line.
    struct Connection {
        App& app;
        GRef<GSocketConnection> connection;
        // Buffers what it reads from the socket, so the one stream has to serve the whole
        // connection: a fresh one for each line would lose bytes that were already read ahead.
        GRef<GDataInputStream> input;
        GRef<GCancellable> cancellable;
    };

    // Declared early because on_line and read_next refer to each other.
    void read_next(Connection*);

    // Stands in for the desktop's save chooser: records each question and holds its answer until
    // the test gives one.
    class RecordingSaveChooser final : public shell::SaveChooser {
    public:
        // The parent window is ignored. The question and its callback go into separate lists
        // because they live differently long: the question stays on record, the callback leaves
        // once it is answered.
        void ask(GtkWindow*, shell::SaveQuestion question, Answer answer) override
        {
            m_asked.push_back(std::move(question));
            m_waiting.push_back(std::move(answer));
        }

        // Lists every question asked so far, answered or not, in the order of asking, so a test
        // can still check a question after it has answered it.
        json requests() const
        {
            json list = json::array();
            for (const auto& question : m_asked)
                list.push_back(json {
                    { "suggested_name", question.suggested_name }, { "folder", question.folder.string() } });
            return list;
        }

        // Answers the oldest waiting question and returns false when none waits. After questions A
        // and B, the first call answers A and the second B. An empty path is passed on to the
        // callback as it is.
        bool answer(std::optional<std::filesystem::path> path)
        {
            if (m_waiting.empty())
                return false;
            // The callback is taken out of the list before it runs. It may lead to another ask(),
            // which appends to m_waiting and could move the elements while one of them is being
            // called.
            Answer answer = std::move(m_waiting.front());
            m_waiting.erase(m_waiting.begin());
            answer(std::move(path));
            return true;
        }

    private:
        std::vector<shell::SaveQuestion> m_asked;
        std::vector<Answer> m_waiting;
    };

    // Owned by the program's download controller once installed.
    RecordingSaveChooser* s_saveChooser;

    // Stands in for the desktop's file chooser of the pages' file inputs, the same way.
    class RecordingOpenChooser final : public shell::OpenChooser {
    public:
        // The question is turned into JSON at once, so the record holds the parent's title as it
        // was when the question came up, and no pointer to the window is kept.
        void ask(GtkWindow* parent, shell::OpenQuestion question, Answer answer) override
        {
            m_asked.push_back(json { { "multiple", question.multiple }, { "mime_types", question.mime_types },
                { "parent", parent ? gtk_window_get_title(parent) : nullptr } });
            m_waiting.push_back(std::move(answer));
        }

        const json& requests() const { return m_asked; }

        // Works as in the save chooser: oldest question first, and the callback leaves the list
        // before it runs, so that it may cause a new question.
        bool answer(std::vector<std::filesystem::path> paths)
        {
            if (m_waiting.empty())
                return false;
            Answer answer = std::move(m_waiting.front());
            m_waiting.erase(m_waiting.begin());
            answer(std::move(paths));
            return true;
        }

    private:
        json m_asked = json::array();
        std::vector<Answer> m_waiting;
    };

    // Owned by the engine once installed.
    RecordingOpenChooser* s_openChooser;

    const char* end_name(shell::DownloadEnd end)
    {
        switch (end) {
        case shell::DownloadEnd::Refused:
            return "refused";
        case shell::DownloadEnd::Cancelled:
            return "cancelled";
        case shell::DownloadEnd::Saved:
            return "saved";
        case shell::DownloadEnd::Failed:
            return "failed";
        }
        // Reached only by a value outside the enumerators. With no default label in the switch,
        // the compiler can still warn when an enumerator is added and not named here.
        return "";
    }

    // The position comes from the widget's GdkWindow in root coordinates and the size from its
    // allocation. A widget that is not realized has no GdkWindow and reports 0, 0 as its position.
    json rect_of(GtkWidget* widget)
    {
        GdkWindow* shown = gtk_widget_get_window(widget);
        int x = 0, y = 0;
        if (shown)
            gdk_window_get_origin(shown, &x, &y);
        return json { { "x", x }, { "y", y }, { "width", gtk_widget_get_allocated_width(widget) },
            { "height", gtk_widget_get_allocated_height(widget) } };
    }

    // Writes one answer as one line. The dump has no indentation and line breaks inside strings
    // are escaped, so the newline added at the end is the only one and marks the end of the
    // answer.
    void send_line(Connection* connection, const json& answer)
    {
        // Page titles, script results and paths may hold bytes that are not UTF-8. With the
        // replace handler these become the replacement character, where the default handler would
        // throw.
        std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection->connection.get()));
        // Blocks until the whole line is written, so the lines of two answers cannot mix. The
        // outcome is not looked at; a connection that has ended shows up in the read.
        g_output_stream_write_all(output, line.data(), line.size(), nullptr, nullptr, nullptr);
    }

    // Whether the pointer is over the window, as the display server last told the program. On
    // Wayland the compositor takes the pointer away from the window while it moves or resizes it.
    bool pointer_inside(GtkWindow* window)
    {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        // Null when the pointer is over no window of this program, which makes the result false.
        GdkWindow* under = pointer ? gdk_device_get_window_at_position(pointer, nullptr, nullptr) : nullptr;
        // The window under the pointer may be a child GdkWindow, such as the one of a web view, so
        // its toplevel is what gets compared.
        return under && gdk_window_get_toplevel(under) == gtk_widget_get_window(GTK_WIDGET(window));
    }

    // Without a main window the result is JSON null, and the "window" operation still answers with
    // ok true. A test can thus tell a missing window from a failed request.
    json window_state(App& app)
    {
        auto* window = app.main_window();
        if (!window)
            return nullptr;
        auto state = window->state();
        return json {
            { "label", window->label() },
            { "visible", state.visible },
            { "minimized", state.minimized },
            { "maximized", state.maximized },
            { "focused", state.focused },
            { "decorated", state.decorated },
            { "backend", state.backend },
            { "pointer_inside", pointer_inside(window->gtk()) },
            { "activation_token", window->last_activation_token() },
            { "width", state.width },
            { "height", state.height },
            { "x", state.x },
            { "y", state.y },
            { "icon_sizes", window->icon_sizes() },
        };
    }

    // The longest gap between ticks of a 1 ms timer on the UI thread, between "stall_start" and
    // "stall_stop": how long the UI thread was kept from its other work.
    struct StallProbe {
        // The GLib id of the running timer. GLib never gives out 0, so 0 means that no timer runs.
        guint source { 0 };
        // The monotonic time of the latest tick in microseconds, the same unit as the longest gap.
        gint64 last { 0 };
        gint64 longest { 0 };
        gint64 ticks { 0 };
    };

    // One probe for the whole program, so a measurement started over one connection can be stopped
    // over another.
    StallProbe& stall_probe()
    {
        static StallProbe probe;
        return probe;
    }

    // Runs as the timer's callback and is also called directly by "stall_stop".
    gboolean stall_tick(gpointer)
    {
        StallProbe& probe = stall_probe();
        const gint64 now = g_get_monotonic_time();
        // With the last tick at 1000, the longest gap so far 2000 and the time now 41000, the gap
        // is 40000 microseconds and becomes the longest.
        probe.longest = std::max(probe.longest, now - probe.last);
        probe.last = now;
        ++probe.ticks;
        return G_SOURCE_CONTINUE;
    }

    // Handles one request. Most branches fill in the answer and fall through to the send at the
    // end, while "eval" and "stored_sites" return early and send from their callbacks. The next
    // line is read meanwhile, so an "eval" with id 1 may be answered after a "ping" with id 2;
    // clients have to match answers by id.
    void handle(Connection* connection, const nlohmann::json& request)
    {
        App& app = connection->app;
        const std::string op = request.value("op", "");
        // The id is echoed unchanged, whatever JSON type it has, and is null when the request has
        // none.
        json answer { { "id", request.value("id", json(nullptr)) } };
        auto* window = app.main_window();

        if (op == "ping") {
            answer["ok"] = true;
            answer["value"] = static_cast<int>(::getpid());
        } else if (op == "views") {
            json views = json::array();
            if (window) {
                for (auto* view : window->views())
                    views.push_back(json { { "label", view->label() }, { "address", view->address() } });
            }
            answer["ok"] = true;
            answer["value"] = views;
        } else if (op == "fewest_views") {
            // The fewest views the window held since the last reset; "reset" starts a new count.
            answer["ok"] = window != nullptr;
            // The reset comes before the read, so a request with "reset" true gets the value of
            // the new count and not that of the one just ended.
            if (window) {
                if (request.value("reset", false))
                    window->reset_fewest_views();
                answer["value"] = window->fewest_views();
            } else
                answer["error"] = "no main window";
        } else if (op == "refused_navigations") {
            auto* view = window ? window->view(request.value("view", "")) : nullptr;
            answer["ok"] = view != nullptr;
            if (view)
                answer["value"] = view->refused_navigations();
            else
                answer["error"] = "no such view";
        } else if (op == "stored_sites") {
            // The sites that have local storage or cookies in the views' profile.
            auto* view = window ? window->view(request.value("view", "")) : nullptr;
            if (!view) {
                answer["ok"] = false;
                answer["error"] = "no such view";
            } else {
                // The fetch ends after this function has returned, so the connection pointer and
                // the answer, with its id already set, travel in a heap pair. The callback takes
                // ownership of the pair.
                auto* pending = new std::pair<Connection*, json>(connection, answer);
                webkit_website_data_manager_fetch(
                    webkit_web_view_get_website_data_manager(view->web_view()),
                    static_cast<WebKitWebsiteDataTypes>(
                        WEBKIT_WEBSITE_DATA_LOCAL_STORAGE | WEBKIT_WEBSITE_DATA_COOKIES),
                    nullptr,
                    [](GObject* source, GAsyncResult* result, gpointer data) {
                        std::unique_ptr<std::pair<Connection*, json>> pending(
                            static_cast<std::pair<Connection*, json>*>(data));
                        json answer = pending->second;
                        // An empty GList is a null pointer, so the loop below then leaves an empty
                        // array.
                        GList* sites = webkit_website_data_manager_fetch_finish(
                            WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
                        json names = json::array();
                        for (GList* item = sites; item; item = item->next)
                            names.push_back(
                                webkit_website_data_get_name(static_cast<WebKitWebsiteData*>(item->data)));
                        // The finish call hands over both the list and a reference to each entry.
                        // The names were copied into the JSON before this, so they outlive the
                        // entries.
                        g_list_free_full(sites, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
                        answer["ok"] = true;
                        answer["value"] = names;
                        send_line(pending->first, answer);
                    },
                    pending);
                // The callback sends the answer. Falling through would write a second line with
                // the same id.
                return;
            }
        } else if (op == "window") {
            answer["ok"] = true;
            answer["value"] = window_state(app);
        } else if (op == "window_action") {
            const std::string action = request.value("action", "");
            if (!window) {
                answer["ok"] = false;
                answer["error"] = "no main window";
            } else {
                // The calls ask for a change, and ok says only that the request was taken. The
                // window system may apply a new size or state later, so a test should poll
                // "window" for the result. A name that matches no action changes nothing.
                if (action == "close")
                    window->request_close();
                else if (action == "show")
                    window->show();
                else if (action == "hide")
                    window->hide();
                else if (action == "minimize")
                    window->minimize();
                else if (action == "maximize")
                    window->maximize();
                else if (action == "unmaximize")
                    window->unmaximize();
                else if (action == "present")
                    window->present();
                else if (action == "resize")
                    gtk_window_resize(
                        window->gtk(), request.value("width", 940), request.value("height", 640));
                answer["ok"] = true;
            }
        } else if (op == "eval") {
            auto* view = window ? window->view(request.value("view", "")) : nullptr;
            if (!view) {
                answer["ok"] = false;
                answer["error"] = "no such view";
            } else {
                const std::string script = request.value("script", "");
                auto* pending = new std::pair<Connection*, json>(connection, answer);
                // A script sent while the page navigates may never be answered; the test gets an
                // error after a while instead of a connection that hangs. The timer keeps its own
                // reference to the cancellable until it ends.
                auto cancellable = adopt_gref(g_cancellable_new());
                // In milliseconds, ten seconds unless the request says otherwise.
                const int timeoutMs = request.value("timeout_ms", 10000);
                g_timeout_add_full(
                    G_PRIORITY_DEFAULT, static_cast<guint>(timeoutMs),
                    [](gpointer data) -> gboolean {
                        // With "timeout_ms" 500, a script still unanswered after half a second is
                        // cancelled here, and its callback then gets no value and answers with ok
                        // false. The timer is not removed when the script ends sooner; cancelling
                        // a finished call has no effect.
                        g_cancellable_cancel(static_cast<GRef<GCancellable>*>(data)->get());
                        return G_SOURCE_REMOVE;
                    },
                    new GRef<GCancellable>(cancellable),
                    [](gpointer data) { delete static_cast<GRef<GCancellable>*>(data); });
                // WebKit runs the text as the body of an async function, so a script needs a
                // return statement to give a value and may use await. The length -1 means that the
                // text ends at its null byte, and no arguments are passed.
                webkit_web_view_call_async_javascript_function(
                    view->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr, cancellable.get(),
                    [](GObject* source, GAsyncResult* result, gpointer data) {
                        std::unique_ptr<std::pair<Connection*, json>> pending(
                            static_cast<std::pair<Connection*, json>*>(data));
                        json answer = pending->second;
                        GErrorPtr error;
                        GRef<JSCValue> value
                            = adopt_gref(webkit_web_view_call_async_javascript_function_finish(
                                WEBKIT_WEB_VIEW(source), result, GErrorOut(error)));
                        // No value means that the script threw, could not be run or was cancelled.
                        // The fallback text covers the case that no error was set.
                        if (!value) {
                            answer["ok"] = false;
                            answer["error"] = error ? error->message : "evaluation failed";
                        } else {
                            answer["ok"] = true;
                            // Undefined has no JSON form, so it is sorted out before the
                            // conversion and answered as null.
                            GCharPtr text(jsc_value_is_undefined(value.get())
                                    ? nullptr
                                    : jsc_value_to_json(value.get(), 0));
                            // The text is parsed again so that the result is nested in the answer
                            // as JSON. A script "return {a: 1}" gives the value {"a":1}, not a
                            // string that the test would have to parse itself.
                            answer["value"] = text ? json::parse(text.get(), nullptr, false) : json(nullptr);
                        }
                        send_line(pending->first, answer);
                    },
                    pending);
                return;
            }
        } else if (op == "stall_start") {
            StallProbe& probe = stall_probe();
            // A second start without a stop replaces the running timer. Otherwise two timers would
            // feed the same probe and its gaps would come out too short.
            if (probe.source)
                g_source_remove(probe.source);
            // The last tick starts at the current time, so the first gap is measured from the
            // start of the probe and not from zero.
            probe = StallProbe { g_timeout_add(1, &stall_tick, nullptr), g_get_monotonic_time(), 0, 0 };
            answer["ok"] = true;
        } else if (op == "engine_text_views") {
            // The engine's hidden text views of web views that are still alive.
            answer["ok"] = true;
            answer["value"] = shell::live_engine_text_views();
        } else if (op == "stall_stop") {
            StallProbe& probe = stall_probe();
            if (probe.source)
                g_source_remove(probe.source);
            // Closes the gap that is still open. If the UI thread was blocked from the last tick
            // at 5000 until this request ran at 85000, no timer tick has seen those 80000
            // microseconds yet. The call also adds one to the tick count.
            stall_tick(nullptr);
            answer["ok"] = true;
            answer["value"] = json { { "longest_gap_us", probe.longest }, { "ticks", probe.ticks } };
            // Clears the source id along with the results, so the next start does not try to
            // remove a timer that is already gone.
            probe = StallProbe {};
        } else if (op == "save_chooser") {
            if (auto* downloads = app.downloads()) {
                auto chooser = std::make_unique<RecordingSaveChooser>();
                // The plain pointer has to be taken before the move, which leaves the unique_ptr
                // empty.
                s_saveChooser = chooser.get();
                downloads->set_chooser(std::move(chooser));
                answer["ok"] = true;
            } else {
                answer["ok"] = false;
                answer["error"] = "no download controller";
            }
        } else if (op == "save_chooser_requests") {
            answer["ok"] = true;
            answer["value"] = s_saveChooser ? s_saveChooser->requests() : json::array();
        } else if (op == "keys_held") {
            auto* view = window ? window->view(request.value("view", "")) : nullptr;
            answer["ok"] = view != nullptr;
            if (view)
                answer["value"] = view->keyboard().key_held;
            else
                answer["error"] = "no such view";
        } else if (op == "zoom") {
            auto* view = window ? window->view(request.value("view", "")) : nullptr;
            answer["ok"] = view != nullptr;
            if (view)
                answer["value"] = view->zoom_percent();
            else
                answer["error"] = "no such view";
        } else if (op == "print_to_file") {
            shell::ShellView::print_to_file(request.value("path", ""));
            answer["ok"] = true;
        } else if (op == "prints") {
            const auto counts = shell::ShellView::print_counts();
            answer["ok"] = true;
            answer["value"] = json { { "started", counts.started }, { "finished", counts.finished },
                { "failed", counts.failed }, { "dialogs", counts.dialogs },
                { "cancelled", counts.cancelled } };
        } else if (op == "dialogs") {
            // The shown windows that are dialogs of the main window: their titles and whether
            // each has the keyboard focus.
            json dialogs = json::array();
            // The list itself belongs to the caller but the windows in it do not, so only the list
            // is freed after the loop.
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* item = toplevels; item; item = item->next) {
                auto* candidate = GTK_WINDOW(item->data);
                if (window && gtk_window_get_transient_for(candidate) == window->gtk()
                    && gtk_widget_get_visible(GTK_WIDGET(candidate))) {
                    // GTK returns null for a window without a title, which is answered as empty
                    // text.
                    const char* title = gtk_window_get_title(candidate);
                    dialogs.push_back(json { { "title", title ? title : "" },
                        { "active", gtk_window_is_active(candidate) != FALSE },
                        { "kind", G_OBJECT_TYPE_NAME(candidate) },
                        { "rect", rect_of(GTK_WIDGET(candidate)) } });
                }
            }
            g_list_free(toplevels);
            answer["ok"] = true;
            answer["value"] = dialogs;
        } else if (op == "downloads_waiting_for_quiet_keys") {
            // Without a download controller ok is false and the value is 0, so a test has to look
            // at ok before it trusts the count.
            answer["ok"] = app.downloads() != nullptr;
            answer["value"] = app.downloads() ? app.downloads()->waiting_for_quiet_keys() : 0;
        } else if (op == "downloads") {
            // The downloads' ends, oldest first, and where each live download writes.
            answer["ok"] = app.downloads() != nullptr;
            json ended = json::array();
            json destinations = json::array();
            if (auto* downloads = app.downloads()) {
                for (const auto& download : downloads->ended())
                    ended.push_back(
                        json { { "address", download.address }, { "end", end_name(download.end) } });
                // A live download without a destination is listed as null and not left out, so the
                // array has one entry for each destination the controller reports.
                for (const auto& destination : downloads->destinations())
                    destinations.push_back(destination.empty() ? json(nullptr) : json(destination));
            }
            answer["value"] = json { { "ended", ended }, { "destinations", destinations } };
        } else if (op == "save_chooser_answer") {
            // Stays empty when the request has no "path" or one that is not a string, such as
            // null. The waiting question is then answered without a path.
            std::optional<std::filesystem::path> path;
            if (request.contains("path") && request["path"].is_string())
                path = request["path"].get<std::string>();
            answer["ok"] = s_saveChooser && s_saveChooser->answer(std::move(path));
            if (!answer["ok"].get<bool>())
                answer["error"] = "no question waits for an answer";
        } else if (op == "spelling_languages") {
            answer["ok"] = app.engine() != nullptr;
            answer["value"] = app.engine() ? app.engine()->spelling_languages() : std::vector<std::string> {};
        } else if (op == "context_menu") {
            // The latest context menu of the view as it was handed back to the engine.
            auto* view = window ? window->view(request.value("view", "")) : nullptr;
            answer["ok"] = view != nullptr;
            if (view) {
                json entries = json::array();
                for (const auto& entry : view->last_menu().entries)
                    entries.push_back(json { { "action", entry.action }, { "label", entry.label } });
                answer["value"] = json { { "serial", view->last_menu().serial }, { "entries", entries } };
            } else
                answer["error"] = "no such view";
        } else if (op == "open_chooser") {
            if (auto* engine = app.engine()) {
                auto chooser = std::make_unique<RecordingOpenChooser>();
                s_openChooser = chooser.get();
                engine->set_open_chooser(std::move(chooser));
                answer["ok"] = true;
            } else {
                answer["ok"] = false;
                answer["error"] = "no engine";
            }
        } else if (op == "open_chooser_requests") {
            answer["ok"] = true;
            answer["value"] = s_openChooser ? s_openChooser->requests() : json::array();
        } else if (op == "open_chooser_answer") {
            // A list of paths chooses them; none cancels.
            std::vector<std::filesystem::path> paths;
            if (request.contains("paths") && request["paths"].is_array()) {
                // Entries that are not strings are skipped: ["/tmp/a", 3, "/tmp/b"] chooses two
                // files.
                for (const auto& path : request["paths"])
                    if (path.is_string())
                        paths.emplace_back(path.get<std::string>());
            }
            answer["ok"] = s_openChooser && s_openChooser->answer(std::move(paths));
            if (!answer["ok"].get<bool>())
                answer["error"] = "no question waits for an answer";
        } else if (op == "widget_scheme") {
            answer["ok"] = window != nullptr;
            // Without a main window the value reads "dark" while ok is false, so the value means
            // something only together with ok.
            answer["value"]
                = window && window->widget_scheme() == shell::WidgetScheme::Light ? "light" : "dark";
        } else if (op == "menus") {
            // Where the program's shown pop-up menus are on the screen.
            json menus = json::array();
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next) {
                GtkWidget* toplevel = GTK_WIDGET(item->data);
                // GTK puts a menu into a pop-up toplevel of its own. Tooltips are pop-ups as well,
                // so the child's type decides, and the mapped check leaves out menus that exist
                // but are closed.
                if (gtk_widget_get_mapped(toplevel) && GTK_IS_WINDOW(toplevel)
                    && gtk_window_get_window_type(GTK_WINDOW(toplevel)) == GTK_WINDOW_POPUP
                    && GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(toplevel))))
                    menus.push_back(rect_of(toplevel));
            }
            g_list_free(windows);
            answer["ok"] = true;
            answer["value"] = menus;
        } else if (op == "menu_open") {
            // Whether a pop-up menu of the program shows.
            bool open = false;
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next) {
                GtkWidget* toplevel = GTK_WIDGET(item->data);
                // The same test as in "menus"; the two have to change together, or they will
                // disagree about what counts as an open menu.
                if (gtk_widget_get_mapped(toplevel) && GTK_IS_WINDOW(toplevel)
                    && gtk_window_get_window_type(GTK_WINDOW(toplevel)) == GTK_WINDOW_POPUP
                    && GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(toplevel))))
                    open = true;
            }
            g_list_free(windows);
            answer["ok"] = true;
            answer["value"] = open;
        } else if (op == "quit") {
            app.request_exit();
            answer["ok"] = true;
        } else {
            answer["ok"] = false;
            answer["error"] = "unknown op";
        }
        // The common end of the branches that have not returned; each of them has set ok by now.
        send_line(connection, answer);
    }

    // Completes one read, handles the line and starts the next read. At most one read is pending
    // for a connection, which the stream requires, and requests are started in the order in which
    // they arrive.
    void on_line(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* connection = static_cast<Connection*>(data);
        gsize length = 0;
        GErrorPtr error;
        // Also returns null, with an error, for a line that is not valid UTF-8; such a line ends
        // the connection too.
        GCharPtr line(g_data_input_stream_read_line_finish_utf8(
            G_DATA_INPUT_STREAM(source), result, &length, GErrorOut(error)));
        if (!line) {
            // End of stream or an error: the test closed its end.
            delete connection;
            return;
        }
        // Parsing without exceptions turns malformed text into a discarded value, which is not an
        // object. Such a line, or a bare array, gets no answer, and the connection carries on with
        // the next one.
        auto request = nlohmann::json::parse(line.get(), nullptr, false);
        if (request.is_object())
            handle(connection, request);
        // Starts only after handle has returned. The connection must not be touched after the
        // delete above, which is why that branch returns first.
        read_next(connection);
    }

    void read_next(Connection* connection)
    {
        g_data_input_stream_read_line_async(
            connection->input.get(), G_PRIORITY_DEFAULT, connection->cancellable.get(), &on_line, connection);
    }

} // namespace

// Only creates the service. Opening the socket can fail, so that is left to create(), which can
// return an error.
TestControl::TestControl(App& app)
    : m_app(app)
    , m_service(adopt_gref(g_socket_service_new()))
{
}

// Stops accepting, closes the listening socket and then drops the handler, which holds a plain
// pointer to this object. The socket's file stays on disk until the next create() unlinks it.
TestControl::~TestControl()
{
    g_socket_service_stop(m_service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
    g_signal_handlers_disconnect_by_data(m_service.get(), this);
}

// The path is unlinked first because binding to an existing one fails. A failed unlink is not
// checked: a missing file is the normal case, and anything else that is in the way makes the bind
// fail and is reported there.
Result<std::unique_ptr<TestControl>> TestControl::create(App& app, const std::string& path)
{
    ::unlink(path.c_str());
    // The constructor is private, so std::make_unique cannot reach it. From here on an early
    // return destroys the half-set-up object through its destructor.
    std::unique_ptr<TestControl> control(new TestControl(app));
    auto address = adopt_gref(g_unix_socket_address_new(path.c_str()));
    GErrorPtr error;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(control->m_service.get()), address.get(),
            G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, GErrorOut(error)))
        return Error::from("the test control socket " + path + " cannot be opened: " + error->message);
    // The handler gets the plain address of the object. It stays right when the unique_ptr is
    // moved to the caller, since the object itself does not move.
    g_signal_connect(
        control->m_service.get(), "incoming", G_CALLBACK(&TestControl::on_incoming), control.get());
    g_socket_service_start(control->m_service.get());
    return control;
}

// Called by the service for each accepted client. It builds the Connection, starts its first read
// and returns to the main loop.
gboolean TestControl::on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer self)
{
    auto* control = static_cast<TestControl*>(self);
    // The signal only lends the socket for the length of the call, so the Connection takes a
    // reference of its own; without it the socket would close on return.
    auto* connection
        = new Connection { control->m_app, retain_gref(socket), {}, adopt_gref(g_cancellable_new()) };
    // Has to be set before read_next, which reads from it.
    connection->input
        = adopt_gref(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket))));
    read_next(connection);
    // Tells the service that the connection has been taken, so no further handler is called for
    // it.
    return TRUE;
}

} // namespace mirel
