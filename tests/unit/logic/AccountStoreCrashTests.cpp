#include "AccountsCrashStores.h"
#include "FakeDataProtector.h"
#include "core/DataFolders.h"
#include "state/AccountStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mirel {
namespace {

#ifdef MIREL_ACCOUNTS_CRASH_CHILD

    // Reads up to `wanted` progress bytes; fewer only when the child has ended.
    int read_progress(int fd, int wanted)
    {
        int got = 0;
        char buffer[256];
        while (wanted < 0 || got < wanted) {
            size_t ask = wanted < 0 ? sizeof buffer
                                    : std::min<size_t>(sizeof buffer, static_cast<size_t>(wanted - got));
            ssize_t n = ::read(fd, buffer, ask);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<int>(n);
        }
        return got;
    }

    // A child saving two good stores in turn is killed at random moments, a thousand completed saves
    // in all; every kill must leave one of the two stores in the file, never an empty or broken one.
    TEST(AccountsFileCrash, a_killed_save_leaves_one_of_the_good_stores)
    {
        char pattern[] = "/tmp/mirel-crash-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        std::filesystem::path folder = pattern;
        auto path = folder / kAccountsFile;

        testing::FakeDataProtector protector;
        const auto storeA = testing::crash_store_a();
        const auto storeB = testing::crash_store_b();
        ASSERT_TRUE(save_accounts_to(path, storeA, protector));

        unsigned seed = std::random_device {}();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> savesBeforeKill(0, 6);
        // Roughly one save's length, so that kills land anywhere inside a save.
        std::uniform_int_distribution<useconds_t> delay(0, 3000);

        int saves = 0;
        for (int kills = 1; saves < 1000; ++kills) {
            int pipeFds[2];
            ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
            std::string child = MIREL_ACCOUNTS_CRASH_CHILD;
            std::string target = path.string();
            char* argv[] = { child.data(), target.data(), nullptr };
            pid_t pid = 0;
            int spawned = posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            ::close(pipeFds[1]);
            ASSERT_EQ(spawned, 0) << child;

            int wanted = savesBeforeKill(random);
            int done = read_progress(pipeFds[0], wanted);
            if (done == wanted)
                ::usleep(delay(random));
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            done += read_progress(pipeFds[0], -1);
            ::close(pipeFds[0]);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own, status " << status;
            saves += done;

            auto loaded = load_accounts_from(path, protector);
            ASSERT_TRUE(loaded == storeA || loaded == storeB)
                << "after kill " << kills << ", " << saves << " saves";
        }
        std::filesystem::remove_all(folder);
    }

#endif

} // namespace
} // namespace mirel
