#include "core/DiagLog.h"

#include "core/DataFolders.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {

static bool write_line(int fd, std::string_view line)
{
    while (!line.empty()) {
        ssize_t written = ::write(fd, line.data(), line.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        line.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

void diag_log(std::string_view message)
{
    std::string line(message);
    line.push_back('\n');
    bool logged = false;
    if (auto path = data_file(kStartupLogFile)) {
        int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        struct stat status { };
        if (fd >= 0 && ::fstat(fd, &status) == 0
            && static_cast<std::size_t>(status.st_size) + line.size() > kDiagLogLimit) {
            // Truncated through the descriptor already open, so that the check and the
            // truncation concern the same file.
            if (::ftruncate(fd, 0) == 0)
                (void)write_line(fd, "log: earlier lines dropped, the log reached its size limit\n");
        }
        if (fd >= 0) {
            logged = write_line(fd, line);
            ::close(fd);
        }
    }
    // A full or read-only data folder is when the log matters most: the line goes to standard
    // error rather than nowhere.
    if (!logged)
        (void)write_line(STDERR_FILENO, line);
}

void diag_log_reset()
{
    if (auto folder = data_folder(Create::No))
        ::unlink((*folder / kStartupLogFile).c_str());
}

} // namespace mirel
