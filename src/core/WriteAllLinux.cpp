/*
 * Shrinks the view by what each write accepts until nothing is left.
 */
#include "core/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace mirel {

bool write_all(NativeFile fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // The signal came before any byte was written, so the same range is retried.
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

} // namespace mirel
