// Preloaded into the program by the whole-program tests where no small file system can be
// mounted: while the file named by MIREL_TEST_FULL_SWITCH exists, every write() and fsync() of
// a file inside MIREL_TEST_FULL_FOLDER fails with ENOSPC, as on a full disk.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int disk_is_full_for(int fd)
{
    const char* folder = getenv("MIREL_TEST_FULL_FOLDER");
    const char* flag = getenv("MIREL_TEST_FULL_SWITCH");
    if (!folder || !flag)
        return 0;
    int saved = errno;
    int full = 0;
    if (access(flag, F_OK) == 0) {
        char link[64];
        char target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t length = readlink(link, target, sizeof target - 1);
        size_t prefix = strlen(folder);
        if (length > 0) {
            target[length] = '\0';
            full = strncmp(target, folder, prefix) == 0 && target[prefix] == '/';
        }
    }
    errno = saved;
    return full;
}

ssize_t write(int fd, const void* data, size_t size)
{
    static ssize_t (*real_write)(int, const void*, size_t);
    if (!real_write)
        real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (size && disk_is_full_for(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real_write(fd, data, size);
}

int fsync(int fd)
{
    static int (*real_fsync)(int);
    if (!real_fsync)
        real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (disk_is_full_for(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real_fsync(fd);
}
