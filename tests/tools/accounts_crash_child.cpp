// Saves two different account stores in turn to the file named on the command line, forever,
// writing one byte to standard output after each completed save. The crash test kills it at random
// moments and then checks what the file holds.

#include "AccountsCrashStores.h"
#include "FakeDataProtector.h"

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    mirel::testing::FakeDataProtector protector;
    const mirel::AccountsStore stores[]
        = { mirel::testing::crash_store_a(), mirel::testing::crash_store_b() };
    for (unsigned long i = 0;; ++i) {
        if (!mirel::save_accounts_to(argv[1], stores[i % 2], protector))
            return 1;
        if (::write(STDOUT_FILENO, "s", 1) != 1)
            return 0;
    }
}
