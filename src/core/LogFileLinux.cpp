/*
 * Keeps the log through plain file descriptors, opening and closing the file within each append.
 * The size check, the restart note and the line share one descriptor.
 */
#include "core/LogFile.h"

#include "core/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {

bool append_to_log_file(const std::filesystem::path& path, std::string_view bytes, std::size_t limit,
    std::string_view restartNote)
{
    // POSIX files are always shared; O_NOFOLLOW keeps a planted link from redirecting the log.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct stat status { };
    // With a limit of 100, 60 bytes plus 40 still fit, while 60 plus 41 empty the file. O_APPEND
    // then puts the note at offset 0 without a seek. If either call fails, the line is still
    // appended.
    if (::fstat(fd, &status) == 0 && static_cast<std::size_t>(status.st_size) + bytes.size() > limit
        && ::ftruncate(fd, 0) == 0)
        (void)write_all(fd, restartNote);
    bool written = write_all(fd, bytes);
    ::close(fd);
    return written;
}

void write_to_standard_error(std::string_view bytes) { (void)write_all(STDERR_FILENO, bytes); }

void delete_log_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

} // namespace mirel
