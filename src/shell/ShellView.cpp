#include "shell/ShellView.h"

#include "core/SpellingLanguages.h"
#include "shell/BridgeMessage.h"
#include "shell/EngineLeaks.h"
#include "shell/OpenChooser.h"
#include "shell/WebEngine.h"

#include <algorithm>
#include <cmath>

namespace mirel::shell {

using UserScriptPtr = GUnique<WebKitUserScript, webkit_user_script_unref>;

namespace {

    constexpr const char kLanguageHandler[] = "mirelPageLanguage";
    constexpr const char kEditingHandler[] = "mirelPageEditing";

    // Runs in the page bridge's world, which the page's scripts cannot reach, and reports the
    // top document's lang attribute whenever it differs from the one last reported: at the
    // start, when the root element appears or is replaced, and when the attribute changes.
    constexpr const char kLanguageScript[] = R"JS((() => {
    const handler = window.webkit.messageHandlers.mirelPageLanguage;
    let reported = null;
    let watched = null;
    const onRoot = new MutationObserver(() => report());
    const report = () => {
        const root = document.documentElement;
        if (root !== watched) {
            onRoot.disconnect();
            watched = root;
            if (root)
                onRoot.observe(root, { attributes: true, attributeFilter: ["lang"] });
        }
        const language = root ? root.getAttribute("lang") || "" : "";
        if (language !== reported) {
            reported = language;
            handler.postMessage(language);
        }
    };
    new MutationObserver(report).observe(document, { childList: true });
    report();
})();)JS";

    // Runs in the page bridge's world of every frame and says, once per document, that the user
    // is about to write: a field that takes words got the focus (a text field, a text area or
    // editable content, also inside an open shadow root), or any editing began, which also
    // reaches here from a closed shadow root. The getters come from this world's own
    // prototypes, which no element of the page can shadow.
    constexpr const char kEditingScript[] = R"JS((() => {
    const handler = window.webkit.messageHandlers.mirelPageEditing;
    const getter = (type, name) => Object.getOwnPropertyDescriptor(type.prototype, name).get;
    const inputType = getter(HTMLInputElement, "type");
    const contentEditable = getter(HTMLElement, "isContentEditable");
    const takesWords = (node) => node instanceof HTMLTextAreaElement
        || (node instanceof HTMLInputElement && ["text", "search"].includes(inputType.call(node)))
        || (node instanceof HTMLElement && contentEditable.call(node));
    let told = false;
    const tell = () => {
        if (!told) {
            told = true;
            handler.postMessage(null);
        }
    };
    document.addEventListener("focusin", (event) => {
        if (takesWords(event.composedPath()[0]))
            tell();
    }, true);
    document.addEventListener("beforeinput", tell, true);
})();)JS";

    std::vector<std::string> locale_names()
    {
        std::vector<std::string> names;
        for (const gchar* const* name = g_get_language_names(); *name; ++name)
            names.emplace_back(*name);
        return names;
    }

    MenuEntry entry_of(WebKitContextMenuItem* item)
    {
        if (webkit_context_menu_item_is_separator(item))
            return MenuEntry::Separator;
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            return MenuEntry::SpellingGuess;
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            return MenuEntry::NoGuessesFound;
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            return MenuEntry::IgnoreSpelling;
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            return MenuEntry::LearnSpelling;
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return MenuEntry::IgnoreGrammar;
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            return MenuEntry::Cut;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            return MenuEntry::Copy;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            return MenuEntry::Paste;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            return MenuEntry::PasteAsPlainText;
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            return MenuEntry::Delete;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return MenuEntry::SelectAll;
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            return MenuEntry::InsertEmoji;
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
            return MenuEntry::InputMethods;
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            return MenuEntry::Unicode;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            return MenuEntry::OpenLink;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
            return MenuEntry::CopyLinkAddress;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
            return MenuEntry::CopyImage;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            return MenuEntry::SaveImage;
        default:
            return MenuEntry::Other;
        }
    }

    // The engine's own text for the entry, in the desktop's language.
    std::string label_of(WebKitContextMenuItem* item)
    {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* action = webkit_context_menu_item_get_action(item);
        const char* label = action ? gtk_action_get_label(action) : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        return label ? label : "";
    }

#if defined(MIREL_TEST_HOOKS)
    std::string action_name_of(WebKitContextMenuItem* item)
    {
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        if (action == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM) {
            GAction* own = webkit_context_menu_item_get_gaction(item);
            return std::string("mirel.") + (own ? g_action_get_name(own) : "");
        }
        GTypeClass* type = static_cast<GTypeClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
        GEnumValue* value = g_enum_get_value(G_ENUM_CLASS(type), action);
        std::string name = value ? value->value_nick : "unknown";
        g_type_class_unref(type);
        return name;
    }
#endif

} // namespace

ShellView::ShellView(ViewOptions options, WebEngine& engine, std::string windowLabel, CallHandler handler)
    : m_options(std::move(options))
    , m_engine(engine)
    , m_windowLabel(std::move(windowLabel))
    , m_callHandler(std::move(handler))
{
}

std::unique_ptr<ShellView> ShellView::create(
    WebEngine& engine, ViewOptions options, std::string windowLabel, CallHandler handler)
{
    std::unique_ptr<ShellView> view(
        new ShellView(std::move(options), engine, std::move(windowLabel), std::move(handler)));
    // Each view has its own content manager, so a message tells which view sent it.
    view->m_contentManager = adopt_gref(webkit_user_content_manager_new());
    WebKitUserContentManager* manager = view->m_contentManager.get();

    auto addScript = [manager](const char* source, const char* world,
                         WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME) {
        UserScriptPtr script(world ? webkit_user_script_new_for_world(source, frames,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                                   : webkit_user_script_new(source, frames,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(manager, script.get());
    };
    addScript(page_bridge::isolated_world_script(), page_bridge::kWorldName);
    addScript(page_bridge::main_world_script(), nullptr);
    if (!view->m_options.initialization_script.empty())
        addScript(view->m_options.initialization_script.c_str(), nullptr);

    view->m_messageHandlerId = g_signal_connect(manager,
        (std::string("script-message-with-reply-received::") + page_bridge::kHandlerName).c_str(),
        G_CALLBACK(&ShellView::on_script_message), view.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, page_bridge::kHandlerName, page_bridge::kWorldName);
    if (view->m_options.spell_checking) {
        addScript(kLanguageScript, page_bridge::kWorldName);
        view->m_languageHandlerId
            = g_signal_connect(manager, (std::string("script-message-received::") + kLanguageHandler).c_str(),
                G_CALLBACK(&ShellView::on_page_language), view.get());
        webkit_user_content_manager_register_script_message_handler_in_world(
            manager, kLanguageHandler, page_bridge::kWorldName);
        // A mail editor may live in a frame of its own.
        addScript(kEditingScript, page_bridge::kWorldName, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
        view->m_editingHandlerId
            = g_signal_connect(manager, (std::string("script-message-received::") + kEditingHandler).c_str(),
                G_CALLBACK(&ShellView::on_page_editing), view.get());
        webkit_user_content_manager_register_script_message_handler_in_world(
            manager, kEditingHandler, page_bridge::kWorldName);
        engine.check_spelling(spelling_languages(locale_names(), {}, engine.installed_dictionaries()));
    }

    auto settings = adopt_gref(webkit_settings_new_with_settings("enable-developer-extras", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "media-playback-requires-user-gesture",
        view->m_options.autoplay_without_gesture ? FALSE : TRUE, "hardware-acceleration-policy",
        engine.gpu_compositing() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        nullptr));
#if defined(MIREL_TEST_HOOKS)
    if (g_getenv("MIREL_TEST_CONSOLE"))
        webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
#endif

    // The view is owned here; the container only borrows it.
    view->m_webView = sink_gref(make_web_view_releasing_engine_leaks([&] {
        return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context(),
            "user-content-manager", manager, "settings", settings.get(), nullptr));
    }));
    WebKitWebView* webView = view->m_webView.get();

    GdkRGBA background;
    if (!view->m_options.background_color.empty()
        && gdk_rgba_parse(&background, view->m_options.background_color.c_str()))
        webkit_web_view_set_background_color(webView, &background);

    view->m_policyHandlerId
        = g_signal_connect(webView, "decide-policy", G_CALLBACK(&ShellView::on_decide_policy), view.get());
    view->m_loadFailedHandlerId
        = g_signal_connect(webView, "load-failed", G_CALLBACK(&ShellView::on_load_failed), view.get());
    view->m_dragDataHandlerId = g_signal_connect(
        webView, "drag-data-received", G_CALLBACK(&ShellView::on_drag_data_received), view.get());
    view->m_dropHandlerId
        = g_signal_connect(webView, "drag-drop", G_CALLBACK(&ShellView::on_drag_drop), view.get());
    view->m_menuHandlerId
        = g_signal_connect(webView, "context-menu", G_CALLBACK(&ShellView::on_context_menu), view.get());
    view->m_openLink = adopt_gref(g_simple_action_new("open-link", G_VARIANT_TYPE_STRING));
    g_signal_connect(view->m_openLink.get(), "activate", G_CALLBACK(&ShellView::on_open_link), view.get());
    view->m_saveImage = adopt_gref(g_simple_action_new("save-image", G_VARIANT_TYPE_STRING));
    g_signal_connect(view->m_saveImage.get(), "activate", G_CALLBACK(&ShellView::on_save_image), view.get());
    view->m_userActions = std::make_unique<UserActionClock>(GTK_WIDGET(webView));
    // Connected after the user action clock, so a zoom or print key still counts as the
    // user's, and before the engine's own handlers, so the page never sees these keys.
    view->m_keyHandlerId
        = g_signal_connect(webView, "key-press-event", G_CALLBACK(&ShellView::on_key_press), view.get());
    view->m_scrollHandlerId
        = g_signal_connect(webView, "scroll-event", G_CALLBACK(&ShellView::on_scroll), view.get());
    view->m_printHandlerId = g_signal_connect(webView, "print", G_CALLBACK(&ShellView::on_print), view.get());
    view->m_fileChooserHandlerId
        = g_signal_connect(webView, "run-file-chooser", G_CALLBACK(&ShellView::on_file_chooser), view.get());
    webkit_web_view_set_zoom_level(webView, view->m_options.zoom_percent / 100.0);
    gtk_widget_show(GTK_WIDGET(webView));
    return view;
}

ShellView::~ShellView()
{
    if (m_contentManager) {
        disconnect_handler(m_contentManager.get(), m_messageHandlerId);
        webkit_user_content_manager_unregister_script_message_handler(
            m_contentManager.get(), page_bridge::kHandlerName);
        if (m_languageHandlerId) {
            disconnect_handler(m_contentManager.get(), m_languageHandlerId);
            webkit_user_content_manager_unregister_script_message_handler_in_world(
                m_contentManager.get(), kLanguageHandler, page_bridge::kWorldName);
        }
        if (m_editingHandlerId) {
            disconnect_handler(m_contentManager.get(), m_editingHandlerId);
            webkit_user_content_manager_unregister_script_message_handler_in_world(
                m_contentManager.get(), kEditingHandler, page_bridge::kWorldName);
        }
    }
    // A menu that is still open holds the actions; activated after the view is gone, they do
    // nothing.
    for (GSimpleAction* action : { m_openLink.get(), m_saveImage.get() }) {
        if (action)
            g_signal_handlers_disconnect_by_data(action, this);
    }
    m_userActions.reset();
    if (m_webView) {
        GtkWidget* widget = GTK_WIDGET(m_webView.get());
        disconnect_handler(widget, m_policyHandlerId);
        disconnect_handler(widget, m_loadFailedHandlerId);
        disconnect_handler(widget, m_dragDataHandlerId);
        disconnect_handler(widget, m_dropHandlerId);
        disconnect_handler(widget, m_keyHandlerId);
        disconnect_handler(widget, m_scrollHandlerId);
        disconnect_handler(widget, m_printHandlerId);
        disconnect_handler(widget, m_fileChooserHandlerId);
        disconnect_handler(widget, m_menuHandlerId);
        if (GtkWidget* parent = gtk_widget_get_parent(widget))
            gtk_container_remove(GTK_CONTAINER(parent), widget);
        gtk_widget_destroy(widget);
    }
}

std::optional<std::int64_t> ShellView::last_user_action_us() const
{
    return m_userActions ? m_userActions->last_action_us() : std::nullopt;
}

KeyboardState ShellView::keyboard() const
{
    return m_userActions ? m_userActions->keyboard() : KeyboardState {};
}

std::string ShellView::address() const
{
    const char* uri = webkit_web_view_get_uri(m_webView.get());
    return uri ? uri : "";
}

void ShellView::load() { webkit_web_view_load_uri(m_webView.get(), m_options.url.c_str()); }

void ShellView::set_position(double x, double y)
{
    if (m_bounds.x == x && m_bounds.y == y)
        return;
    m_bounds.x = x;
    m_bounds.y = y;
    queue_layout();
}

void ShellView::set_size(double width, double height)
{
    // Fitting runs after every allocation of the window; only a real change may ask for
    // another one.
    if (m_bounds.width == width && m_bounds.height == height)
        return;
    m_bounds.width = width;
    m_bounds.height = height;
    queue_layout();
}

void ShellView::queue_layout()
{
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(m_webView.get())))
        gtk_widget_queue_resize(parent);
}

gboolean ShellView::on_script_message(
    WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    auto answer = std::make_shared<BridgeReply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        answer->reject("malformed call");
        return TRUE;
    }
    GCharPtr text(jsc_value_to_string(value));
    auto message = decode_bridge_message(text.get());
    if (!message) {
        answer->reject("malformed call");
        return TRUE;
    }
    BridgeCall call;
    call.window_label = view->m_windowLabel;
    call.view_label = view->m_options.label;
    call.page_address = std::move(message->page_address);
    call.command = std::move(message->command);
    call.args = std::move(message->args);
    call.reply = std::move(answer);
    if (view->m_callHandler)
        view->m_callHandler(std::move(call));
    return TRUE;
}

// The engine asks about the navigations of every frame with the same kind of decision and does
// not say which frame is meant (the frame name is only set for new windows). Each navigation is
// therefore asked about before it starts, so that no request leaves for an address that the view
// refuses or that opens elsewhere, and again once its document is known to be the top level's or
// a frame's: at its response, or at the top level's failure when no response comes (another
// scheme, an unreachable host). The user-gesture flag is no sign of the frame either: frames that
// a click handler adds carry it too.
static NavigationStage stage_of(WebKitNavigationAction* action)
{
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavigationStage::FollowedLink;
    default:
        return NavigationStage::Started;
    }
}

static std::string referrer_of(WebKitURIRequest* request)
{
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    return referrer ? referrer : "";
}

gboolean ShellView::on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    NavigationRequest asked;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        asked = { uri ? uri : "", stage_of(action), webkit_navigation_action_is_user_gesture(action) != FALSE,
            referrer_of(request) };
        if (!asked.user_gesture && view->was_just_chosen(asked.address))
            asked.user_gesture = true;
        view->remember_navigation(asked);
        if (!view->m_options.decide_navigation)
            return FALSE;
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && view->m_options.decide_navigation) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        asked = view->recent_navigation(uri,
            webkit_response_policy_decision_is_main_frame_main_resource(response)
                ? NavigationStage::TopLevel
                : NavigationStage::SubFrame);
    } else
        return FALSE;
    if (view->decide(asked))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean ShellView::on_load_failed(
    WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self)
{
    // Only the top-level document's loads are reported here. A load that was refused above or
    // cancelled has been decided already; one that failed after it committed was allowed.
    auto* view = static_cast<ShellView*>(self);
    if (!view->m_options.decide_navigation || event != WEBKIT_LOAD_STARTED
        || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        || g_error_matches(
            error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    // A refused address shows no error page: the view keeps the page it has.
    const NavigationRequest asked = view->recent_navigation(uri, NavigationStage::TopLevel);
    return view->decide(asked) ? FALSE : TRUE;
}

bool ShellView::decide(const NavigationRequest& request)
{
    if (m_options.decide_navigation(request) == NavigationDecision::Allow)
        return true;
#if defined(MIREL_TEST_HOOKS)
    m_refused.push_back(request.address);
    if (m_refused.size() > 64)
        m_refused.pop_front();
#endif
    return false;
}

// Both run before the engine's own handlers, which ask for the dragged data while the pointer
// moves and may follow a dropped link once it is released. The drop is the user's doing, so the
// navigation to what was dropped counts as the user's.
void ShellView::on_drag_data_received(
    GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    view->m_dragged.clear();
    view->m_draggedBy = context;
    if (GStrv uris = gtk_selection_data_get_uris(data)) {
        for (char** uri = uris; *uri; ++uri)
            view->m_dragged.emplace_back(*uri);
        g_strfreev(uris);
    }
    if (GCharPtr text { reinterpret_cast<char*>(gtk_selection_data_get_text(data)) })
        view->m_dragged.emplace_back(g_strstrip(text.get()));
}

gboolean ShellView::on_drag_drop(
    GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    // Only what this drag brought: a drop that comes before its data is the engine's.
    if (view->m_options.takes_uploads && view->m_draggedBy == context
        && view->hand_dropped_files_to_page(x, y)) {
        gtk_drag_finish(context, TRUE, FALSE, time);
        return TRUE;
    }
    view->chosen_by_user(view->m_dragged);
    return FALSE;
}

namespace {

    // Runs in the page's own world: the page's drop handler gets the files as a drop from the
    // user would bring them, at the place where they were dropped.
    constexpr const char kDropFilesScript[] = R"JS(
const transfer = new DataTransfer();
const typeList = types.split(",");
const contentList = contents.split(",");
names.split("/").forEach((name, index) => {
    const text = atob(contentList[index]);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i)
        bytes[i] = text.charCodeAt(i);
    transfer.items.add(new File([bytes], name, { type: typeList[index] }));
});
const target = document.elementFromPoint(x, y) || document.body || document.documentElement;
if (target)
    target.dispatchEvent(new DragEvent("drop",
        { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, dataTransfer: transfer }));
)JS";

    // More than a mail service takes as attachments; the files are copied into the page whole.
    constexpr gsize kMaxDroppedBytes = 64 * 1024 * 1024;

    void show_failure(GtkWidget* view, const std::string& message)
    {
        GtkWidget* toplevel = gtk_widget_get_toplevel(view);
        GtkWidget* dialog
            = gtk_message_dialog_new(gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", message.c_str());
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(dialog);
    }

} // namespace

// The engine hands a file dropped from another program to the page as its address only, with no
// file the page could read (its DataTransfer holds no files). Files are therefore read here and
// given to the page's drop handler as the files of a drop event. Anything else dropped (a link,
// text) is left to the engine and the navigation rule.
bool ShellView::hand_dropped_files_to_page(gint x, gint y)
{
    std::vector<std::string> paths;
    for (const auto& dragged : m_dragged) {
        GCharPtr path(g_filename_from_uri(dragged.c_str(), nullptr, nullptr));
        if (!path)
            return false;
        if (std::find(paths.begin(), paths.end(), path.get()) == paths.end())
            paths.emplace_back(path.get());
    }
    if (paths.empty())
        return false;

    // The engine passes only single values on to the script: the lists go as texts whose
    // separators none of their entries can hold (a file name has no "/", a type and Base64 no
    // ",").
    std::string names, contents, types;
    gsize total = 0;
    std::string failure;
    for (const auto& path : paths) {
        GCharPtr base(g_path_get_basename(path.c_str()));
        gchar* data = nullptr;
        gsize length = 0;
        GErrorPtr error;
        if (!g_file_get_contents(path.c_str(), &data, &length, GErrorOut(error))) {
            failure = std::string("The file ") + base.get()
                + " could not be attached: " + (error ? error->message : "it cannot be read");
            break;
        }
        GCharPtr bytes(data);
        total += length;
        if (total > kMaxDroppedBytes) {
            failure = "The dropped files could not be attached: together they are larger than 64 MB.";
            break;
        }
        const auto* raw = reinterpret_cast<const guchar*>(bytes.get());
        GCharPtr encoded(g_base64_encode(raw, length));
        GCharPtr guessed(g_content_type_guess(base.get(), raw, length, nullptr));
        GCharPtr mime(guessed ? g_content_type_get_mime_type(guessed.get()) : nullptr);
        const bool first = &path == &paths.front();
        names += (first ? "" : "/") + std::string(base.get());
        contents += (first ? "" : ",") + std::string(encoded.get());
        types += (first ? "" : ",") + std::string(mime ? mime.get() : "application/octet-stream");
    }
    if (!failure.empty()) {
        show_failure(GTK_WIDGET(m_webView.get()), failure);
        return true;
    }
    const double zoom = webkit_web_view_get_zoom_level(m_webView.get());
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "names", g_variant_new_string(names.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "contents", g_variant_new_string(contents.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "types", g_variant_new_string(types.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "x", g_variant_new_double(x / zoom));
    g_variant_builder_add(&arguments, "{sv}", "y", g_variant_new_double(y / zoom));
    webkit_web_view_call_async_javascript_function(m_webView.get(), kDropFilesScript, -1,
        g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
    return true;
}

int ShellView::zoom_percent() const
{
    return static_cast<int>(std::lround(webkit_web_view_get_zoom_level(m_webView.get()) * 100));
}

void ShellView::change_zoom(ZoomChange change)
{
    const int level = m_options.zoom(change, zoom_percent());
    webkit_web_view_set_zoom_level(m_webView.get(), level / 100.0);
}

static bool ctrl_alone(guint state)
{
    // Shift is allowed: on many layouts "+" is a shifted key.
    const guint modifiers = state & gtk_accelerator_get_default_mod_mask();
    return (modifiers & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
}

gboolean ShellView::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    if (!ctrl_alone(event->state))
        return FALSE;
    if (view->m_options.zoom) {
        switch (event->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            view->change_zoom(ZoomChange::In);
            return TRUE;
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        case GDK_KEY_KP_Subtract:
            view->change_zoom(ZoomChange::Out);
            return TRUE;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
        case GDK_KEY_KP_Insert:
            view->change_zoom(ZoomChange::Reset);
            return TRUE;
        default:
            break;
        }
    }
    if (view->m_options.prints && (event->keyval == GDK_KEY_p || event->keyval == GDK_KEY_P)) {
        view->print();
        return TRUE;
    }
    return FALSE;
}

gboolean ShellView::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    if (!view->m_options.zoom || !ctrl_alone(event->state)) {
        view->m_zoomScroll = 0;
        return FALSE;
    }
    // A wheel gives whole steps; a touchpad or a smooth wheel gives fractions that are added
    // up until they make one. Up (a negative delta) zooms in.
    switch (event->direction) {
    case GDK_SCROLL_UP:
        view->change_zoom(ZoomChange::In);
        break;
    case GDK_SCROLL_DOWN:
        view->change_zoom(ZoomChange::Out);
        break;
    case GDK_SCROLL_SMOOTH:
        view->m_zoomScroll += event->delta_y;
        while (view->m_zoomScroll <= -1) {
            view->m_zoomScroll += 1;
            view->change_zoom(ZoomChange::In);
        }
        while (view->m_zoomScroll >= 1) {
            view->m_zoomScroll -= 1;
            view->change_zoom(ZoomChange::Out);
        }
        break;
    default:
        break;
    }
    // The page neither scrolls nor sees the wheel while Ctrl is held.
    return TRUE;
}

#if defined(MIREL_TEST_HOOKS)
namespace {
    std::filesystem::path s_printFile;
    ShellView::PrintCounts s_printCounts;
}

void ShellView::print_to_file(std::filesystem::path path) { s_printFile = std::move(path); }

ShellView::PrintCounts ShellView::print_counts() { return s_printCounts; }
#endif

gboolean ShellView::on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    // A view that does not print refuses the page's window.print() quietly.
    if (view->m_options.prints)
        view->run_print(operation);
    return TRUE;
}

void ShellView::print()
{
    auto operation = adopt_gref(webkit_print_operation_new(m_webView.get()));
    run_print(operation.get());
}

void ShellView::run_print(WebKitPrintOperation* operation)
{
#if defined(MIREL_TEST_HOOKS)
    if (!s_printFile.empty()) {
        ++s_printCounts.started;
        auto settings = adopt_gref(gtk_print_settings_new());
        // GTK's own file printer, which needs no print service.
        gtk_print_settings_set_printer(settings.get(), "Print to File");
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        GCharPtr uri(g_filename_to_uri(s_printFile.c_str(), nullptr, nullptr));
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
        webkit_print_operation_set_print_settings(operation, settings.get());
        g_signal_connect(operation, "finished",
            G_CALLBACK(+[](WebKitPrintOperation*, gpointer) { ++s_printCounts.finished; }), nullptr);
        g_signal_connect(operation, "failed",
            G_CALLBACK(+[](WebKitPrintOperation*, GError*, gpointer) { ++s_printCounts.failed; }), nullptr);
        webkit_print_operation_print(operation);
        return;
    }
#endif
    // Modal over the view's window; Cancel prints nothing and changes nothing.
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(m_webView.get()));
#if defined(MIREL_TEST_HOOKS)
    ++s_printCounts.dialogs;
#endif
    const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(
        operation, gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
#if defined(MIREL_TEST_HOOKS)
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL)
        ++s_printCounts.cancelled;
#else
    (void)response;
#endif
}

gboolean ShellView::on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    if (!view->m_options.takes_uploads) {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
    OpenQuestion question { multiple, {} };
    if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request)) {
        for (; *types; ++types)
            question.mime_types.emplace_back(*types);
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view->m_webView.get()));
    // The request is answered later, possibly after the view is gone; the engine then drops the
    // answer. A request that is never answered cancels itself when its last reference goes.
    view->m_engine.open_chooser().ask(gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
        std::move(question),
        [request = retain_gref(request), multiple](std::vector<std::filesystem::path> chosen) {
            if (chosen.empty()) {
                webkit_file_chooser_request_cancel(request.get());
                return;
            }
            if (!multiple)
                chosen.resize(1);
            std::vector<const gchar*> names;
            for (const auto& path : chosen)
                names.push_back(path.c_str());
            names.push_back(nullptr);
            webkit_file_chooser_request_select_files(request.get(), names.data());
        });
    return TRUE;
}

void ShellView::on_page_language(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    if (!jsc_value_is_string(value))
        return;
    GCharPtr language(jsc_value_to_string(value));
    // A lang attribute that is no language tag is as good as none.
    view->m_engine.check_spelling(
        spelling_languages(locale_names(), language.get(), view->m_engine.installed_dictionaries()));
}

void ShellView::on_page_editing(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self)
{
    static_cast<ShellView*>(self)->m_engine.start_spelling();
}

gboolean ShellView::on_context_menu(
    WebKitWebView* webView, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    std::vector<GRef<WebKitContextMenuItem>> offered;
    std::vector<MenuEntry> entries;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        offered.push_back(retain_gref(entry));
        entries.push_back(entry_of(entry));
    }
    const std::vector<std::size_t> kept = kept_menu_entries(
        entries, view->m_options.context_menu, webkit_hit_test_result_context_is_editable(hit) != FALSE);
    webkit_context_menu_remove_all(menu);
    for (std::size_t index : kept) {
        WebKitContextMenuItem* item = offered[index].get();
        // The engine's "Open Link" would load the link in the frame without asking the navigation
        // rule, its "Save Image As" would start a download that no user action is known for.
        if (entries[index] == MenuEntry::OpenLink)
            item = view->own_item(item, view->m_openLink.get(), webkit_hit_test_result_get_link_uri(hit));
        else if (entries[index] == MenuEntry::SaveImage)
            item = view->own_item(item, view->m_saveImage.get(), webkit_hit_test_result_get_image_uri(hit));
        if (item)
            webkit_context_menu_append(menu, item);
        // A right-click on a misspelt word leaves only the caret in it. The engine's suggestions
        // replace the word around the caret, but its "Ignore" ignores the selected text and is
        // disabled without one. The word the menu is about is selected, which the page's
        // process does before it can see the choice, and the entry is enabled.
        if (entries[index] == MenuEntry::IgnoreSpelling) {
            webkit_web_view_execute_editing_command(webView, "SelectWord");
            if (GAction* action = webkit_context_menu_item_get_gaction(item); G_IS_SIMPLE_ACTION(action))
                g_simple_action_set_enabled(G_SIMPLE_ACTION(action), TRUE);
        }
    }
#if defined(MIREL_TEST_HOOKS)
    ShownMenu shown { {}, view->m_lastMenu.serial + 1 };
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        if (!webkit_context_menu_item_is_separator(entry))
            shown.entries.push_back({ action_name_of(entry), label_of(entry) });
    }
    view->m_lastMenu = std::move(shown);
#endif
    // Nothing to offer: no menu opens.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

WebKitContextMenuItem* ShellView::own_item(
    WebKitContextMenuItem* engineItem, GSimpleAction* action, const char* address)
{
    if (!address || !*address)
        return nullptr;
    const std::string label = label_of(engineItem);
    return webkit_context_menu_item_new_from_gaction(
        G_ACTION(action), label.c_str(), g_variant_new_string(address));
}

void ShellView::on_open_link(GSimpleAction*, GVariant* address, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    const std::string link = g_variant_get_string(address, nullptr);
    // Asked as a link the user followed: the rule may open it in the default browser instead.
    if (view->m_options.decide_navigation
        && !view->decide({ link, NavigationStage::FollowedLink, true, view->address() }))
        return;
    view->chosen_by_user({ link });
    webkit_web_view_load_uri(view->m_webView.get(), link.c_str());
}

void ShellView::on_save_image(GSimpleAction*, GVariant* address, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    const std::string image = g_variant_get_string(address, nullptr);
    // The download controller looks up whether the user asked for the address; choosing the
    // entry is that request.
    view->remember_navigation({ image, NavigationStage::TopLevel, true, view->address() });
    webkit_web_view_download_uri(view->m_webView.get(), image.c_str());
}

void ShellView::chosen_by_user(std::vector<std::string> addresses)
{
    m_chosen = std::move(addresses);
    m_chosenAtUs = g_get_monotonic_time();
}

bool ShellView::was_just_chosen(const std::string& address)
{
    // The engine starts the load at once; a choice older than that was not this navigation.
    constexpr std::int64_t kFollowWithinUs = 2'000'000;
    if (!m_chosenAtUs || g_get_monotonic_time() - m_chosenAtUs > kFollowWithinUs
        || std::find(m_chosen.begin(), m_chosen.end(), address) == m_chosen.end())
        return false;
    m_chosenAtUs = 0;
    return true;
}

// Kept in every view, with or without a navigation rule: a download asks for the flag as well.
void ShellView::remember_navigation(NavigationRequest request)
{
    m_recentNavigations.push_back(std::move(request));
    if (m_recentNavigations.size() > 32)
        m_recentNavigations.pop_front();
}

bool ShellView::started_by_user(const char* uri) const
{
    return recent_navigation(uri, NavigationStage::TopLevel).user_gesture;
}

// A response, a failure or a download carries no user-gesture flag or referrer of its own: they
// are those of the latest navigation the engine asked about for the same address.
NavigationRequest ShellView::recent_navigation(const char* uri, NavigationStage stage) const
{
    NavigationRequest found { uri ? uri : "", stage, false, {} };
    if (!uri)
        return found;
    for (auto it = m_recentNavigations.rbegin(); it != m_recentNavigations.rend(); ++it) {
        if (it->address == found.address) {
            found.user_gesture = it->user_gesture;
            found.requester = it->requester;
            break;
        }
    }
    return found;
}

} // namespace mirel::shell
