#include "UserInstallRemoval.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel::uninstall {

namespace fs = std::filesystem;

namespace {

    // An open file descriptor, closed when it goes.
    class Descriptor {
    public:
        explicit Descriptor(int fd = -1)
            : m_fd(fd)
        {
        }
        Descriptor(Descriptor&& other) noexcept
            : m_fd(std::exchange(other.m_fd, -1))
        {
        }
        Descriptor& operator=(Descriptor&& other) noexcept
        {
            std::swap(m_fd, other.m_fd);
            return *this;
        }
        ~Descriptor()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }

        int get() const { return m_fd; }
        explicit operator bool() const { return m_fd >= 0; }

    private:
        int m_fd;
    };

    // The folder that holds a manifest entry, opened part by part from the prefix's descriptor
    // without following any link, and the entry's own name in it. Every later call is relative
    // to that descriptor, so a link put in place of a folder part (or swapped in while this runs)
    // never leads the removal out of the prefix.
    struct Location {
        Descriptor folder;
        std::string name;
        // Set when the folder could not be reached: the errno, and the prefix-relative part that
        // stopped the walk.
        int error { 0 };
        std::string stoppedAt;
    };

    Location locate(const Descriptor& prefix, const std::string& relative)
    {
        Location location;
        location.folder = Descriptor(::fcntl(prefix.get(), F_DUPFD_CLOEXEC, 0));
        if (!location.folder) {
            location.error = errno;
            return location;
        }
        size_t start = 0;
        for (size_t slash = relative.find('/'); slash != std::string::npos;
             start = slash + 1, slash = relative.find('/', start)) {
            const std::string part = relative.substr(start, slash - start);
            // O_PATH needs only search permission on the folder, as walking a path does.
            Descriptor next(
                ::openat(location.folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) {
                location.error = errno;
                location.stoppedAt = relative.substr(0, slash);
                struct stat status { };
                if ((location.error == ENOTDIR || location.error == ELOOP)
                    && ::fstatat(location.folder.get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISLNK(status.st_mode))
                    location.error = ELOOP;
                return location;
            }
            location.folder = std::move(next);
        }
        location.name = relative.substr(start);
        return location;
    }

    std::optional<std::string> file_sha256(int fd)
    {
        g_autoptr(GChecksum) checksum = g_checksum_new(G_CHECKSUM_SHA256);
        char buffer[64 * 1024];
        while (true) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count == 0)
                return std::string(g_checksum_get_string(checksum));
            if (count < 0 && errno != EINTR)
                return std::nullopt;
            if (count > 0)
                g_checksum_update(checksum, reinterpret_cast<const guchar*>(buffer), count);
        }
    }

    // Whether the regular file `name` in `folder` holds the content with this SHA-256. The file
    // is opened without following a link and without blocking, in case something else (a FIFO)
    // has taken its place since it was looked at.
    bool has_content(const Location& location, const std::string& expected)
    {
        Descriptor file(::openat(location.folder.get(), location.name.c_str(),
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat status { };
        return file && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode)
            && file_sha256(file.get()) == expected;
    }

    bool points_to(const Location& location, const std::string& expected)
    {
        std::string target(expected.size() + 1, '\0');
        const ssize_t length
            = ::readlinkat(location.folder.get(), location.name.c_str(), target.data(), target.size());
        return length >= 0 && static_cast<size_t>(length) == expected.size()
            && target.compare(0, expected.size(), expected) == 0;
    }

    size_t depth(const std::string& path) { return std::count(path.begin(), path.end(), '/'); }

} // namespace

RemovalReport remove_user_install(
    const fs::path& prefix, const InstallManifest& manifest, const fs::path& manifestFile)
{
    RemovalReport report;
    // The prefix itself is this program's own resolved folder, so it is opened as it is.
    Descriptor root(::open(prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        report.failed.push_back(prefix.string() + ": " + g_strerror(errno));
        return report;
    }

    // Where an entry cannot be reached; false when it can. A missing part means the entry is
    // gone already.
    auto unreachable = [&](const Location& location, const fs::path& shown) {
        if (location.error == 0)
            return false;
        if (location.error == ELOOP)
            report.kept.push_back(shown.string() + " (reached through the link "
                + (prefix / location.stoppedAt).string() + ")");
        else if (location.error == ENOTDIR)
            report.kept.push_back(
                shown.string() + " (" + (prefix / location.stoppedAt).string() + " is no longer a folder)");
        else if (location.error != ENOENT)
            report.failed.push_back(shown.string() + ": " + g_strerror(location.error));
        return true;
    };
    auto remove = [&](const Location& location, const fs::path& shown, int flags) {
        if (::unlinkat(location.folder.get(), location.name.c_str(), flags) == 0)
            report.removed.push_back(shown.string());
        else if (errno == ENOTEMPTY || errno == EEXIST)
            report.kept.push_back(shown.string() + " (not empty)");
        else if (errno != ENOENT)
            report.failed.push_back(shown.string() + ": " + g_strerror(errno));
    };

    for (const auto& entry : manifest.entries) {
        if (entry.kind == EntryKind::Folder)
            continue;
        const fs::path shown = prefix / entry.path;
        const Location location = locate(root, entry.path);
        if (unreachable(location, shown))
            continue;
        struct stat status { };
        if (::fstatat(location.folder.get(), location.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                report.failed.push_back(shown.string() + ": " + g_strerror(errno));
            continue;
        }
        const bool unchanged = entry.kind == EntryKind::File
            ? S_ISREG(status.st_mode) && has_content(location, entry.expected)
            : S_ISLNK(status.st_mode) && points_to(location, entry.expected);
        if (!unchanged) {
            report.kept.push_back(shown.string() + " (changed since it was installed)");
            continue;
        }
        remove(location, shown, 0);
    }

    std::error_code error;
    if (fs::remove(manifestFile, error))
        report.removed.push_back(manifestFile.string());
    else if (error)
        report.failed.push_back(manifestFile.string() + ": " + error.message());

    std::vector<const ManifestEntry*> folders;
    for (const auto& entry : manifest.entries) {
        if (entry.kind == EntryKind::Folder)
            folders.push_back(&entry);
    }
    std::stable_sort(folders.begin(), folders.end(),
        [](const ManifestEntry* a, const ManifestEntry* b) { return depth(a->path) > depth(b->path); });
    for (const ManifestEntry* entry : folders) {
        const fs::path shown = prefix / entry->path;
        const Location location = locate(root, entry->path);
        if (unreachable(location, shown))
            continue;
        // A link in a folder's place is not the folder the install made; removing it would
        // remove the link, not a folder.
        struct stat status { };
        if (::fstatat(location.folder.get(), location.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISDIR(status.st_mode))
            continue;
        // The removal itself refuses a folder that is not empty, so nothing added in the
        // meantime is lost.
        remove(location, shown, AT_REMOVEDIR);
    }
    return report;
}

} // namespace mirel::uninstall
