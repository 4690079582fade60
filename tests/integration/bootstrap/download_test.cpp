// One download try against the local test server: resume, servers that ignore Range or refuse it,
// cut and stalled transfers, digests, and resume records that do not fit.
#include "bootstrap/download.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <thread>

#include "fixtures.h"
#include "support/test_http_server.h"

namespace brellwyn::bootstrap {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string pack_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        m_pack = pack_bytes(300'000);
        m_sha = sha256_hex(m_pack);
        m_server.serve("/pack.zip", m_pack);
        m_url = m_server.url("/pack.zip");
        m_part = m_dir.path() / "runtime" / ".dl" / "sidecar-core" / "sidecar-core.part";
        m_meta = part_meta_path(m_part);
        m_client = make_client(30s);
    }
    static std::shared_ptr<core::HttpClient> make_client(std::chrono::milliseconds timeout) {
        core::HttpClientOptions options;
        options.request_timeout = timeout;
        options.proxy = core::ProxyUse::Never;
        return core::HttpClient::create(options).value();
    }
    std::expected<void, PackFetchError> download(std::string_view sha = {}) {
        return download_pack(*m_client, m_url, m_part, sha.empty() ? std::string_view(m_sha) : sha, m_state);
    }
    // Leaves the first `bytes` of the pack with a matching record, as an interrupted try would.
    void leave_partial(std::size_t bytes, const std::string& url = {}, const std::string& sha = {}) {
        write_file(m_part, m_pack.substr(0, bytes));
        ASSERT_TRUE(
            write_part_meta(m_meta, PartMeta{url.empty() ? m_url : url, sha.empty() ? m_sha : sha, bytes}));
    }
    std::optional<std::string> last_range() {
        const auto requests = m_server.requests();
        return requests.empty() ? std::nullopt : requests.back().header("Range");
    }
    // Progress updates run as their own tasks; wait until the latest one has landed (a loaded
    // machine may take seconds to run them).
    BootstrapState settled_state(std::uint64_t downloaded) {
        (void)brellwyn::test::wait_until(
            [&] {
                return m_state->read([](const BootstrapState& s) { return s.bytes_downloaded; }) ==
                       downloaded;
            },
            60s);
        return m_state->read([](const BootstrapState& state) { return state; });
    }

    TempDir m_dir;
    brellwyn::test::TestHttpServer m_server;
    std::string m_pack;
    std::string m_sha;
    std::string m_url;
    fs::path m_part;
    fs::path m_meta;
    std::shared_ptr<core::HttpClient> m_client;
    SharedBootstrapState m_state = make_shared_bootstrap_state();
};

TEST_F(Download, FreshDownloadWritesTheWholePackAndDropsTheRecord) {
    ASSERT_TRUE(download());
    EXPECT_FALSE(last_range());
    EXPECT_EQ(read_file(m_part), m_pack);
    EXPECT_FALSE(fs::exists(m_meta));
    const auto state = settled_state(m_pack.size());
    EXPECT_EQ(state.bytes_downloaded, m_pack.size());
    EXPECT_EQ(state.bytes_total, m_pack.size());
    EXPECT_EQ(state.phase, BootstrapPhase::Idle);  // the try writes nothing but progress
}

TEST_F(Download, ResumesFromTheRecordedByte) {
    leave_partial(100'000);
    ASSERT_TRUE(download());
    EXPECT_EQ(last_range(), "bytes=100000-");
    EXPECT_EQ(read_file(m_part), m_pack);
    EXPECT_EQ(settled_state(m_pack.size()).bytes_total, m_pack.size());  // declared length plus the offset
}

TEST_F(Download, StartsOverWhenTheRecordDoesNotFit) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"record for another url", [&] { leave_partial(100'000, m_url + "?old"); }},
        {"record for another digest", [&] { leave_partial(100'000, {}, std::string(64, '0')); }},
        {"record claims more than the file",
         [&] {
             leave_partial(100'000);
             ASSERT_TRUE(write_part_meta(m_meta, PartMeta{m_url, m_sha, 100'001}));
         }},
        {"record claims less than the file",
         [&] {
             leave_partial(100'000);
             ASSERT_TRUE(write_part_meta(m_meta, PartMeta{m_url, m_sha, 99'999}));
         }},
        {"record without a part file",
         [&] {
             leave_partial(100'000);
             fs::remove(m_part);
         }},
        {"damaged record",
         [&] {
             leave_partial(100'000);
             write_file(m_meta, "{\"url\":");
         }},
        // The server ignores Range and sends the whole pack with 200: the file is recreated.
        {"server ignores Range",
         [&] {
             leave_partial(100'000);
             m_server.set_behavior("/pack.zip", {.ignore_range = true});
         }},
    };
    for (const auto& c : cases) {
        m_server.clear_behavior("/pack.zip");
        m_server.clear_requests();
        c.arrange();
        auto result = download();
        ASSERT_TRUE(result) << c.name << ": " << result.error().display();
        EXPECT_EQ(read_file(m_part), m_pack) << c.name;
        EXPECT_FALSE(fs::exists(m_meta)) << c.name;
        if (c.name != "server ignores Range") {
            EXPECT_FALSE(last_range()) << c.name;
        }
        fs::remove(m_part);
    }
}

TEST_F(Download, RefusedRangeAtTheRecordedEndChecksThePartFile) {
    // The whole pack on disk with a record that claims it: asked from its end, the server answers
    // 416, and the part file's digest decides.
    leave_partial(m_pack.size());
    ASSERT_TRUE(download());
    EXPECT_EQ(m_server.request_count(), 1u);
    EXPECT_EQ(last_range(), "bytes=300000-");
    EXPECT_EQ(read_file(m_part), m_pack);
    EXPECT_FALSE(fs::exists(m_meta));
    EXPECT_EQ(settled_state(m_pack.size()).bytes_total, m_pack.size());

    // As many bytes, but not the pack's: both files go and the same try starts from byte 0.
    m_server.clear_requests();
    std::string damaged = m_pack;
    damaged[150'000] = static_cast<char>(damaged[150'000] ^ 1);
    write_file(m_part, damaged);
    ASSERT_TRUE(write_part_meta(m_meta, PartMeta{m_url, m_sha, m_pack.size()}));
    ASSERT_TRUE(download());
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=300000-");
    EXPECT_FALSE(requests[1].header("Range"));
    EXPECT_EQ(read_file(m_part), m_pack);
    EXPECT_FALSE(fs::exists(m_meta));
}

// The whole pack under a Content-Length one byte too long: the transfer never completes after the
// last byte, and the next request for the rest is refused.
class ClaimsOneByteMore : public Download {
protected:
    void SetUp() override {
        Download::SetUp();
        m_server.handle("/pack.zip", [this](const brellwyn::test::RecordedRequest& request) {
            if (request.header("Range")) {
                return brellwyn::test::TestResponse{
                    416, "", {{"Content-Range", fmt::format("bytes */{}", m_pack.size())}}};
            }
            return brellwyn::test::TestResponse{
                200, m_pack, {{"Content-Length", std::to_string(m_pack.size() + 1)}}};
        });
    }
};

TEST_F(ClaimsOneByteMore, CutAfterTheLastByteIsFinishedByTheNextTry) {
    m_server.set_behavior("/pack.zip", {.drop_after_bytes = m_pack.size()});
    auto cut = download();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().display(), "http: error decoding response body");
    const auto meta = read_part_meta(m_meta);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->bytes_written, m_pack.size());

    ASSERT_TRUE(download());
    EXPECT_EQ(last_range(), "bytes=300000-");
    EXPECT_EQ(read_file(m_part), m_pack);
    EXPECT_FALSE(fs::exists(m_meta));
}

TEST_F(ClaimsOneByteMore, KilledBeforeTheDigestCheckIsFinishedByTheNextTry) {
    // The connection stays open after the last byte: the try waits for one more that never comes,
    // with the whole pack written and recorded, and is killed there.
    BackgroundProcess try_process({BRELLWYN_DOWNLOAD_TRY_BIN, m_url, m_part.string(), m_sha});
    ASSERT_TRUE(try_process.started());
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        const auto meta = read_part_meta(m_meta);
        if (meta && meta->bytes_written == m_pack.size()) {
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the try never recorded the whole pack";
        std::this_thread::sleep_for(5ms);
    }
    const int status = try_process.signal_and_reap(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_file(m_part), m_pack);

    ASSERT_TRUE(download());
    EXPECT_EQ(last_range(), "bytes=300000-");
    EXPECT_FALSE(fs::exists(m_meta));
}

TEST_F(Download, RefusedRepliesLeaveTheFilesAlone) {
    leave_partial(1000);
    m_url = m_server.url("/absent.zip");
    ASSERT_TRUE(write_part_meta(m_meta, PartMeta{m_url, m_sha, 1000}));
    auto missing = download();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "http: HTTP status client error (404 Not Found) for url (" + m_url + ")");
    EXPECT_EQ(read_file(m_part), m_pack.substr(0, 1000));
    const auto meta = read_part_meta(m_meta);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->bytes_written, 1000u);

    m_server.respond("/boom.zip", {.status = 503, .body = "busy"});
    m_url = m_server.url("/boom.zip");
    auto busy = download();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().display(),
              "http: HTTP status server error (503 Service Unavailable) for url (" + m_url + ")");

    const RefusingPort refusing;
    m_url = refusing.base_url() + "/pack.zip";
    auto unreachable = download();
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, PackFetchError::Kind::Http);
}

TEST_F(Download, CutTransferIsResumedByTheNextTry) {
    m_server.set_behavior("/pack.zip", {.drop_after_bytes = 120'000});
    auto cut = download();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, PackFetchError::Kind::Http);
    const auto meta = read_part_meta(m_meta);
    ASSERT_TRUE(meta);
    EXPECT_GT(meta->bytes_written, 0u);
    EXPECT_LE(meta->bytes_written, 120'000u);
    EXPECT_EQ(fs::file_size(m_part), meta->bytes_written);  // the record never claims more than the file

    m_server.clear_behavior("/pack.zip");
    ASSERT_TRUE(download());
    EXPECT_EQ(last_range(), fmt::format("bytes={}-", meta->bytes_written));
    EXPECT_EQ(read_file(m_part), m_pack);
}

TEST_F(Download, StallPastTheDeadlineFailsAndResumes) {
    m_client = make_client(700ms);
    m_server.set_behavior("/pack.zip", {.stall_after_bytes = 150'000, .stall_for = 5s});
    auto stalled = download();
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().display(), "http: operation timed out");
    const auto meta = read_part_meta(m_meta);
    ASSERT_TRUE(meta);
    EXPECT_EQ(fs::file_size(m_part), meta->bytes_written);

    m_server.clear_behavior("/pack.zip");
    ASSERT_TRUE(download());
    EXPECT_EQ(read_file(m_part), m_pack);
}

TEST_F(Download, DigestMismatchRemovesBothFiles) {
    std::string upper = m_sha;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const std::string& expected : {upper, std::string(64, 'f')}) {
        auto mismatch = download(expected);
        ASSERT_FALSE(mismatch);
        EXPECT_EQ(mismatch.error().kind, PackFetchError::Kind::HashMismatch);
        EXPECT_EQ(mismatch.error().display(), "hash mismatch: expected " + expected + ", got " + m_sha);
        EXPECT_FALSE(fs::exists(m_part));
        EXPECT_FALSE(fs::exists(m_meta));
    }
}

TEST_F(Download, NoDeclaredLengthLeavesTheTotalUnknown) {
    m_server.set_behavior("/pack.zip", {.omit_content_length = true});
    ASSERT_TRUE(download());
    const auto state = settled_state(m_pack.size());
    EXPECT_EQ(state.bytes_downloaded, m_pack.size());
    EXPECT_EQ(state.bytes_total, std::nullopt);
}

TEST_F(Download, FileFailuresAreIoNotHttp) {
    // The part file's folder cannot be made: a plain file stands where it would go.
    write_file(m_dir.path() / "blocked", "file");
    m_part = m_dir.path() / "blocked" / "sidecar-core.part";
    m_meta = part_meta_path(m_part);
    auto blocked = download();
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, PackFetchError::Kind::Io);

    // The resume record cannot be written (a folder stands at its path): Io from inside the body.
    m_part = m_dir.path() / "ok" / "sidecar-core.part";
    m_meta = part_meta_path(m_part);
    fs::create_directories(m_meta);
    auto record = download();
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().display(), "io: Is a directory");
}

}  // namespace
}  // namespace brellwyn::bootstrap
