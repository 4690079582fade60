// The whole bootstrap run against a local release server with a manifest signed by the real
// minisign tool, a pack made with Python's zipfile, and a manual clock for the back-off.
#include "bootstrap/run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "bootstrap/download.h"
#include "bootstrap/unpack.h"
#include "fixtures.h"
#include "support/test_http_server.h"

namespace brellwyn::bootstrap {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Phase = BootstrapPhase;

// argv[1] is the zip to write, and each further argument becomes an empty entry, a folder if its
// name ends in "/". A zip keeps the Unix mode in the upper 16 bits of external_attr, and
// create_system 3 marks it as Unix, so 0o100755 reads as a regular file with mode 0755.
// lib/data.txt is stored uncompressed, so the pack is longer than 5000 bytes whatever deflate
// makes of the kernel. The download tests that cut the body part-way rely on that.
constexpr std::string_view k_make_pack = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    info = zipfile.ZipInfo("brellwyn-sidecar")
    info.create_system = 3
    info.external_attr = 0o100755 << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, "#!/bin/sh\necho kernel\n" * 2000)
    z.writestr("lib/data.txt", "x" * 5000)
    for extra in sys.argv[2:]:
        z.writestr(extra, "")
)";

// The defaults describe a manifest the run accepts, so a test names just the field it wants to
// change. An empty sha256 or url is filled in by publish(), while an empty unpack_dir goes into
// the manifest as it is.
struct PackFields {
    std::string version = "1.4.2";
    std::string sha256;  // the pack's digest when empty
    std::string url;     // the served pack when empty
    std::string unpack_dir = "runtime/brellwyn-core";
    std::string shell_version = "0.7.3";
    std::string pack_key = "sidecar-core";
};

// Each test gets its own folder, server, clock and state record; the signing keys are shared by
// the suite. The option callbacks point back into the fixture, so a run started in the background
// has to end before its test returns.
class Run : public ::testing::Test {
protected:
    // The keys are made once because the tests only read them. Their folder comes first, since the
    // key files are written into it.
    static void SetUpTestSuite() {
        s_keys = new TempDir();
        s_key = new MinisignKey(make_minisign_key(s_keys->path(), "release"));
        s_other_key = new MinisignKey(make_minisign_key(s_keys->path(), "other"));
    }
    // The pointers go back to null so that a repeated run of the suite in the same process starts
    // from the same state as the first.
    static void TearDownTestSuite() {
        delete s_key;
        delete s_other_key;
        delete s_keys;
        s_key = s_other_key = nullptr;
        s_keys = nullptr;
    }

    void SetUp() override {
        m_data = m_dir.path() / "data";
        // This is where the default unpack_dir of PackFields ends up, and it has to change
        // together with that default.
        m_target = m_data / "runtime" / "brellwyn-core";
        // The pack comes before the manifest, because publish() writes the digest and size that
        // set_pack() measured.
        set_pack();
        publish({});
    }

    // Builds the pack (with extra empty entries, such as a folder) and serves it.
    void set_pack(std::vector<std::string> extra_entries = {}) {
        // The served path stays the same however the pack is built. A test that calls set_pack()
        // again must also call publish(), or the manifest still carries the digest and size of the
        // earlier pack.
        const fs::path zip = m_dir.path() / "pack.zip";
        std::vector<std::string> args{zip.string()};
        args.insert(args.end(), extra_entries.begin(), extra_entries.end());
        const auto made = run_python(k_make_pack, args);
        ASSERT_EQ(made.exit_code, 0) << made.output;
        m_pack = read_file(zip);
        // The digest is measured rather than fixed: zipfile stamps entries given by name with the
        // current time, so two builds of the same content can differ.
        m_sha = sha256_hex(m_pack);
        m_server.serve("/packs/sidecar-core-1.4.2.zip", m_pack, "application/zip");
    }

    // Writes, signs and serves the manifest with these fields.
    void publish(const PackFields& fields, const MinisignKey* key = nullptr, std::string manifest = {}) {
        // A text passed in replaces the whole manifest and the fields are then ignored. Doubled
        // braces in the format string come out as single ones.
        if (manifest.empty()) {
            manifest = fmt::format(
                R"({{"manifest_version":1,"shell_version":"{}","packs":{{"{}":{{"version":"{}","required":true,)"
                R"("platform":"linux-x86_64","url":"{}","sha256":"{}","size_bytes":{},"unpack_dir":"{}"}}}}}})",
                fields.shell_version, fields.pack_key, fields.version,
                fields.url.empty() ? m_server.url("/packs/sidecar-core-1.4.2.zip") : fields.url,
                fields.sha256.empty() ? m_sha : fields.sha256, m_pack.size(), fields.unpack_dir);
        }
        // The signature covers the exact bytes of this file, so the same string is written, signed
        // and served. Any change to the served text after this point makes the signature fail.
        const fs::path file = m_dir.path() / "manifest.json";
        write_file(file, manifest);
        minisign_sign(key != nullptr ? *key : *s_key, file);
        // The path keeps 0.7.3 even when fields.shell_version says otherwise. That lets a test
        // serve a manifest for another shell version at the address the run asks for.
        m_server.serve("/v0.7.3/manifest.json", manifest, "application/json");
        m_server.serve("/v0.7.3/manifest.json.minisig", read_file(file.string() + ".minisig"), "text/plain");
        // Kept so that tests can serve an altered copy, or the same bytes from a handler of their
        // own.
        m_manifest = manifest;
    }

    // Built afresh on each call, so a change to m_base or m_state takes effect at the next run.
    // The public key is that of s_key in every case, which is why a manifest signed with
    // s_other_key is refused.
    BootstrapInputs inputs() {
        const std::string manifest_url = manifest_url_for(m_base.empty() ? m_server.base_url() : m_base);
        return {m_state, m_data, manifest_url, signature_url_for(manifest_url), s_key->public_text()};
    }

    BootstrapOptions options() {
        BootstrapOptions options;
        options.request_timeout = m_timeout;
        // Keeps requests to the local server from being sent through a proxy set up on the
        // machine.
        options.proxy = core::ProxyUse::Never;
        // Both callbacks take the lock because a spawned run calls them while the test body
        // carries on.
        options.stderr_sink = [this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_stderr.emplace_back(line);
        };
        options.observer = [this](const BootstrapState& written) {
            std::lock_guard lock(m_mutex);
            m_writes.push_back(written);
        };
        return options;
    }

    // Runs to the end on the calling thread and returns the final record. It does not reset the
    // record first; a test that runs twice does that itself or puts a new record in m_state.
    BootstrapState run() {
        run_bootstrap(inputs(), m_clock, options());
        return state();
    }
    // Hands back a copy, so checks on it are not affected by later writes to the shared record.
    BootstrapState state() {
        return m_state->read([](const BootstrapState& s) { return s; });
    }

    // The phases written, each change of phase once, in order.
    std::vector<Phase> phases() {
        std::lock_guard lock(m_mutex);
        std::vector<Phase> out;
        for (const auto& w : m_writes) {
            // Only neighbours are compared. Checking, DownloadingCore, DownloadingCore,
            // VerifyingCore gives three entries, while a phase that came back later would be
            // listed again.
            if (out.empty() || out.back() != w.phase) {
                out.push_back(w.phase);
            }
        }
        return out;
    }
    // Looks at the first write of the phase only. The result is empty both when that write had no
    // attempt and when the phase was never written, so a test must establish separately that the
    // phase was reached.
    std::optional<BootstrapAttempt> attempt_when(Phase phase) {
        std::lock_guard lock(m_mutex);
        for (const auto& w : m_writes) {
            if (w.phase == phase) {
                return w.attempt;
            }
        }
        return std::nullopt;
    }
    std::vector<std::chrono::milliseconds> sleeps() { return m_clock.sleeps(); }
    // Counts every request for the pack since the last clear_requests(), so a resumed download
    // adds one for each try.
    std::size_t pack_requests() {
        std::size_t count = 0;
        for (const auto& r : m_server.requests()) {
            count += r.path == "/packs/sidecar-core-1.4.2.zip" ? 1 : 0;
        }
        return count;
    }
    // A URL on which nothing listens.
    std::string closed_url() { return m_refusing.base_url(); }
    // Writes the marker without any pack files, which is enough for the run to take the pack as
    // installed. The version and digest must equal those in the served manifest, so this belongs
    // after set_pack().
    void install_matching_marker() {
        fs::create_directories(m_target);
        ASSERT_TRUE(write_pack_marker(m_target, "1.4.2", m_sha));
    }
    // A line is written only when another try follows, so three failed tries give two lines. The
    // display text carries a prefix such as "http: " that the message in the record lacks.
    static std::string retry_line(std::string_view step, int attempt, std::string_view display) {
        return fmt::format("[bootstrap] {} attempt {}/3 failed: {}; retrying after backoff\n", step, attempt,
                           display);
    }

    static inline TempDir* s_keys = nullptr;
    static inline MinisignKey* s_key = nullptr;
    static inline MinisignKey* s_other_key = nullptr;

    // Declared first and so destroyed last, after the server and the other members.
    TempDir m_dir;
    brellwyn::test::TestHttpServer m_server;
    RefusingPort m_refusing;
    fs::path m_data;
    fs::path m_target;
    std::string m_pack;
    std::string m_sha;
    std::string m_manifest;
    // Empty means the test server; a test sets it to move the manifest address elsewhere.
    std::string m_base;
    // Far longer than the 400 ms delay used below, so that a slow answer there does not count as a
    // failure.
    std::chrono::milliseconds m_timeout = 30s;
    SharedBootstrapState m_state = make_shared_bootstrap_state();
    core::ManualClock m_clock;
    // Guards m_stderr and m_writes. Tests touch the two directly, without the lock, only when no
    // run is under way.
    std::mutex m_mutex;
    std::vector<std::string> m_stderr;
    std::vector<BootstrapState> m_writes;
};

TEST_F(Run, FreshInstallDownloadsUnpacksAndMarks) {
    const auto end = run();
    EXPECT_EQ(end.phase, Phase::Ready);
    EXPECT_EQ(end.error, std::nullopt);
    EXPECT_EQ(end.attempt, std::nullopt);
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::Checking, Phase::Manifest, Phase::DownloadingCore,
                                            Phase::VerifyingCore, Phase::UnpackingCore, Phase::Ready}));
    EXPECT_TRUE(m_stderr.empty());
    EXPECT_TRUE(sleeps().empty());
    EXPECT_TRUE(fs::exists(m_target / "brellwyn-sidecar"));
    // The execute bit comes from the mode stored in the zip. An unpack that dropped it would leave
    // a kernel file that cannot be started.
    EXPECT_TRUE(fs::status(m_target / "brellwyn-sidecar").permissions() != fs::perms::none &&
                (fs::status(m_target / "brellwyn-sidecar").permissions() & fs::perms::owner_exec) !=
                    fs::perms::none);
    // Compared byte for byte: sha256 stands before version and there are no spaces.
    EXPECT_EQ(read_file(m_target / ".pack-manifest.json"),
              R"({"sha256":")" + m_sha + R"(","version":"1.4.2"})");
    // Files left behind: the part file and its record are gone, the download folder stays empty.
    const fs::path dl = m_data / "runtime" / ".dl" / "sidecar-core";
    // Checked before is_empty, which throws when the path does not exist.
    EXPECT_TRUE(fs::is_directory(dl));
    EXPECT_TRUE(fs::is_empty(dl));
    EXPECT_FALSE(fs::exists(staging_path_for(m_target)));

    // The next start (a new record, as at a launch) finds the pack installed: no download, no byte fields.
    m_writes.clear();
    m_state = make_shared_bootstrap_state();
    m_server.clear_requests();
    const auto again = run();
    EXPECT_EQ(again.phase, Phase::Ready);
    // The manifest is still fetched, since the installed pack is judged by the version and digest
    // it names.
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::Checking, Phase::Manifest, Phase::Ready}));
    EXPECT_EQ(pack_requests(), 0u);
    EXPECT_EQ(again.bytes_downloaded, 0u);
    EXPECT_EQ(again.bytes_total, std::nullopt);
}

TEST_F(Run, UnpackDirPrefixRule) {
    // Leading "runtime/" parts are dropped, however many there are, and the rest is placed below
    // the runtime folder. "runtime" alone has no slash after it, so it counts as a folder name and
    // ends up at runtime/runtime.
    const std::pair<std::string, fs::path> cases[] = {
        {"brellwyn-core", m_data / "runtime" / "brellwyn-core"},
        {"runtime/brellwyn-core", m_data / "runtime" / "brellwyn-core"},
        {"runtime/runtime/brellwyn-core", m_data / "runtime" / "brellwyn-core"},
        {"runtime", m_data / "runtime" / "runtime"},
    };
    for (const auto& [unpack_dir, target] : cases) {
        publish({.unpack_dir = unpack_dir});
        reset_bootstrap_state(m_state);
        ASSERT_EQ(run().phase, Phase::Ready) << unpack_dir;
        // Only the version and digest are filled in. The match succeeds with the other fields
        // blank, so they play no part in it.
        EXPECT_TRUE(installed_pack_matches(target, PackEntry{"1.4.2", true, "", "", m_sha, 0, ""}))
            << unpack_dir;
        // The first three cases share one target. Without this the second would find the marker of
        // the first and pass without unpacking.
        fs::remove_all(target);
    }
}

TEST_F(Run, UnsafeUnpackDirIsRefusedBeforeAnythingIsRemoved) {
    // Seen from data/runtime, "../../precious" leads exactly here, so a run that followed the path
    // would reach this file.
    write_file(m_dir.path() / "precious" / "keep.txt", "keep");
    // In turn: a path that climbs out, an absolute path, a prefix with nothing after it, and an
    // empty text.
    for (const std::string unpack_dir : {"../../precious", "/tmp", "runtime/", ""}) {
        publish({.unpack_dir = unpack_dir});
        reset_bootstrap_state(m_state);
        const auto end = run();
        ASSERT_EQ(end.phase, Phase::Error) << unpack_dir;
        EXPECT_EQ(end.error,
                  (BootstrapError{BootstrapErrorKind::Network,
                                  "manifest unpack_dir is not a folder below runtime: " + unpack_dir}))
            << unpack_dir;
    }
    EXPECT_EQ(read_file(m_dir.path() / "precious" / "keep.txt"), "keep");
    EXPECT_EQ(pack_requests(), 0u);
}

TEST_F(Run, ManifestStepRetriesTransportFailuresThenGivesUp) {
    install_matching_marker();  // no start without the release server, even with the pack installed
    m_base = closed_url();
    const auto end = run();
    EXPECT_EQ(end.phase, Phase::Error);
    ASSERT_TRUE(end.error);
    EXPECT_EQ(end.error->kind, BootstrapErrorKind::Network);
    EXPECT_TRUE(end.error->message.starts_with("error sending request for url (" + m_base))
        << end.error->message;
    // The error record keeps the last try, here 3 of 3.
    EXPECT_EQ(end.attempt, (BootstrapAttempt{3, 3}));
    EXPECT_EQ(m_stderr, (std::vector<std::string>{retry_line("manifest", 1, "http: " + end.error->message),
                                                  retry_line("manifest", 2, "http: " + end.error->message)}));
    // Three tries have two waits between them; nothing is waited for after the last failure.
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{3s, 8s}));
    // The attempt is written as a two-number array and an unknown total as null. The message is
    // pasted in unescaped, so this comparison holds only while it has no character that JSON would
    // escape.
    EXPECT_EQ(
        bootstrap_state_json(end),
        fmt::format(R"({{"phase":"error","bytes_downloaded":0,"bytes_total":null,"error":{{"kind":"network",)"
                    R"("message":"{}"}},"attempt":[3,3]}})",
                    end.error->message));
}

TEST_F(Run, ManifestRetrySucceedsAndKeepsTheAttempt) {
    install_matching_marker();
    int calls = 0;
    const std::string manifest = m_manifest;
    // The first call answers 500, which counts as worth another try, and the second returns the
    // signed bytes unchanged. The handler refers to locals of this test, so no request may arrive
    // after it returns.
    m_server.handle("/v0.7.3/manifest.json", [&](const brellwyn::test::RecordedRequest&) {
        return ++calls == 1 ? brellwyn::test::TestResponse{.status = 500, .body = "down"}
                            : brellwyn::test::TestResponse{.status = 200, .body = manifest};
    });
    const auto end = run();
    EXPECT_EQ(end.phase, Phase::Ready);
    // With the pack already installed no download follows, so the 2 of 3 from the manifest step is
    // still there at Ready.
    EXPECT_EQ(end.attempt, (BootstrapAttempt{2, 3}));
    EXPECT_EQ(pack_requests(), 0u);
    // The line byte for byte: fixed pieces, the try, the maximum and the display text.
    EXPECT_EQ(m_stderr,
              (std::vector<std::string>{
                  "[bootstrap] manifest attempt 1/3 failed: http: HTTP status server error (500 Internal "
                  "Server Error) for url (" +
                  m_server.url("/v0.7.3/manifest.json") + "); retrying after backoff\n"}));
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{3s}));
}

TEST_F(Run, ManifestFailuresThatEndTheRunAtOnce) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        BootstrapErrorKind kind;
        std::string message;
    };
    // Each arrange step starts from a valid manifest and spoils one thing. In the last case the
    // text {"manifest_version":1} is 22 characters long, so column 22 is its closing brace, where
    // the missing field is noticed.
    const Case cases[] = {
        {"signed by another key", [&] { publish({}, s_other_key); }, BootstrapErrorKind::Signature,
         "signature: The signature was created with a different key than the one provided"},
        {"manifest changed after signing",
         [&] {
             // The signature served by publish() stays in place while the body gains a newline, so
             // the key is right and the content is not.
             publish({});
             m_server.serve("/v0.7.3/manifest.json", m_manifest + "\n");
         },
         BootstrapErrorKind::Signature, "signature: The signature verification failed"},
        {"signature file missing its lines",
         [&] { m_server.serve("/v0.7.3/manifest.json.minisig", "untrusted comment: x\n"); },
         BootstrapErrorKind::Signature, "signature: Invalid encoding in minisign data"},
        {"another shell version", [&] { publish({.shell_version = "0.8.0"}); },
         BootstrapErrorKind::VersionMismatch, "version mismatch: shell=0.7.3, manifest=0.8.0"},
        {"no kernel pack", [&] { publish({.pack_key = "other-pack"}); }, BootstrapErrorKind::Network,
         "manifest missing sidecar-core"},
        {"manifest does not read", [&] { publish({}, nullptr, R"({"manifest_version":1})"); },
         BootstrapErrorKind::Network, "manifest parse: missing field `shell_version` at line 1 column 22"},
    };
    for (const auto& c : cases) {
        publish({});
        c.arrange();
        reset_bootstrap_state(m_state);
        m_stderr.clear();
        const auto end = run();
        EXPECT_EQ(end.phase, Phase::Error) << c.name;
        EXPECT_EQ(end.error, (BootstrapError{c.kind, c.message})) << c.name;
        EXPECT_EQ(end.attempt, std::nullopt) << c.name;
        EXPECT_TRUE(m_stderr.empty()) << c.name;
    }
    // The clock is not reset between cases, so this covers all of them: none waited for a retry.
    EXPECT_TRUE(sleeps().empty());
    EXPECT_EQ(pack_requests(), 0u);

    // A public key that does not decode is reported as such.
    auto bad_key = inputs();
    bad_key.public_key = "untrusted comment: nothing else\r\n";
    // The last case left a manifest that does not parse. A good one is put back so that the key is
    // the only thing wrong.
    publish({});
    run_bootstrap(bad_key, m_clock, options());
    EXPECT_EQ(state().error, (BootstrapError{BootstrapErrorKind::Signature, "bad pubkey: no key line"}));
}

TEST_F(Run, OversizedManifestOrSignatureIsRefused) {
    struct Case {
        std::string path;
        std::size_t size;
        std::string message;
    };
    // Each body is one byte over its limit, the smallest size that must be refused.
    const Case cases[] = {
        {"/v0.7.3/manifest.json", k_max_manifest_bytes + 1, "response body longer than 1048576 bytes"},
        {"/v0.7.3/manifest.json.minisig", k_max_signature_bytes + 1, "response body longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        publish({});
        m_server.serve(c.path, std::string(c.size, ' '));
        reset_bootstrap_state(m_state);
        m_stderr.clear();
        const auto end = run();
        EXPECT_EQ(end.phase, Phase::Error) << c.path;
        EXPECT_EQ(end.error, (BootstrapError{BootstrapErrorKind::Network, c.message})) << c.path;
        // A body that is too long is retried like a transport failure, unlike a bad signature:
        // three tries, two lines. The size must hold before the first line is read.
        ASSERT_EQ(m_stderr.size(), 2u) << c.path;
        EXPECT_EQ(m_stderr[0], retry_line("manifest", 1, "http: " + c.message));
    }
    // A manifest as long as the limit still reads up to its signature check.
    publish({});
    // The spaces bring the body to exactly 1048576 bytes but are not covered by the signature.
    // Getting a signature error instead of a length error shows that the limit itself is allowed.
    m_server.serve("/v0.7.3/manifest.json",
                   m_manifest + std::string(k_max_manifest_bytes - m_manifest.size(), ' '));
    reset_bootstrap_state(m_state);
    EXPECT_EQ(run().error, (BootstrapError{BootstrapErrorKind::Signature,
                                           "signature: The signature verification failed"}));
    EXPECT_EQ(pack_requests(), 0u);
}

TEST_F(Run, DownloadRetriesWithBackoffAndGivesUp) {
    const std::string pack_url = closed_url() + "/pack.zip";
    // Only the pack address refuses connections; the manifest still comes from the test server, so
    // the run gets as far as the download.
    publish({.url = pack_url});
    const auto end = run();
    EXPECT_EQ(end.phase, Phase::Error);
    ASSERT_TRUE(end.error);
    EXPECT_EQ(end.error->kind, BootstrapErrorKind::Network);
    EXPECT_EQ(end.attempt, (BootstrapAttempt{3, 3}));
    EXPECT_EQ(m_stderr, (std::vector<std::string>{retry_line("download", 1, "http: " + end.error->message),
                                                  retry_line("download", 2, "http: " + end.error->message)}));
    // The download step has its own waits, 2 s and 5 s, where the manifest step uses 3 s and 8 s.
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{2s, 5s}));
    EXPECT_EQ(phases(),
              (std::vector<Phase>{Phase::Checking, Phase::Manifest, Phase::DownloadingCore, Phase::Error}));
}

TEST_F(Run, DownloadThatNeedsASecondTry) {
    const std::string path = "/packs/sidecar-core-1.4.2.zip";
    // Well short of the pack, whose uncompressed entry alone takes 5000 bytes, so the cut falls
    // inside the body.
    m_server.set_behavior(path, {.drop_after_bytes = 3000});
    auto opts = options();
    // The connection is cut during the first try only: the write of [2,3] clears the behaviour.
    opts.observer = [this, path, inner = opts.observer](const BootstrapState& written) {
        inner(written);
        if (written.attempt == BootstrapAttempt{2, 3}) {
            m_server.clear_behavior(path);
        }
    };
    run_bootstrap(inputs(), m_clock, opts);
    const auto end = state();
    EXPECT_EQ(end.phase, Phase::Ready) << (end.error ? end.error->message : "");
    // The first write of the phase comes before any failure, so it has no attempt; the retry's 2
    // of 3 is gone again once verifying starts.
    EXPECT_EQ(attempt_when(Phase::DownloadingCore), std::nullopt);
    EXPECT_EQ(attempt_when(Phase::VerifyingCore), std::nullopt);
    EXPECT_EQ(end.attempt, std::nullopt);
    EXPECT_EQ(m_stderr.size(), 1u);
    EXPECT_TRUE(m_stderr.front().starts_with("[bootstrap] download attempt 1/3 failed: http: "))
        << m_stderr.front();
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{2s}));
    // The second try resumed after the bytes the first one recorded.
    const auto requests = m_server.requests();
    ASSERT_TRUE(requests.back().header("Range"));
    // "bytes=0-" would mean that the second try began again from the start.
    EXPECT_NE(requests.back().header("Range"), "bytes=0-");
    EXPECT_EQ(pack_requests(), 2u);
    EXPECT_FALSE(fs::exists(m_data / "runtime" / ".dl" / "sidecar-core" / "sidecar-core.part"));
    EXPECT_TRUE(installed_pack_matches(m_target, PackEntry{"1.4.2", true, "", "", m_sha, 0, ""}));
    EXPECT_EQ(read_file(m_target / "lib" / "data.txt"), std::string(5000, 'x'));
}

TEST_F(Run, TryCutAfterTheLastByteIsFinishedByTheNextOne) {
    // The whole pack under a Content-Length one byte too long, and a refused range for the rest:
    // the second try finds every byte on disk and checks it instead of asking again and again.
    const std::string path = "/packs/sidecar-core-1.4.2.zip";
    m_server.handle(path, [this](const brellwyn::test::RecordedRequest& request) {
        if (request.header("Range")) {
            return brellwyn::test::TestResponse{
                416, "", {{"Content-Range", fmt::format("bytes */{}", m_pack.size())}}};
        }
        // The client is promised one byte more than it gets, so the first try fails although every
        // byte of the pack has arrived.
        return brellwyn::test::TestResponse{
            200, m_pack, {{"Content-Length", std::to_string(m_pack.size() + 1)}}};
    });
    m_server.set_behavior(path, {.drop_after_bytes = m_pack.size()});
    const auto end = run();
    EXPECT_EQ(end.phase, Phase::Ready) << (end.error ? end.error->message : "");
    EXPECT_EQ(pack_requests(), 2u);
    // For a pack of N bytes the last one has offset N-1, so a resume from N asks for nothing that
    // exists.
    EXPECT_EQ(m_server.requests().back().header("Range"), fmt::format("bytes={}-", m_pack.size()));
    EXPECT_EQ(m_stderr.size(), 1u);
    EXPECT_TRUE(installed_pack_matches(m_target, PackEntry{"1.4.2", true, "", "", m_sha, 0, ""}));
    EXPECT_TRUE(fs::is_empty(m_data / "runtime" / ".dl" / "sidecar-core"));
}

TEST_F(Run, DigestMismatchIsNotRetried) {
    // Has the length of a SHA-256 digest in hex, so the run gets as far as comparing it with the
    // measured one.
    publish({.sha256 = std::string(64, '0')});
    const auto end = run();
    EXPECT_EQ(end.phase, Phase::Error);
    EXPECT_EQ(end.error,
              (BootstrapError{BootstrapErrorKind::Hash,
                              "hash mismatch: expected " + std::string(64, '0') + ", got " + m_sha}));
    EXPECT_TRUE(m_stderr.empty());
    // A wrong digest ends the run after a single fetch, with no line on stderr and no wait.
    EXPECT_EQ(pack_requests(), 1u);
    EXPECT_EQ(end.attempt, std::nullopt);
}

TEST_F(Run, DiskFailures) {
    // The download folder cannot be made: a plain file stands at runtime/.dl.
    write_file(m_data / "runtime" / ".dl", "in the way");
    auto end = run();
    EXPECT_EQ(end.phase, Phase::Error);
    // Here the record holds the bare system text, while a failed unpack, further down, is recorded
    // with "io: " in front.
    EXPECT_EQ(end.error, (BootstrapError{BootstrapErrorKind::Disk, "Not a directory"}));
    EXPECT_EQ(pack_requests(), 0u);
    // Each blocker is removed before the next part, or the run would stop at the earlier failure
    // again.
    fs::remove(m_data / "runtime" / ".dl");

    // The part file cannot be created (a folder with content stands at its path): retried like any
    // download failure but a digest mismatch, then recorded as disk with the system's text.
    const fs::path part = m_data / "runtime" / ".dl" / "sidecar-core" / "sidecar-core.part";
    write_file(part / "occupied", "x");
    reset_bootstrap_state(m_state);
    m_stderr.clear();
    end = run();
    EXPECT_EQ(end.error, (BootstrapError{BootstrapErrorKind::Disk, "Is a directory"}));
    EXPECT_EQ(end.attempt, (BootstrapAttempt{3, 3}));
    EXPECT_EQ(m_stderr,
              (std::vector<std::string>{
                  "[bootstrap] download attempt 1/3 failed: io: Is a directory; retrying after backoff\n",
                  "[bootstrap] download attempt 2/3 failed: io: Is a directory; retrying after backoff\n"}));
    fs::remove_all(part);

    // The unpack fails at once (a plain file at the staging path); both phases are still written.
    write_file(staging_path_for(m_target), "in the way");
    // Otherwise phases() would also list the two earlier runs.
    m_writes.clear();
    reset_bootstrap_state(m_state);
    end = run();
    EXPECT_EQ(end.phase, Phase::Error);
    EXPECT_EQ(end.error, (BootstrapError{BootstrapErrorKind::Disk, "io: Not a directory"}));
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::Checking, Phase::Manifest, Phase::DownloadingCore,
                                            Phase::VerifyingCore, Phase::UnpackingCore, Phase::Error}));
    fs::remove(staging_path_for(m_target));
}

TEST_F(Run, MarkerThatCannotBeWrittenStillEndsReady) {
    // A folder in the pack takes the marker's name, so the marker cannot be written.
    set_pack({".pack-manifest.json/"});
    // The extra entry changed the pack's digest and size, so the manifest has to be made again.
    publish({});
    EXPECT_EQ(run().phase, Phase::Ready);
    EXPECT_FALSE(installed_pack_matches(m_target, PackEntry{"1.4.2", true, "", "", m_sha, 0, ""}));
    // So the next start downloads again.
    reset_bootstrap_state(m_state);
    m_server.clear_requests();
    // The same pack fails to take its marker once more, and the run still ends Ready.
    EXPECT_EQ(run().phase, Phase::Ready);
    EXPECT_EQ(pack_requests(), 1u);
}

TEST_F(Run, OneRunAtATimePerRecord) {
    // The manifest answers slowly so that the first run is still under way.
    m_server.set_behavior("/v0.7.3/manifest.json", {.head_delay = 400ms});
    // Holding the ticket claims the record before any run exists, so a second claim and a direct
    // start are both turned away.
    auto ticket = try_begin_run(m_state);
    ASSERT_TRUE(ticket);
    EXPECT_TRUE(run_in_progress(m_state));
    EXPECT_FALSE(try_begin_run(m_state));
    EXPECT_FALSE(start_bootstrap_run(inputs(), m_clock, options()));
    // Another record is not held up.
    auto other = make_shared_bootstrap_state();
    EXPECT_TRUE(try_begin_run(other));

    // The ticket moves into the run, so the record stays claimed from here until the run ends.
    spawn_bootstrap_run(std::move(*ticket), inputs(), m_clock, options());
    EXPECT_TRUE(run_in_progress(m_state));
    EXPECT_FALSE(start_bootstrap_run(inputs(), m_clock, options()));
    (void)brellwyn::test::wait_until([&] { return !run_in_progress(m_state); }, 60s);
    // The result of the wait is dropped, so this is the check that reports a run still going after
    // 60 seconds.
    EXPECT_FALSE(run_in_progress(m_state));
    EXPECT_EQ(state().phase, Phase::Ready);
    EXPECT_EQ(m_server.requests().front().path, "/v0.7.3/manifest.json");

    // Once it has ended a new run may start.
    reset_bootstrap_state(m_state);
    // The pack is installed by now, so this run needs only the manifest. It too is waited for,
    // since its callbacks use the fixture.
    EXPECT_TRUE(start_bootstrap_run(inputs(), m_clock, options()));
    (void)brellwyn::test::wait_until([&] { return !run_in_progress(m_state); }, 60s);
    EXPECT_EQ(state().phase, Phase::Ready);
}

}  // namespace
}  // namespace brellwyn::bootstrap
