/*
 * Replaces a file through a flushed temporary file and a rename, recognises such temporary files
 * by name, and reads files whole. Errors travel through errno until system_error() turns them into
 * text, so the order of the cleanup calls matters.
 */
#include "state/AtomicFile.h"

#include "core/WriteAll.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {

// The temporary file beside the one being replaced: mkostemp turns the X into letters and digits.
static constexpr std::string_view kTemporarySuffix = ".XXXXXX";

// Reads errno, so it has to run before any other call that could change it.
static Error system_error(const char* what, const std::filesystem::path& path)
{
    return Error::from(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes)
{
    std::string temp = path.string() + std::string(kTemporarySuffix);
    // mkostemp writes the chosen name back into temp, which the rename and the unlink below then
    // use.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return system_error("cannot create a file beside", path);
    // The first failure's errno names the cause; later cleanup calls may change errno.
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        // Puts the saved cause back for system_error(), which runs before unlink can overwrite it.
        errno = failure;
        Error error = system_error("cannot replace", path);
        ::unlink(temp.c_str());
        return error;
    }
    // Make the rename itself durable.
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

bool is_unfinished_write(std::string_view entry, std::string_view name)
{
    // The length is compared first, which keeps the index below in range: for "settings.json" (13
    // characters) only entries of 20 pass, such as "settings.json.a1B2c3".
    if (entry.size() != name.size() + kTemporarySuffix.size() || !entry.starts_with(name)
        || entry[name.size()] != kTemporarySuffix[0])
        return false;
    for (char c : entry.substr(name.size() + 1)) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

Result<std::string> read_whole_file(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return system_error("cannot open", path);
    std::string content;
    char buffer[16384];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any data arrived; nothing is lost by trying
            // again.
            if (errno == EINTR)
                continue;
            Error error = system_error("cannot read", path);
            ::close(fd);
            return error;
        }
        // Zero bytes mark the end, so an empty file gives an empty string, not an error.
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return content;
}

} // namespace mirel
