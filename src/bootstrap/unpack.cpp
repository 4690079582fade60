// The only file of the installer that includes libzip.
#include "bootstrap/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "core/json.h"
#include "core/text.h"

namespace brellwyn::bootstrap {
namespace fs = std::filesystem;
namespace {

PackFetchError io_error(int error_number) {
    return PackFetchError{PackFetchError::Kind::Io, std::error_code(error_number, std::generic_category()).message()};
}
PackFetchError io_error(const std::error_code& code) { return PackFetchError{PackFetchError::Kind::Io, code.message()}; }

PackFetchError zip_error(std::string_view text) { return PackFetchError{PackFetchError::Kind::Zip, std::string(text)}; }

constexpr std::string_view k_password_required = "unsupported Zip archive: Password required to decrypt file";
constexpr std::string_view k_method_unsupported = "unsupported Zip archive: Compression method not supported";
constexpr std::string_view k_invalid_checksum = "Invalid checksum";

// The archive reader's errors in the three classes that the user sees after "zip: ".
std::string describe_zip_error(zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    const std::string text = zip_error_strerror(error);
    switch (code) {
        case ZIP_ER_MULTIDISK:
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_OPNOTSUPP: return "unsupported Zip archive: " + text;
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_OPEN:
        case ZIP_ER_TELL:
        case ZIP_ER_MEMORY: return "i/o error: " + text;
        default: return "invalid Zip archive: " + text;
    }
}

// What a failed read of an entry's data says after "io: ".
std::string describe_read_error(zip_error_t* error) {
    if (zip_error_code_zip(error) == ZIP_ER_CRC) {
        return std::string(k_invalid_checksum);
    }
    return zip_error_strerror(error);
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The process's umask without changing it (umask(2) would race with other threads creating files).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            } catch (...) {
                break;
            }
        }
    }
    return 022;
}

// A directory at `path` goes with everything below it; anything else standing there is an error.
std::expected<void, PackFetchError> remove_directory_tree(const fs::path& path) {
    std::error_code code;
    const auto status = fs::symlink_status(path, code);
    if (code || status.type() == fs::file_type::not_found) {
        return {};
    }
    if (status.type() != fs::file_type::directory) {
        return std::unexpected(io_error(ENOTDIR));
    }
    fs::remove_all(path, code);
    if (code) {
        return std::unexpected(io_error(code));
    }
    return {};
}

int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (wrote == 0) {
            return EIO;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Execute bits of a regular file made on Unix; never setuid, setgid or sticky.
mode_t execute_bits(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0 || opsys != ZIP_OPSYS_UNIX) {
        return 0;
    }
    const auto mode = static_cast<mode_t>(attributes >> 16);
    if ((mode & S_IFMT) != S_IFREG) {
        return 0;
    }
    return mode & 0111;
}

std::expected<void, PackFetchError> extract_file(zip_file_t* entry, const fs::path& destination, mode_t mode) {
    std::error_code code;
    fs::create_directories(destination.parent_path(), code);
    if (code) {
        return std::unexpected(io_error(code));
    }
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return std::unexpected(io_error(errno));
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } closer{fd};
    // A file of the same name written earlier keeps its old mode through O_TRUNC; set it again.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && (info.st_mode & 07777) != mode) {
        ::fchmod(fd, mode);
    }
    std::array<char, 8192> buffer{};
    for (;;) {
        const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
        if (got < 0) {
            return std::unexpected(PackFetchError{PackFetchError::Kind::Io, describe_read_error(zip_file_get_error(entry))});
        }
        if (got == 0) {
            break;
        }
        if (const int error = write_all(fd, buffer.data(), static_cast<std::size_t>(got)); error != 0) {
            return std::unexpected(io_error(error));
        }
    }
    closer.fd = -1;
    if (::close(fd) != 0) {
        return std::unexpected(io_error(errno));
    }
    return {};
}

}  // namespace

fs::path staging_path_for(const fs::path& target) {
    fs::path staging = target;
    while (!staging.has_filename() && staging.has_parent_path() && staging != staging.parent_path()) {
        staging = staging.parent_path();
    }
    staging.replace_extension("tmp");
    return staging;
}

std::optional<fs::path> entry_safe_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (name.empty() || is_separator(name.front())) {
        return std::nullopt;
    }
    // A drive prefix ("C:" with or without a separator after it).
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return std::nullopt;
    }
    fs::path relative;
    int depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) {
            ++end;
        }
        const std::string_view component = name.substr(start, end - start);
        if (!component.empty()) {
            if (component == "..") {
                if (--depth < 0) {
                    return std::nullopt;
                }
            } else if (component != ".") {
                ++depth;
            }
            relative /= std::string(component);
        }
        start = end + 1;
    }
    return relative;
}

std::expected<void, PackFetchError> unpack_pack(const fs::path& archive_path, const fs::path& target) {
    const fs::path staging = staging_path_for(target);
    if (auto removed = remove_directory_tree(staging); !removed) {
        return removed;
    }
    std::error_code code;
    fs::create_directories(staging, code);
    if (code) {
        return std::unexpected(io_error(code));
    }

    const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(io_error(errno));
    }
    int open_error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_fdopen(fd, ZIP_RDONLY, &open_error));
    if (!archive) {
        ::close(fd);
        zip_error_t error;
        zip_error_init_with_code(&error, open_error);
        std::string text = describe_zip_error(&error);
        zip_error_fini(&error);
        return std::unexpected(zip_error(text));
    }

    const mode_t umask_bits = current_umask();
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_STRICT, &stat) != 0) {
            return std::unexpected(zip_error(describe_zip_error(zip_get_error(archive.get()))));
        }
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
            return std::unexpected(zip_error(k_password_required));
        }
        // Only stored and deflate are ours to read, whatever else the library could inflate.
        if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method != ZIP_CM_STORE &&
            stat.comp_method != ZIP_CM_DEFLATE) {
            return std::unexpected(zip_error(k_method_unsupported));
        }
        std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), index, 0));
        if (!entry) {
            return std::unexpected(zip_error(describe_zip_error(zip_get_error(archive.get()))));
        }
        const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_STRICT);
        if (raw_name == nullptr) {
            return std::unexpected(zip_error(describe_zip_error(zip_get_error(archive.get()))));
        }
        const std::string_view name(raw_name);
        const auto relative = entry_safe_path(name);
        if (!relative) {
            continue;
        }
        const fs::path destination = staging / *relative;
        if (is_separator(name.back())) {
            fs::create_directories(destination, code);
            if (code) {
                return std::unexpected(io_error(code));
            }
            continue;
        }
        const mode_t mode = (0666 | execute_bits(archive.get(), index)) & ~umask_bits;
        if (auto extracted = extract_file(entry.get(), destination, mode); !extracted) {
            return extracted;
        }
    }
    archive.reset();

    if (auto removed = remove_directory_tree(target); !removed) {
        return removed;
    }
    fs::rename(staging, target, code);
    if (code) {
        return std::unexpected(io_error(code));
    }
    return {};
}

std::expected<void, std::string> write_pack_marker(const fs::path& target, std::string_view version,
                                                   std::string_view sha256) {
    core::JsonObject marker;
    marker.emplace("version", core::JsonValue(version));
    marker.emplace("sha256", core::JsonValue(sha256));
    const std::string text = core::write_json(core::JsonValue(std::move(marker)));
    const fs::path path = target / k_pack_marker_name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    }
    const int write_failure = write_all(fd, text.data(), text.size());
    const int close_failure = ::close(fd) != 0 ? errno : 0;
    if (write_failure != 0 || close_failure != 0) {
        return std::unexpected(
            std::error_code(write_failure != 0 ? write_failure : close_failure, std::generic_category()).message());
    }
    return {};
}

bool installed_pack_matches(const fs::path& target, const PackEntry& entry) {
    std::ifstream in(target / k_pack_marker_name, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !core::is_valid_utf8(text)) {
        return false;
    }
    auto value = core::parse_json(text);
    if (!value || !value->is_object()) {
        return false;
    }
    const core::JsonValue* version = value->find("version");
    const core::JsonValue* sha256 = value->find("sha256");
    return version != nullptr && sha256 != nullptr && version->is_string() && sha256->is_string() &&
           version->as_string() == entry.version && sha256->as_string() == entry.sha256;
}

}  // namespace brellwyn::bootstrap
