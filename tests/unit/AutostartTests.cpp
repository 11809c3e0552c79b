/*
 * Tests how the launch-at-login entry is composed, written, started and removed. The first tests
 * compare the text functions with literal strings; later ones let XdgAutostart work on real files
 * under a TempFolder and examine the result through GLib's launcher, desktop-file-validate or the
 * file system. make_program supplies the executable script that such an entry starts, and the
 * script's record file shows which arguments arrived. The last test goes through
 * Autostart::create, so its entry lands in the config folder that GLib reports and not in a
 * temporary one.
 */
#include "core/BuildConfig.h"
#include "core/GOwned.h"
#include "platform/XdgAutostart.h"

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <glib/gstdio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace mirel {
namespace {

    namespace fs = std::filesystem;

    // Owns a fresh directory and removes it with all its content at the end of the scope, so that
    // no test or table case meets the entries of another.
    class TempFolder {
    public:
        TempFolder()
        {
            // mkdtemp replaces the X characters in place, so the pattern has to be a writable
            // array and not a pointer to a literal.
            char pattern[] = "/tmp/mirel-autostart-XXXXXX";
            m_path = mkdtemp(pattern);
        }
        ~TempFolder()
        {
            // The overloads that take an error code do not report failures by throwing, and an
            // exception leaving a destructor would end the test program.
            std::error_code ignored;
            // Deleting a file needs write permission on its folder, and one test leaves a folder
            // without it. The top folder comes first, because the walk below has to enter it.
            fs::permissions(m_path, fs::perms::owner_all, ignored);
            // Each entry gets its rights before the iterator's next step descends into it, so a
            // folder that could not be read is still walked.
            for (auto& entry : fs::recursive_directory_iterator(m_path, ignored))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            fs::remove_all(m_path, ignored);
        }
        const fs::path& path() const { return m_path; }

    private:
        fs::path m_path;
    };

    // Returns the exact bytes of the file. A file that does not exist gives an empty string, which
    // the polling loop of the launcher test relies on.
    std::string read_file(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    TEST(DesktopExecArgument, quotes_and_escapes_as_the_desktop_entry_rules_ask)
    {
        struct Case {
            const char* argument;
            const char* expected;
            const char* why;
        };
        // The expected texts are escaped for C++ on top of the two layers under test. For a
        // dollar, the Exec quoting gives \$ and the key file doubles the backslash, so the entry
        // holds \\$, spelled \\\\$ here. A single backslash in a path becomes two and then four.
        const Case cases[] = {
            { "/usr/bin/mirel", "/usr/bin/mirel", "plain characters need no quotes" },
            { "/opt/My App/mirel", "\"/opt/My App/mirel\"", "a space needs quotes" },
            { "/opt/a$b/mirel", "\"/opt/a\\\\$b/mirel\"",
                "a dollar is escaped inside quotes, and the backslash for the key file" },
            { "/opt/a\"b", "\"/opt/a\\\\\"b\"", "a double quote is escaped" },
            { "/opt/a`b", "\"/opt/a\\\\`b\"", "a backtick is escaped" },
            { "/opt/a\\b", "\"/opt/a\\\\\\\\b\"",
                "a backslash is escaped twice: once for Exec, once for the key file" },
            { "/opt/100%/mirel", "/opt/100%%/mirel", "a percent sign is doubled, so it is no field code" },
            { "/opt/it's", "\"/opt/it's\"", "a single quote is reserved" },
            { "/opt/a\nb", "\"/opt/a\\nb\"", "a line break is quoted and escaped for the key file" },
            { "", "\"\"", "an empty argument stays one argument" },
            { "/opt/Größe/mirel", "/opt/Größe/mirel", "UTF-8 letters are plain" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(desktop_exec_argument(c.argument).value_or("<none>"), c.expected) << c.why;

        EXPECT_FALSE(desktop_exec_argument("/opt/\xff/mirel"))
            << "a path that is not UTF-8 cannot be written";
        // The explicit length keeps the NUL and the letter after it in the view: "/opt/a" has 6
        // characters, the NUL is the 7th and b the 8th. Without the length the text would end at
        // the NUL and look like a plain path.
        EXPECT_FALSE(desktop_exec_argument(std::string_view("/opt/a\0b", 8))) << "a NUL cannot be written";
    }

    TEST(AutostartEntry, starts_the_executable_with_the_autostart_argument)
    {
        // The whole text is compared, so the order of the keys counts too. The path has a space
        // and is quoted, while --autostart stands outside the quotes and so stays an argument of
        // its own.
        EXPECT_EQ(autostart_entry_text("/opt/Mirel Mail/mirel").value(),
            std::string("[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Mirel Mail\n"
                        "Exec=\"/opt/Mirel Mail/mirel\" --autostart\n"
                        "Icon=")
                + config::kAppId
                + "\n"
                  "Terminal=false\n"
                  "X-GNOME-Autostart-enabled=true\n");
    }

    // An executable shell script in `folder` that writes the arguments it was started with, one a
    // line, to `record`.
    fs::path make_program(const fs::path& folder, const fs::path& record)
    {
        fs::create_directories(folder);
        fs::path program = folder / "mirel";
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete and no longer open for writing when it is started; Linux refuses to execute a
        // file that is open for writing. The record path goes between single quotes and therefore
        // must not contain one.
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << record.string() << "'\n";
        // XdgAutostart refuses a program that is not an executable file, so the script needs this
        // even in tests that never start it.
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    // The desktop's own launcher (GLib's) runs the entry written for a program in a folder with a
    // character that needs care, and the program records the arguments it was given. A path that
    // GLib cannot start from an entry is refused with the reason, and no entry is left.
    TEST(AutostartEntry, the_desktop_launcher_passes_the_path_unchanged_or_enabling_says_why_not)
    {
        // A null refusal means that the entry must be written and must start the program; any
        // other text has to occur in the error message.
        struct Case {
            const char* folder;
            const char* refusal;
        };
        const Case cases[] = {
            { "plain", nullptr },
            { "with space", nullptr },
            { "quote\"dollar$tick`", nullptr },
            { "back\\slash", nullptr },
            { "single'quote", nullptr },
            { "semi;amp&pipe|", nullptr },
            { "star*what?hash#", nullptr },
            { "paren(s) <angle> ~tilde", nullptr },
            { "Größe ☃", nullptr },
            { "line\nbreak\ttab", nullptr },
            { "100%", "contains a '%' sign" },
            { "%u code", "contains a '%' sign" },
        };
        for (const auto& c : cases) {
            TempFolder temp;
            // The record lies beside the oddly named folder and not inside it, so the script's own
            // quoting of this path is not put to the test.
            const fs::path record = temp.path() / "record";
            const fs::path program = make_program(temp.path() / c.folder, record);
            XdgAutostart autostart(temp.path() / "autostart" / "entry.desktop", program.string());
            auto enabled = autostart.enable();
            if (c.refusal) {
                ASSERT_TRUE(enabled.is_error()) << c.folder;
                EXPECT_NE(enabled.error().message.find(c.refusal), std::string::npos)
                    << c.folder << ": " << enabled.error().message;
                EXPECT_FALSE(fs::exists(autostart.entry_path())) << c.folder;
                continue;
            }
            ASSERT_FALSE(enabled.is_error()) << c.folder << ": " << enabled.error().message;

            // GLib parses the entry here as a desktop would, and a null result means that it did
            // not accept the file.
            GRef<GDesktopAppInfo> info
                = adopt_gref(g_desktop_app_info_new_from_filename(autostart.entry_path().c_str()));
            ASSERT_TRUE(info) << c.folder;
            GErrorPtr error;
            ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, GErrorOut(error)))
                << c.folder << ": " << (error ? error->message : "");
            // The launch does not wait for the program, so the record is read every 20 ms for at
            // most 10 seconds. The loop looks for the last line and not for the file, because the
            // shell creates the file before printf fills it.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (read_file(record).find("--autostart\n") == std::string::npos
                && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The first recorded line is the script's $0, the path under which it was executed, so
            // an escape that was lost or left over would show here.
            EXPECT_EQ(read_file(record), program.string() + "\n--autostart\n") << c.folder;
        }
    }

    TEST(AutostartEntry, is_accepted_by_desktop_file_validate)
    {
        GCharPtr validator(g_find_program_in_path("desktop-file-validate"));
        if (!validator)
            GTEST_SKIP() << "desktop-file-validate is not installed";
        TempFolder temp;
        // Spaces, double quotes and a dollar in the folder name give the validator an Exec value
        // that is both quoted and escaped.
        const fs::path program = make_program(temp.path() / "My \"App\" $1", temp.path() / "record");
        XdgAutostart autostart(temp.path() / "autostart" / "com.example.Entry.desktop", program.string());
        ASSERT_FALSE(autostart.enable().is_error());
        // The error stream is joined to the pipe, so a warning that leaves the exit status at 0
        // still fails the check for empty output below.
        const std::string command
            = std::string(validator.get()) + " '" + autostart.entry_path().string() + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string output;
        char buffer[256];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        // pclose waits for the validator and returns its status, so it comes after the loop has
        // read the pipe to its end.
        EXPECT_EQ(pclose(pipe), 0) << output;
        EXPECT_EQ(output, "");
    }

    // Enabling may be repeated and gives the same bytes each time, whereas disabling succeeds only
    // while an entry exists.
    TEST(XdgAutostart, enable_twice_then_disable_twice)
    {
        TempFolder temp;
        const std::string program = make_program(temp.path() / "program", temp.path() / "record").string();
        XdgAutostart autostart(temp.path() / "config" / "autostart" / "app.desktop", program);

        ASSERT_FALSE(autostart.enable().is_error()) << "the missing folders are created";
        const std::string first = read_file(autostart.entry_path());
        EXPECT_EQ(first, autostart_entry_text(program).value());
        // The struct keyword is required, because the function stat hides the type of the same
        // name.
        struct stat status { };
        ASSERT_EQ(stat(autostart.entry_path().c_str(), &status), 0);
        // The mask drops the file type, which st_mode holds beside the permission bits.
        EXPECT_EQ(status.st_mode & 0777, 0600u) << "the entry is private to the user";

        ASSERT_FALSE(autostart.enable().is_error()) << "enabling again rewrites the entry";
        EXPECT_EQ(read_file(autostart.entry_path()), first);
        EXPECT_EQ(std::distance(
                      fs::directory_iterator(autostart.entry_path().parent_path()), fs::directory_iterator()),
            1)
            << "no temporary file is left behind";

        ASSERT_FALSE(autostart.disable().is_error());
        EXPECT_FALSE(fs::exists(autostart.entry_path()));
        auto again = autostart.disable();
        ASSERT_TRUE(again.is_error()) << "disabling a missing entry is an error";
        EXPECT_EQ(again.error().message, "launch at login is not enabled");
    }

    TEST(XdgAutostart, a_folder_that_cannot_be_written_is_an_error_with_its_text)
    {
        TempFolder temp;
        // A file where the autostart folder belongs stops even root.
        std::ofstream(temp.path() / "autostart") << "not a folder";
        XdgAutostart blocked(temp.path() / "autostart" / "app.desktop", "/opt/mirel/mirel");
        auto result = blocked.enable();
        ASSERT_TRUE(result.is_error());
        EXPECT_NE(result.error().message.find(temp.path().string()), std::string::npos)
            << result.error().message;

        // Permissions do not stop root, so a read-only folder is tried only as another user.
        if (geteuid() != 0) {
            fs::create_directories(temp.path() / "readonly");
            // Read and execute allow listing and entering the folder, but creating a file in it
            // needs write permission.
            fs::permissions(temp.path() / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
            XdgAutostart readOnly(temp.path() / "readonly" / "app.desktop", "/opt/mirel/mirel");
            EXPECT_TRUE(readOnly.enable().is_error());
            EXPECT_FALSE(fs::exists(readOnly.entry_path()));
        }
    }

    TEST(XdgAutostart, an_unusable_executable_path_is_an_error_and_writes_nothing)
    {
        TempFolder temp;
        const std::string missing = (temp.path() / "missing" / "mirel").string();
        // The paths are in turn empty, relative, not UTF-8, and absolute with no file behind it.
        for (const std::string& path :
            { std::string(), std::string("relative/mirel"), std::string("/opt/\xff/mirel"), missing }) {
            XdgAutostart autostart(temp.path() / "autostart" / "app.desktop", path);
            EXPECT_TRUE(autostart.enable().is_error()) << path;
            EXPECT_FALSE(fs::exists(autostart.entry_path())) << path;
        }
        XdgAutostart absent(temp.path() / "autostart" / "app.desktop", missing);
        EXPECT_EQ(absent.enable().error().message,
            "the program " + missing + " cannot be started: it is not an executable file");
    }

    TEST(XdgAutostart, create_places_the_entry_in_the_user_autostart_folder)
    {
        TempFolder temp;
        auto autostart = Autostart::create(make_program(temp.path(), temp.path() / "record").string());
        ASSERT_FALSE(autostart->enable().is_error());
        const fs::path expected
            = fs::path(g_get_user_config_dir()) / "autostart" / (std::string(config::kAppId) + ".desktop");
        EXPECT_TRUE(fs::exists(expected));
        // This is also the clean-up: the entry lies outside the temporary folder, so TempFolder
        // would not remove it.
        ASSERT_FALSE(autostart->disable().is_error());
        EXPECT_FALSE(fs::exists(expected));
    }

} // namespace
} // namespace mirel
