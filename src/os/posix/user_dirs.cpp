/*
 * Finds the user's data and runtime folders and writes files that only the user may open. Absolute
 * paths from the environment come first; otherwise the home folder comes from the password
 * database, and the runtime folder is one under /tmp that private_folder makes and checks. Errors
 * come back as text.
 */
#include "os/user_dirs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "os/file.h"
#include "os/posix/native.h"
#include "os/unique_handle.h"

namespace brellwyn::os {

namespace {

std::optional<std::string> env_absolute(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and relative values all count as absent; an empty one has its ending zero at
    // index 0.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

// The home folder from the password database, for a process started without $HOME.
std::optional<std::string> home_from_passwd() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry can also give 0, with `found` left null, so both are tested. The
    // entry's strings lie in `buffer`, so the folder must be copied before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::string(found->pw_dir);
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_data_home() {
    // The XDG rules ignore a relative $XDG_DATA_HOME.
    if (auto xdg = env_absolute("XDG_DATA_HOME")) {
        return std::filesystem::path(*xdg);
    }
    std::optional<std::string> home = env_absolute("HOME");
    if (!home) home = home_from_passwd();
    if (!home) return std::unexpected(std::string("no home directory found for the data directory"));
    return std::filesystem::path(*home) / ".local" / "share";
}

std::expected<std::filesystem::path, std::string> user_runtime_dir(std::string_view prefix) {
    if (auto runtime = env_absolute("XDG_RUNTIME_DIR")) return std::filesystem::path(*runtime);
    // The user id keeps users apart: prefix "app" and id 1000 give /tmp/app-1000.
    return private_folder(fmt::format("/tmp/{}-{}", prefix, ::getuid()));
}

std::expected<std::filesystem::path, std::string> private_folder(const std::filesystem::path& dir) {
    // An existing name is no failure yet; the checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
    }
    // Someone else may have made the folder first: use it only when it is ours and closed to others.
    struct stat info{};
    // lstat does not follow a symbolic link, so a link fails the folder test even if it points to
    // a folder.
    if (::lstat(dir.c_str(), &info) != 0) {
        return std::unexpected(fmt::format("cannot inspect {}: {}", dir.string(), std::strerror(errno)));
    }
    if (!S_ISDIR(info.st_mode)) return std::unexpected(fmt::format("{} is not a folder", dir.string()));
    if (info.st_uid != ::getuid())
        return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
    // 077 covers the group and all others: 0700 passes, while 0750 leaves 050 and is refused.
    if ((info.st_mode & 077) != 0)
        return std::unexpected(fmt::format("{} is open to other users", dir.string()));
    return dir;
}

// Writes a temporary file beside the target and renames it over the target in one step, so a
// reader opening the target finds the old content or the complete new one. The same folder matters
// because rename cannot cross file systems.
std::expected<void, std::string> write_private_file(const std::filesystem::path& target,
                                                    std::string_view bytes) {
    std::filesystem::path temp = target;
    // In process 4242, "state" gets the temporary name "state.tmp-4242", so running processes do
    // not share one.
    temp += fmt::format(".tmp-{}", ::getpid());
    UniqueHandle fd(
        posix::handle_of(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)));
    if (!fd.valid()) {
        return std::unexpected(std::strerror(errno));
    }
    // An old temporary file of the same name may have had other rights.
    if (::fchmod(posix::fd_of(fd.get()), 0600) != 0) {
        // Kept before unlink, which may change errno.
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(std::strerror(err));
    }
    if (auto written = write_all(fd.get(), bytes); !written) {
        ::unlink(temp.c_str());
        return std::unexpected(written.error().text());
    }
    fd.reset();
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(std::strerror(err));
    }
    return {};
}

}  // namespace brellwyn::os
