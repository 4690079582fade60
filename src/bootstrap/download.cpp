#include "bootstrap/download.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "bootstrap/sha256.h"
#include "core/text.h"
#include "os/file.h"
#include "os/unique_handle.h"

namespace brellwyn::bootstrap {
namespace fs = std::filesystem;
namespace {

using os::UniqueHandle;

// Folds the per-chunk progress into one latest-value slot drained by at most one writer task at a
// time, so updates land in order and the download never waits for the lock.
// Thread ownership: the download's thread publishes; the writer task runs on the runtime and owns
// nothing but its reference to the slot.
class ProgressPublisher {
public:
    ProgressPublisher(SharedBootstrapState state, core::AsyncRuntime* runtime)
        : m_slot(std::make_shared<Slot>()), m_runtime(runtime) {
        m_slot->state = std::move(state);
    }

    void publish(std::optional<std::uint64_t> total, std::uint64_t downloaded) {
        {
            std::lock_guard lock(m_slot->mutex);
            m_slot->latest = Progress{total, downloaded};
            if (m_slot->writer_running) {
                return;
            }
            m_slot->writer_running = true;
        }
        auto task = [slot = m_slot] {
            for (;;) {
                Progress progress;
                {
                    std::lock_guard lock(slot->mutex);
                    if (!slot->latest) {
                        slot->writer_running = false;
                        return;
                    }
                    progress = *std::exchange(slot->latest, std::nullopt);
                }
                update_download_progress(slot->state, progress.total, progress.downloaded);
            }
        };
        if (m_runtime != nullptr) {
            m_runtime->spawn_task(std::move(task));
        } else {
            core::spawn_task(std::move(task));
        }
    }

private:
    struct Progress {
        std::optional<std::uint64_t> total;
        std::uint64_t downloaded = 0;
    };
    struct Slot {
        std::mutex mutex;
        std::optional<Progress> latest;
        bool writer_running = false;
        SharedBootstrapState state;
    };
    std::shared_ptr<Slot> m_slot;
    core::AsyncRuntime* m_runtime;
};

// The resume record of one try, kept open: each update writes the whole record at the start of the
// file. Within a try the url and digest stay and the count only grows, so every record is at least
// as long as the one before and the file holds exactly the latest; it is emptied only when opened.
// Rewriting in place spares a truncation per chunk, which on some file systems also starts a
// write-back of the file at each close.
class PartMetaWriter {
public:
    explicit PartMetaWriter(fs::path path) : m_path(std::move(path)) {}
    PartMetaWriter(const PartMetaWriter&) = delete;
    PartMetaWriter& operator=(const PartMetaWriter&) = delete;

    std::expected<void, PackFetchError> write(const PartMeta& meta) {
        const std::string text = core::write_record(meta);
        if (!m_fd.valid()) {
            auto opened = os::create_for_writing(m_path, 0666);
            if (!opened) {
                return std::unexpected(io_error(opened.error()));
            }
            m_fd = std::move(*opened);
        }
        if (const auto done = os::write_all_at(m_fd.get(), text, 0); !done) {
            return std::unexpected(io_error(done.error()));
        }
        if (text.size() < m_size) {
            if (const auto done = os::set_file_size(m_fd.get(), text.size()); !done) {
                return std::unexpected(io_error(done.error()));
            }
        }
        m_size = text.size();
        return {};
    }

private:
    fs::path m_path;
    UniqueHandle m_fd;
    std::size_t m_size = 0;
};

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

fs::path part_meta_path(const fs::path& part_file) {
    fs::path meta = part_file;
    meta.replace_extension("part.meta");
    return meta;
}

std::optional<PartMeta> read_part_meta(const fs::path& path) {
    const auto text = os::read_whole_file(path);
    if (!text || !core::is_valid_utf8(*text)) {
        return std::nullopt;
    }
    auto meta = core::read_record<PartMeta>(*text);
    if (!meta) {
        return std::nullopt;
    }
    return std::move(*meta);
}

std::expected<void, PackFetchError> write_part_meta(const fs::path& path, const PartMeta& meta) {
    // The record is serialised in memory before the file is touched; our writer has no failure of
    // its own, so the Meta variant stays for a writer that could refuse a value.
    const std::string text = core::write_record(meta);
    if (const auto done = os::replace_file(path, text); !done) {
        return std::unexpected(io_error(done.error()));
    }
    return {};
}

std::string refused_status_text(int status, std::string_view url) {
    const char* what = status < 500 ? "client error" : "server error";
    return fmt::format("HTTP status {} ({}) for url ({})", what, core::status_text(status), url);
}

std::expected<void, PackFetchError> download_pack(core::HttpClient& client, std::string_view url,
                                                  const fs::path& part_file, std::string_view sha256,
                                                  const SharedBootstrapState& state,
                                                  core::AsyncRuntime* runtime) {
    const fs::path meta_path = part_meta_path(part_file);

    std::uint64_t offset = 0;
    if (auto meta = read_part_meta(meta_path); meta && meta->url == url && meta->sha256_expected == sha256) {
        offset = meta->bytes_written;
    }
    if (offset > 0) {
        std::error_code size_error;
        const auto size = fs::file_size(part_file, size_error);
        if ((size_error ? 0 : size) != offset) {
            remove_quietly(part_file);
            remove_quietly(meta_path);
            offset = 0;
        }
    }

    ProgressPublisher progress(state, runtime);
    std::optional<core::HttpResponse> response;
    for (;;) {
        core::HttpRequest request;
        request.method = core::HttpMethod::Get;
        request.url = std::string(url);
        if (offset > 0) {
            request.headers.emplace_back("Range", fmt::format("bytes={}-", offset));
        }
        auto sent = client.send(std::move(request));
        if (!sent) {
            return std::unexpected(PackFetchError{PackFetchError::Kind::Http, sent.error().text});
        }
        if (offset == 0 || sent->status() != 416) {
            response = std::move(*sent);
            break;
        }
        // Nothing lies past the recorded end: a try cut after the last byte, or stopped before its
        // digest check, leaves a record that claims the whole pack. The part file decides.
        auto digest = sha256_file(part_file);
        if (!digest) {
            return std::unexpected(std::move(digest.error()));
        }
        if (*digest == sha256) {
            progress.publish(offset, offset);
            remove_quietly(meta_path);
            return {};
        }
        remove_quietly(part_file);
        remove_quietly(meta_path);
        offset = 0;
    }
    const int status = response->status();
    if (status >= 400 && status <= 599) {
        return std::unexpected(
            PackFetchError{PackFetchError::Kind::Http, refused_status_text(status, response->final_url())});
    }
    const bool partial = status == 206;
    std::optional<std::uint64_t> bytes_total = response->content_length();
    if (bytes_total && partial) {
        *bytes_total += offset;
    }

    UniqueHandle fd;
    if (partial && offset > 0) {
        auto opened = os::open_existing_for_writing(part_file);
        if (!opened) {
            return std::unexpected(io_error(opened.error()));
        }
        fd = std::move(*opened);
    } else {
        std::error_code dir_error;
        fs::create_directories(part_file.parent_path(), dir_error);
        if (dir_error) {
            return std::unexpected(io_error(dir_error));
        }
        remove_quietly(part_file);
        auto opened = os::create_for_writing(part_file, 0666);
        if (!opened) {
            return std::unexpected(io_error(opened.error()));
        }
        fd = std::move(*opened);
    }

    // Also where the next chunk goes in the part file: a resumed try writes on after the bytes kept.
    std::uint64_t downloaded = partial ? offset : 0;
    PartMeta meta{std::string(url), std::string(sha256), 0};
    PartMetaWriter meta_writer(meta_path);
    std::optional<PackFetchError> file_failure;

    auto body = response->read_chunks([&](std::string_view chunk) -> std::expected<void, std::string> {
        if (const auto done = os::write_all_at(fd.get(), chunk, downloaded); !done) {
            file_failure = io_error(done.error());
            return std::unexpected(std::string("part file"));
        }
        downloaded += chunk.size();
        progress.publish(bytes_total, downloaded);
        meta.bytes_written = downloaded;
        if (auto written = meta_writer.write(meta); !written) {
            file_failure = std::move(written.error());
            return std::unexpected(std::string("resume record"));
        }
        return {};
    });
    if (!body) {
        if (body.error().kind == core::HttpResponse::ChunkError::Kind::Caller && file_failure) {
            return std::unexpected(std::move(*file_failure));
        }
        return std::unexpected(PackFetchError{PackFetchError::Kind::Http, body.error().http.text});
    }

    // The bytes are with the kernel once each write has returned; close reports a delayed failure.
    if (const auto done = fd.close_checked(); !done) {
        return std::unexpected(io_error(done.error()));
    }

    auto digest = sha256_file(part_file);
    if (!digest) {
        return std::unexpected(std::move(digest.error()));
    }
    if (*digest == sha256) {
        remove_quietly(meta_path);
        return {};
    }
    remove_quietly(part_file);
    remove_quietly(meta_path);
    return std::unexpected(
        PackFetchError{PackFetchError::Kind::HashMismatch, {}, std::string(sha256), std::move(*digest)});
}

}  // namespace brellwyn::bootstrap
