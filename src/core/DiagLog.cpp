#include "core/DiagLog.h"

#include "core/DataFolders.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace mirel {

void diag_log(std::string_view message)
{
    auto path = data_file(kStartupLogFile);
    if (!path)
        return;
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    std::string line(message);
    line.push_back('\n');
    const char* data = line.data();
    size_t left = line.size();
    while (left) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0)
            break;
        data += written;
        left -= static_cast<size_t>(written);
    }
    ::close(fd);
}

void diag_log_reset()
{
    if (auto folder = data_folder(Create::No))
        ::unlink((*folder / kStartupLogFile).c_str());
}

} // namespace mirel
