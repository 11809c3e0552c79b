/*
 * Checks which command lines are answered with text and which yield no value, meaning that the
 * program should start. The answer helper turns strings into the argv form that
 * command_line_answer takes.
 */
#include "core/BuildConfig.h"
#include "core/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mirel;

namespace {

std::optional<std::string> answer(std::vector<std::string> arguments)
{
    // These pointers lead into the strings of the by-value parameter, which outlives the call. No
    // null entry is added at the end.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    return command_line_answer(argv);
}

} // namespace

TEST(CommandLine, answers_version_and_help_and_nothing_else)
{
    EXPECT_EQ(answer({ "mirel", "--version" }), std::string("mirel (Mirel Mail) ") + config::kVersion + "\n");
    EXPECT_EQ(answer({ "mirel", "--autostart", "--version" }), answer({ "mirel", "--version" }));
    for (const char* help : { "--help", "-h" }) {
        auto text = answer({ "mirel", help });
        ASSERT_TRUE(text) << help;
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test.
        EXPECT_EQ(text->rfind("Usage: mirel [--autostart]\n", 0), 0u) << *text;
        EXPECT_NE(text->find("--version"), std::string::npos) << *text;
    }
    // Every other command line starts the program; its arguments are not examined.
    for (auto arguments : std::vector<std::vector<std::string>> { { "mirel" }, { "mirel", "--autostart" },
             { "mirel", "--unknown" }, { "mirel", "-version" }, { "mirel", "version" } })
        EXPECT_EQ(answer(arguments), std::nullopt) << arguments.back();
}
