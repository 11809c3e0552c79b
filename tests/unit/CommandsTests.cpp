/*
 * Sends commands through the program's own dispatcher, session flow and relay, then checks the
 * reply and what the faked notifier, opener, autostart, lifecycle and data protector recorded. The
 * Commands fixture joins them in one CommandContext and acts as the view host itself. call()
 * expects the reply before dispatch returns, while view work that a command defers waits in GLib's
 * main context until run_deferred() is called. Settings, flags and accounts pass through the real
 * storage functions, so they are kept outside the fixture.
 */
#include "FakeDataProtector.h"
#include "commands/ApiRelay.h"
#include "commands/Dispatcher.h"
#include "commands/NotificationTitle.h"
#include "commands/SessionFlow.h"
#include "core/BuildConfig.h"
#include "core/DataFolders.h"
#include "platform/Autostart.h"
#include "platform/Notifier.h"
#include "platform/Opener.h"
#include "state/AccountStore.h"
#include "state/AppState.h"
#include "state/FlagFiles.h"
#include "views/ViewHost.h"
#include "views/Views.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace mirel;

namespace {

// One notification as the notifier received it; the defaulted comparison lets a test compare a
// whole list of them at once.
struct Shown {
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
};

// Collects notifications in the order of the calls. Nothing empties the list between calls, so a
// test that loops over cases has to do that.
class RecordingNotifier final : public Notifier {
public:
    void show(const std::string& title, const std::string& body) override
    {
        shown.push_back({ title, body });
    }
    std::vector<Shown> shown;
};

// Plays the desktop's side of launch at login: both calls succeed while failure is empty, and both
// fail with its text once it is set.
class ScriptedAutostart final : public Autostart {
public:
    Result<void> enable() override { return answer("enable"); }
    Result<void> disable() override { return answer("disable"); }
    std::optional<std::string> failure;
    std::vector<std::string> calls;

private:
    Result<void> answer(const char* call)
    {
        // Recorded before the failure is looked at, so a refused attempt appears in calls too.
        calls.emplace_back(call);
        if (failure)
            return Error::from(*failure);
        return {};
    }
};

// Addresses and folders share one list, which keeps their common order but not which kind each
// was.
class RecordingOpener final : public Opener {
public:
    void open_address(const std::string& address) override { opened.push_back(address); }
    void open_folder(const std::filesystem::path& folder) override { opened.push_back(folder.string()); }
    std::vector<std::string> opened;
};

// Only counts the requests, so the test program goes on running after quit_app.
class RecordingLifecycle final : public Lifecycle {
public:
    void request_exit() override { ++exits; }
    void request_restart() override { ++restarts; }
    int exits { 0 };
    int restarts { 0 };
};

// The commands with every facility faked and no window: views find no main window and do nothing.
class Commands : public ::testing::Test, private ViewHost {
protected:
    CommandReply call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
        const std::string& page = "mirel://app/index.html")
    {
        // Stays empty until the callback runs, which tells a missing answer from an error. The
        // callback refers to this local variable, so it must not run after call() has returned;
        // only commands that answer during dispatch can be tested this way.
        std::optional<CommandReply> answer;
        m_dispatcher.dispatch({ .window_label = "main",
                                  .view_label = "auth",
                                  .page_address = page,
                                  .command = command,
                                  .args = std::move(args) },
            [&](CommandReply reply) { answer = std::move(reply); });
        EXPECT_TRUE(answer) << command << " did not answer at once";
        // A missing answer becomes an error reply, so the calling test never reads an empty
        // optional.
        return answer ? std::move(*answer) : Error::from("no answer");
    }

    // Runs the view tasks that the commands deferred to the UI thread.
    static void run_deferred()
    {
        // FALSE keeps each turn from blocking, and the result tells whether anything was
        // dispatched. The loop therefore also runs work that becomes ready meanwhile, and ends
        // once nothing is left.
        while (g_main_context_iteration(nullptr, FALSE)) { }
    }

    // All fields but the last follow from the name: "bob" gives the user text {"username":"bob"}
    // and the keys priv-bob and pub-bob.
    static Account account(const std::string& name)
    {
        return Account { name, R"({"username":")" + name + R"("})", "priv-" + name, "pub-" + name, "{}" };
    }

    // The last name becomes the active account, so { "bob", "alice" } makes alice active. The list
    // must not be empty, because back() needs an element.
    void save_store(std::initializer_list<const char*> names)
    {
        AccountsStore store;
        for (const char* name : names)
            store.accounts.push_back(account(name));
        store.active = store.accounts.back().username;
        save_accounts(store, m_protector);
    }

    shell::ShellWindow* main_window() const override { return nullptr; }
    const AppState& state() const override { return m_state; }
    Opener& opener() override { return m_opener; }
    bool tray_available() const override { return true; }

    // Members are constructed in this order, and later ones are built from earlier ones: m_session
    // takes m_state, m_protector and m_views, m_context takes m_session and the fakes, and
    // m_dispatcher takes m_context. A member has to stay below everything it is built from.
    AppState m_state;
    mirel::testing::FakeDataProtector m_protector;
    RecordingOpener m_opener;
    RecordingNotifier m_notifier;
    ScriptedAutostart m_autostart;
    RecordingLifecycle m_lifecycle;
    ApiRelay m_relay;
    Views m_views { *this };
    commands::SessionFlow m_session { m_state, m_protector, m_views };
    CommandContext m_context { m_state, m_session, m_views, m_opener, m_relay, m_notifier, m_autostart,
        m_lifecycle };
    Dispatcher m_dispatcher { m_context };
};

} // namespace

TEST_F(Commands, calls_outside_the_access_rules_or_the_table_are_refused_alike)
{
    struct Case {
        const char* command;
        const char* page;
    };
    // The first two fail by name, the second only by the case of one letter. The last two are real
    // commands called from other addresses. All get the same wording, so a page cannot learn from
    // the reply which commands exist.
    const Case cases[] = {
        { "no_such_command", "mirel://app/index.html" },
        { "Get_settings", "mirel://app/index.html" },
        { "get_settings", "https://elsewhere.example/" },
        { "quit_app", "http://127.0.0.1/" },
    };
    for (const auto& c : cases) {
        auto reply = call(c.command, nlohmann::json::object(), c.page);
        ASSERT_TRUE(reply.is_error()) << c.command << " from " << c.page;
        EXPECT_EQ(reply.error().message, std::string("Command ") + c.command + " not allowed by ACL");
    }
    EXPECT_EQ(m_lifecycle.exits, 0);
}

TEST_F(Commands, a_mistyped_argument_stops_the_call_before_the_command_runs)
{
    auto reply = call("notify", { { "title", 1 }, { "body", "x" } });
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.error().message, "Command notify: argument title must be a string");
    EXPECT_TRUE(m_notifier.shown.empty());
}

TEST_F(Commands, get_settings_answers_the_record_in_its_written_order)
{
    auto reply = call("get_settings");
    ASSERT_FALSE(reply.is_error());
    // Comparing the written text also fixes the order of the keys. The values are those of a new
    // AppState that no command has changed.
    EXPECT_EQ(reply.value().dump(),
        R"({"autostart":false,"start_hidden":false,"close_to_tray":true,"lock_on_close":true,"notifications":true,)"
        R"("screen_capture_block":false,"clear_session_on_quit":false,"ui_theme":"dark"})");
}

TEST_F(Commands, notify_shows_the_title_as_sent_or_the_product_name_when_blank)
{
    struct Case {
        const char* title;
        const char* shown;
    };
    // Blank means nothing but Unicode white space, which includes the no-break space, the
    // ideographic space, the line separator and the next-line character. A title with any other
    // character keeps its outer spaces, as " Hi " shows.
    const Case cases[] = {
        { "Hi", "Hi" }, { " Hi ", " Hi " }, { "", "Mirel Mail" }, { "  ", "Mirel Mail" },
        { "\t\n", "Mirel Mail" }, { "\xC2\xA0", "Mirel Mail" }, { "\xE3\x80\x80", "Mirel Mail" },
        { "\xE2\x80\xA8 \xC2\x85", "Mirel Mail" },
        { "\xE2\x80\x8B", "\xE2\x80\x8B" }, // a zero-width space is not white space
    };
    for (const auto& c : cases) {
        // The same notifier serves all cases, and the check below expects exactly one
        // notification.
        m_notifier.shown.clear();
        auto reply = call("notify", { { "title", c.title }, { "body", "x" } });
        ASSERT_FALSE(reply.is_error());
        EXPECT_TRUE(reply.value().is_null());
        EXPECT_EQ(m_notifier.shown, (std::vector<Shown> { { c.shown, "x" } })) << '"' << c.title << '"';
    }
    EXPECT_EQ(notification_title("\xFF"), "\xFF") << "bytes that are not UTF-8 are text";
}

TEST_F(Commands, notifications_follow_the_setting_at_each_call)
{
    ASSERT_FALSE(call("set_flag", { { "key", "notifications" }, { "value", false } }).is_error());
    // With notifications off both commands still answer null as usual, so the page gets no error.
    EXPECT_TRUE(call("notify", { { "title", "a" }, { "body", "b" } }).value().is_null());
    EXPECT_TRUE(call("test_notification").value().is_null());
    EXPECT_TRUE(m_notifier.shown.empty());

    ASSERT_FALSE(call("set_flag", { { "key", "notifications" }, { "value", true } }).is_error());
    ASSERT_FALSE(call("test_notification").is_error());
    ASSERT_FALSE(call("notify", { { "title", "a" }, { "body", "" } }).is_error());
    // Only the two calls made after switching on again have arrived, and the empty body was passed
    // on as it is.
    EXPECT_EQ(m_notifier.shown,
        (std::vector<Shown> { { config::kProductName, "Notifications are working." }, { "a", "" } }));
}

TEST_F(Commands, set_autostart_saves_only_what_the_desktop_took)
{
    auto enabled = call("set_autostart", { { "enabled", true } });
    ASSERT_FALSE(enabled.is_error());
    EXPECT_EQ(enabled.value(), true);
    EXPECT_TRUE(m_state.settings().autostart);
    // load_settings() reads the saved copy, so the state in memory and the stored settings are
    // checked separately.
    EXPECT_TRUE(load_settings().autostart);

    // From here on the desktop refuses, and neither copy may change to false: a saved setting must
    // not claim what the desktop did not do.
    m_autostart.failure = "no entry to remove";
    auto refused = call("set_autostart", { { "enabled", false } });
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message, "no entry to remove");
    EXPECT_TRUE(m_state.settings().autostart);
    EXPECT_TRUE(load_settings().autostart);
    EXPECT_EQ(m_autostart.calls, (std::vector<std::string> { "enable", "disable" }));

    // The call is answered without an error and still leaves autostart as it was, because changing
    // it takes the desktop's part in set_autostart.
    ASSERT_FALSE(call("set_flag", { { "key", "autostart" }, { "value", false } }).is_error());
    EXPECT_TRUE(m_state.settings().autostart) << "set_flag does not reach autostart";
}

TEST_F(Commands, open_data_folder_creates_and_opens_the_local_data_folder)
{
    auto folder = local_data_folder(Create::No);
    ASSERT_TRUE(folder);
    // Create::No asked for the path alone; with the folder removed, its presence afterwards can
    // only come from the command.
    std::filesystem::remove_all(*folder);
    auto reply = call("open_data_folder");
    ASSERT_FALSE(reply.is_error());
    EXPECT_TRUE(reply.value().is_null());
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    EXPECT_EQ(m_opener.opened, (std::vector<std::string> { folder->string() }));
}

TEST_F(Commands, quit_app_asks_for_the_exit_and_answers_null)
{
    auto reply = call("quit_app");
    ASSERT_FALSE(reply.is_error());
    EXPECT_TRUE(reply.value().is_null());
    EXPECT_EQ(m_lifecycle.exits, 1);
    EXPECT_EQ(m_lifecycle.restarts, 0);
}

TEST_F(Commands, the_relay_blocks_paths_outside_the_api_without_a_request)
{
    // The path starts with /api/, but its ".." step leads to /admin, so a check of the prefix
    // alone would let it through.
    auto reply = call("api_get", { { "path", "/api/../admin" } });
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.error().message, "blocked");
}

TEST_F(Commands, every_session_path_decrypts_the_account_store_at_most_once)
{
    // Builds the arguments of auth_success from account(), so that user is itself a JSON text, as
    // in the store.
    const auto session = [](const char* name) {
        const Account saved = account(name);
        return nlohmann::json { { "user", saved.user }, { "privKey", saved.priv_key },
            { "publicKey", saved.public_key }, { "encryptedPriv", saved.encrypted_priv } };
    };
    struct Case {
        const char* command;
        nlohmann::json args;
    };
    // The store is { "bob", "alice" } for each case, with alice active: the switch goes to the
    // other account, the removal hits the active one, and carol is not in the store yet.
    const Case cases[] = {
        { "splash_ready", nlohmann::json::object() },
        { "auth_success", session("carol") },
        { "sign_out", nlohmann::json::object() },
        { "switch_account", { { "username", "bob" } } },
        { "remove_account", { { "username", "alice" } } },
        { "list_accounts", nlohmann::json::object() },
        { "add_account", nlohmann::json::object() },
        { "has_saved_accounts", nlohmann::json::object() },
        { "cancel_add_account", nlohmann::json::object() },
    };
    for (bool locked : { false, true }) {
        for (const auto& c : cases) {
            // A command may change the store, the lock or the adding state, so all three are set
            // again for each case. The counter is reset last, which leaves the preparation out of
            // the count.
            save_store({ "bob", "alice" });
            m_state.set_locked(locked);
            m_state.set_adding_account(true);
            m_protector.unprotectCalls = 0;
            EXPECT_FALSE(call(c.command, c.args).is_error()) << c.command;
            // Deferred view work counts towards the limit as well, so it has to run before the
            // counter is read.
            run_deferred();
            EXPECT_LE(m_protector.unprotectCalls, 1) << c.command << (locked ? " while locked" : "");
        }
        // Closing to the tray with lock_on_close, including the lock that it defers.
        save_store({ "bob", "alice" });
        m_state.set_locked(locked);
        m_protector.unprotectCalls = 0;
        EXPECT_TRUE(m_session.close_to_tray());
        run_deferred();
        EXPECT_LE(m_protector.unprotectCalls, 1) << "close" << (locked ? " while locked" : "");
    }
    // A lock flag left by the loop would outlast this fixture and could reach another test.
    remove_flag(kLockedFlag);
}

TEST_F(Commands, removing_the_locked_account_ends_the_lock_only_when_none_is_left)
{
    // alice is the active account and so the one that is locked; bob remains after the first
    // removal.
    save_store({ "bob", "alice" });
    m_state.set_locked(true);
    ASSERT_FALSE(call("remove_account", { { "username", "alice" } }).is_error());
    // Lets the deferred view work finish before the lock is read and before the next command
    // changes the store again.
    run_deferred();
    EXPECT_TRUE(m_state.locked()) << "bob's lock page follows";
    ASSERT_FALSE(call("remove_account", { { "username", "bob" } }).is_error());
    run_deferred();
    EXPECT_FALSE(m_state.locked());
    // The stored flag is checked apart from the state in memory, since both have to end together.
    EXPECT_FALSE(has_flag(kLockedFlag));
}
