// The only file of the installer that includes libzip.
#include "bootstrap/unpack.h"

#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "os/file.h"
#include "os/unique_handle.h"

namespace brellwyn::bootstrap {
namespace fs = std::filesystem;
namespace {

PackFetchError zip_error(std::string_view text) {
    return PackFetchError{PackFetchError::Kind::Zip, std::string(text)};
}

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
        case ZIP_ER_OPNOTSUPP:
            return "unsupported Zip archive: " + text;
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_OPEN:
        case ZIP_ER_TELL:
        case ZIP_ER_MEMORY:
            return "i/o error: " + text;
        default:
            return "invalid Zip archive: " + text;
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

// What the archive reader does not tell: where each entry's local header starts and whether its
// stored name holds a NUL byte (the reader turns those into blanks). Read from the central
// directory by index; none when the directory does not read plainly, and then these two checks
// are left to the reader.
struct CentralEntry {
    std::uint64_t local_header_offset = 0;
    bool name_has_nul = false;
};

std::uint64_t read_le(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

bool pread_exact(os::NativeHandle fd, unsigned char* out, std::size_t size, std::uint64_t offset) {
    return os::read_exact_at(fd, out, size, offset).has_value();
}

std::optional<std::vector<CentralEntry>> scan_central_directory(os::NativeHandle fd) {
    const auto info = os::file_info(fd);
    if (!info || info->size < 22) {
        return std::nullopt;
    }
    const std::uint64_t file_size = info->size;
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65'535);
    std::vector<unsigned char> tail(tail_size);
    if (!pread_exact(fd, tail.data(), tail.size(), file_size - tail_size)) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> eocd;
    for (std::uint64_t i = tail_size - 22 + 1; i-- > 0;) {
        const unsigned char* p = tail.data() + i;
        if (p[0] == 'P' && p[1] == 'K' && p[2] == 5 && p[3] == 6 &&
            i + 22 + read_le(p + 20, 2) == tail_size) {
            eocd = i;
            break;
        }
    }
    if (!eocd) {
        return std::nullopt;
    }
    const unsigned char* e = tail.data() + *eocd;
    std::uint64_t count = read_le(e + 10, 2);
    std::uint64_t cd_size = read_le(e + 12, 4);
    std::uint64_t cd_offset = read_le(e + 16, 4);
    if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
        const std::uint64_t eocd_at = file_size - tail_size + *eocd;
        unsigned char locator[20];
        unsigned char record[56];
        if (eocd_at < 20 || !pread_exact(fd, locator, sizeof locator, eocd_at - 20) ||
            read_le(locator, 4) != 0x07064b50 ||
            !pread_exact(fd, record, sizeof record, read_le(locator + 8, 8)) ||
            read_le(record, 4) != 0x06064b50) {
            return std::nullopt;
        }
        count = read_le(record + 32, 8);
        cd_size = read_le(record + 40, 8);
        cd_offset = read_le(record + 48, 8);
    }
    if (cd_offset > file_size || cd_size > file_size - cd_offset || count > cd_size / 46) {
        return std::nullopt;
    }
    std::vector<unsigned char> cd(cd_size);
    if (!pread_exact(fd, cd.data(), cd.size(), cd_offset)) {
        return std::nullopt;
    }
    std::vector<CentralEntry> entries;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 46 > cd.size() || read_le(cd.data() + at, 4) != 0x02014b50) {
            return std::nullopt;
        }
        const unsigned char* h = cd.data() + at;
        const std::uint64_t name_length = read_le(h + 28, 2);
        const std::uint64_t extra_length = read_le(h + 30, 2);
        const std::uint64_t comment_length = read_le(h + 32, 2);
        if (at + 46 + name_length + extra_length + comment_length > cd.size()) {
            return std::nullopt;
        }
        CentralEntry entry;
        const unsigned char* name = h + 46;
        entry.name_has_nul = std::find(name, name + name_length, 0) != name + name_length;
        entry.local_header_offset = read_le(h + 42, 4);
        if (entry.local_header_offset == 0xFFFFFFFF) {
            // The ZIP64 extra field holds the sizes first, each only when its central value is saturated.
            const unsigned char* extra = name + name_length;
            std::uint64_t x = 0;
            bool found = false;
            while (x + 4 <= extra_length) {
                const std::uint64_t id = read_le(extra + x, 2);
                const std::uint64_t size = read_le(extra + x + 2, 2);
                if (x + 4 + size > extra_length) {
                    break;
                }
                if (id == 1) {
                    std::uint64_t skip = (read_le(h + 24, 4) == 0xFFFFFFFF ? 8 : 0) +
                                         (read_le(h + 20, 4) == 0xFFFFFFFF ? 8 : 0);
                    if (skip + 8 <= size) {
                        entry.local_header_offset = read_le(extra + x + 4 + skip, 8);
                        found = true;
                    }
                    break;
                }
                x += 4 + size;
            }
            if (!found) {
                return std::nullopt;
            }
        }
        entries.push_back(entry);
        at += 46 + name_length + extra_length + comment_length;
    }
    return entries;
}

bool local_header_is_sound(os::NativeHandle fd, std::uint64_t offset) {
    unsigned char signature[4];
    return pread_exact(fd, signature, sizeof signature, offset) && read_le(signature, 4) == 0x04034b50;
}

// A directory at `path` goes with everything below it; anything else standing there is an error.
std::expected<void, PackFetchError> remove_directory_tree(const fs::path& path) {
    std::error_code code;
    const auto status = fs::symlink_status(path, code);
    if (code || status.type() == fs::file_type::not_found) {
        return {};
    }
    if (status.type() != fs::file_type::directory) {
        return std::unexpected(io_error(std::make_error_code(std::errc::not_a_directory)));
    }
    fs::remove_all(path, code);
    if (code) {
        return std::unexpected(io_error(code));
    }
    return {};
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Execute bits of a regular file made on Unix; never setuid, setgid or sticky.
os::FileMode execute_bits(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0 ||
        opsys != ZIP_OPSYS_UNIX) {
        return 0;
    }
    // The archive keeps a Unix entry's st_mode in the upper half, file type bits included.
    constexpr zip_uint32_t k_type_bits = 0170000;
    constexpr zip_uint32_t k_regular_file = 0100000;
    const zip_uint32_t mode = attributes >> 16;
    if ((mode & k_type_bits) != k_regular_file) {
        return 0;
    }
    return mode & 0111;
}

PackFetchError read_error(int zip_code) {
    zip_error_t error;
    zip_error_init_with_code(&error, zip_code);
    std::string text = describe_read_error(&error);
    zip_error_fini(&error);
    return PackFetchError{PackFetchError::Kind::Io, std::move(text)};
}

// One entry's data as it reads out. Stored entries come through the archive reader, which checks
// their CRC-32. Deflated ones are read raw and inflated here with ISA-L, several times faster than
// the reader's zlib, and checked against the directory's CRC-32 and size at their end, as the
// reader checks them.
class EntryReader {
public:
    // `inflater` is the unpack's one decoder state, reset for each deflated entry.
    EntryReader(zip_file_t* file, const zip_stat_t& stat, inflate_state* inflater)
        : m_file(file), m_inflater(inflater), m_stat(stat) {
        if (m_inflater != nullptr) {
            isal_inflate_reset(m_inflater);
            m_inflater->crc_flag = ISAL_GZIP_NO_HDR;  // the zip format's CRC-32 of the output
        }
    }

    // Fills up to `size` bytes of `out`; 0 at the end of the entry.
    std::expected<std::size_t, PackFetchError> read(char* out, std::size_t size) {
        if (m_inflater == nullptr) {
            const zip_int64_t got = zip_fread(m_file, out, size);
            if (got < 0) {
                return std::unexpected(PackFetchError{PackFetchError::Kind::Io,
                                                      describe_read_error(zip_file_get_error(m_file))});
            }
            return static_cast<std::size_t>(got);
        }
        if (m_finished) {
            // Checked on the read after the last bytes, so those are written first.
            if ((m_stat.valid & ZIP_STAT_CRC) != 0 && m_inflater->crc != m_stat.crc) {
                return std::unexpected(read_error(ZIP_ER_CRC));
            }
            if ((m_stat.valid & ZIP_STAT_SIZE) != 0 && m_produced != m_stat.size) {
                return std::unexpected(read_error(ZIP_ER_INCONS));
            }
            return 0;
        }
        m_inflater->next_out = reinterpret_cast<std::uint8_t*>(out);
        m_inflater->avail_out = static_cast<std::uint32_t>(size);
        while (m_inflater->avail_out > 0) {
            if (m_inflater->avail_in == 0 && !m_input_done) {
                const zip_int64_t got = zip_fread(m_file, m_input.data(), m_input.size());
                if (got < 0) {
                    return std::unexpected(PackFetchError{PackFetchError::Kind::Io,
                                                          describe_read_error(zip_file_get_error(m_file))});
                }
                m_input_done = got == 0;
                m_inflater->next_in = m_input.data();
                m_inflater->avail_in = static_cast<std::uint32_t>(got);
            }
            const std::uint32_t room = m_inflater->avail_out;
            if (isal_inflate(m_inflater) < 0) {
                return std::unexpected(read_error(ZIP_ER_COMPRESSED_DATA));
            }
            if (m_inflater->block_state == ISAL_BLOCK_FINISH) {
                m_finished = true;
                break;
            }
            // The compressed data ended before the stream did.
            if (m_input_done && m_inflater->avail_in == 0 && m_inflater->avail_out == room) {
                return std::unexpected(read_error(ZIP_ER_EOF));
            }
        }
        const std::size_t produced = size - m_inflater->avail_out;
        m_produced += produced;
        if (produced == 0 && m_finished) {
            return read(out, size);
        }
        return produced;
    }

private:
    zip_file_t* m_file;
    inflate_state* m_inflater;
    zip_stat_t m_stat;
    std::array<std::uint8_t, 8192> m_input{};
    bool m_input_done = false;
    bool m_finished = false;
    std::uint64_t m_produced = 0;
};

std::expected<void, PackFetchError> extract_file(EntryReader& entry, const fs::path& destination,
                                                 os::FileMode mode) {
    std::error_code code;
    fs::create_directories(destination.parent_path(), code);
    if (code) {
        return std::unexpected(io_error(code));
    }
    auto opened = os::create_for_writing(destination, mode, os::Follow::NoLinks);
    if (!opened) {
        return std::unexpected(io_error(opened.error()));
    }
    os::UniqueHandle owned = std::move(*opened);
    const os::NativeHandle fd = owned.get();
    // A file of the same name written earlier keeps its old mode when it is emptied; set it again.
    // A refusal leaves the mode the file had, as the open alone would have.
    if (const auto info = os::file_info(fd); info && info->mode != mode) {
        (void)os::set_file_mode(fd, mode);
    }
    std::array<char, 8192> buffer{};
    for (;;) {
        const auto got = entry.read(buffer.data(), buffer.size());
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            break;
        }
        if (const auto done = os::write_all(fd, std::string_view(buffer.data(), *got)); !done) {
            return std::unexpected(io_error(done.error()));
        }
    }
    if (const auto done = owned.close_checked(); !done) {
        return std::unexpected(io_error(done.error()));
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
    // A failed unpack takes its staging folder with it: a pack that filled the disk would
    // otherwise keep it full until the next start fills it again. Declared before the archive, so
    // the archive is closed first.
    struct StagingCleanup {
        const fs::path& path;
        bool armed = true;
        ~StagingCleanup() {
            if (armed) {
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        }
    } cleanup{staging};
    std::error_code code;
    fs::create_directories(staging, code);
    if (code) {
        return std::unexpected(io_error(code));
    }

    auto reader_fd = os::open_for_reading(archive_path);
    if (!reader_fd) {
        return std::unexpected(io_error(reader_fd.error()));
    }
    // The reader takes the descriptor over once it opens (and closes it then); the
    // central-directory checks read through a descriptor of their own.
    const os::UniqueHandle check = os::open_for_reading(archive_path).value_or(os::UniqueHandle());
    const auto central = check.valid() ? scan_central_directory(check.get()) : std::nullopt;
    int open_error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive;
    // Owned by the reader from here on when it opens.
    if (!os::hand_to_c_runtime(std::move(*reader_fd), [&](int descriptor) {
            archive.reset(zip_fdopen(descriptor, ZIP_RDONLY, &open_error));
            return archive != nullptr;
        })) {
        zip_error_t error;
        zip_error_init_with_code(&error, open_error);
        std::string text = describe_zip_error(&error);
        zip_error_fini(&error);
        return std::unexpected(zip_error(text));
    }

    const os::CreatedFileModes created_modes;
    // The decoder state is large (its window among it); one serves every entry.
    const auto inflater = std::make_unique<inflate_state>();
    isal_inflate_init(inflater.get());
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    const bool central_known = central && central->size() == static_cast<std::size_t>(count);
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
        const bool deflated = (stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method == ZIP_CM_DEFLATE;
        std::unique_ptr<zip_file_t, EntryCloser> entry(
            zip_fopen_index(archive.get(), index, deflated ? ZIP_FL_COMPRESSED : 0));
        if (!entry) {
            return std::unexpected(zip_error(describe_zip_error(zip_get_error(archive.get()))));
        }
        if (central_known && !local_header_is_sound(check.get(), (*central)[index].local_header_offset)) {
            return std::unexpected(zip_error("invalid Zip archive: Invalid local file header"));
        }
        const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_STRICT);
        if (raw_name == nullptr) {
            return std::unexpected(zip_error(describe_zip_error(zip_get_error(archive.get()))));
        }
        const std::string_view name(raw_name);
        const auto relative =
            central_known && (*central)[index].name_has_nul ? std::nullopt : entry_safe_path(name);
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
        const os::FileMode mode = created_modes.of(0666 | execute_bits(archive.get(), index));
        EntryReader reader(entry.get(), stat, deflated ? inflater.get() : nullptr);
        if (auto extracted = extract_file(reader, destination, mode); !extracted) {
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
    cleanup.armed = false;
    return {};
}

std::expected<void, std::string> write_pack_marker(const fs::path& target, std::string_view version,
                                                   std::string_view sha256) {
    core::JsonObject marker;
    marker.emplace("version", core::JsonValue(version));
    marker.emplace("sha256", core::JsonValue(sha256));
    const std::string text = core::write_json(core::JsonValue(std::move(marker)));
    if (const auto done = os::replace_file(target / k_pack_marker_name, text); !done) {
        return std::unexpected(done.error().text());
    }
    return {};
}

bool installed_pack_matches(const fs::path& target, const PackEntry& entry) {
    const auto text = os::read_whole_file(target / k_pack_marker_name);
    if (!text || !core::is_valid_utf8(*text)) {
        return false;
    }
    auto value = core::parse_json(*text);
    if (!value || !value->is_object()) {
        return false;
    }
    const core::JsonValue* version = value->find("version");
    const core::JsonValue* sha256 = value->find("sha256");
    return version != nullptr && sha256 != nullptr && version->is_string() && sha256->is_string() &&
           version->as_string() == entry.version && sha256->as_string() == entry.sha256;
}

}  // namespace brellwyn::bootstrap
