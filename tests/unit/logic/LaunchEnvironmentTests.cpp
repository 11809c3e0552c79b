#include "core/LaunchEnvironment.h"

#include <gtest/gtest.h>

using namespace mirel;

// The user's own value of a variable stays and is handed on; a variable the process added for
// itself is left out of both ways of starting another program.
TEST(LaunchEnvironment, hands_on_the_users_variables_and_leaves_the_process_own_out)
{
    g_setenv("MIREL_TEST_USERS_CHOICE", "users", TRUE);
    g_unsetenv("MIREL_TEST_OWN_CHOICE");
    set_own_variable("MIREL_TEST_USERS_CHOICE", "own");
    set_own_variable("MIREL_TEST_OWN_CHOICE", "own");
    EXPECT_STREQ(g_getenv("MIREL_TEST_USERS_CHOICE"), "users");
    EXPECT_STREQ(g_getenv("MIREL_TEST_OWN_CHOICE"), "own");

    GStrvPtr spawned = launch_environment();
    auto context = adopt_gref(g_app_launch_context_new());
    leave_own_variables_out(context.get());
    GStrvPtr launched(g_app_launch_context_get_environment(context.get()));
    for (char** environment : { spawned.get(), launched.get() }) {
        EXPECT_STREQ(g_environ_getenv(environment, "MIREL_TEST_USERS_CHOICE"), "users");
        EXPECT_EQ(g_environ_getenv(environment, "MIREL_TEST_OWN_CHOICE"), nullptr);
        EXPECT_NE(g_environ_getenv(environment, "PATH"), nullptr);
    }
}
