#include "core/LogFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace mirel {

static bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool append_to_log_file(const std::filesystem::path& path, std::string_view bytes)
{
    // POSIX files are always shared; O_NOFOLLOW keeps a planted link from redirecting the log.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool written = write_all(fd, bytes);
    ::close(fd);
    return written;
}

void write_to_standard_error(std::string_view bytes) { (void)write_all(STDERR_FILENO, bytes); }

void delete_log_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

} // namespace mirel
