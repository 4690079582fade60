/*
 * Tests the bootstrap state record in three ways: its JSON text and the names used in it, the
 * turning of manifest and download errors into bootstrap errors, and the locking of the shared
 * copy. The first two run through tables of exact expected strings. The locking tests keep
 * bytes_total and bytes_downloaded equal after each complete write, so a reader that finds them
 * different has seen a write half done. They rely on threads meeting at chosen moments, which
 * atomics and bounded waits arrange.
 */
#include "bootstrap/state.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bootstrap/errors.h"
#include "support/files.h"

namespace brellwyn::bootstrap {
namespace {

TEST(StateJson, WritesEveryFieldInDeclarationOrder) {
    // Each record starts from the defaults and sets only the fields its case needs, so the
    // expected JSON also shows that unset optional fields are written as null and not left out.
    BootstrapState second_try;
    second_try.phase = BootstrapPhase::DownloadingCore;
    second_try.attempt = BootstrapAttempt{2, 3};
    BootstrapState failed;
    failed.phase = BootstrapPhase::Error;
    failed.error = BootstrapError{BootstrapErrorKind::Network, "manifest missing sidecar-core"};
    // A total of 0 is a number, not null; [3,3] stays after the third try failed.
    BootstrapState third_try_failed;
    third_try_failed.phase = BootstrapPhase::Error;
    third_try_failed.bytes_downloaded = 18446744073709551615ULL;
    third_try_failed.bytes_total = 0;
    third_try_failed.error = BootstrapError{BootstrapErrorKind::VersionMismatch, "quote \" and \\ and \n"};
    third_try_failed.attempt = BootstrapAttempt{3, 3};

    // A null pointer stands for a default record. The expected texts are raw strings, so \n in
    // them is a backslash and an n, the escaped form of the real newline in the message.
    const std::pair<const BootstrapState*, std::string> cases[] = {
        {nullptr, R"({"phase":"idle","bytes_downloaded":0,"bytes_total":null,"error":null,"attempt":null})"},
        {&second_try,
         R"({"phase":"downloading_core","bytes_downloaded":0,"bytes_total":null,"error":null,"attempt":[2,3]})"},
        {&failed,
         R"({"phase":"error","bytes_downloaded":0,"bytes_total":null,"error":{"kind":"network","message":"manifest missing sidecar-core"},"attempt":null})"},
        {&third_try_failed,
         R"({"phase":"error","bytes_downloaded":18446744073709551615,"bytes_total":0,"error":{"kind":"version_mismatch","message":"quote \" and \\ and \n"},"attempt":[3,3]})"},
    };
    for (const auto& [state, json] : cases) {
        EXPECT_EQ(bootstrap_state_json(state != nullptr ? *state : BootstrapState{}), json);
    }
}

TEST(StateJson, NamesOfPhasesAndKinds) {
    // Each row holds the JSON name and then the log name. The rows are listed by hand, so a phase
    // added to the enum is not covered until it gets one here.
    const std::pair<BootstrapPhase, std::pair<std::string_view, std::string_view>> phases[] = {
        {BootstrapPhase::Idle, {"idle", "Idle"}},
        {BootstrapPhase::Checking, {"checking", "Checking"}},
        {BootstrapPhase::Manifest, {"manifest", "Manifest"}},
        {BootstrapPhase::DownloadingCore, {"downloading_core", "DownloadingCore"}},
        {BootstrapPhase::VerifyingCore, {"verifying_core", "VerifyingCore"}},
        {BootstrapPhase::UnpackingCore, {"unpacking_core", "UnpackingCore"}},
        {BootstrapPhase::Ready, {"ready", "Ready"}},
        {BootstrapPhase::Error, {"error", "Error"}},
    };
    for (const auto& [phase, names] : phases) {
        EXPECT_EQ(phase_json_name(phase), names.first);
        EXPECT_EQ(phase_log_name(phase), names.second);
    }
    const std::pair<BootstrapErrorKind, std::pair<std::string_view, std::string_view>> kinds[] = {
        {BootstrapErrorKind::Network, {"network", "Network"}},
        {BootstrapErrorKind::Signature, {"signature", "Signature"}},
        {BootstrapErrorKind::Hash, {"hash", "Hash"}},
        {BootstrapErrorKind::Disk, {"disk", "Disk"}},
        {BootstrapErrorKind::VersionMismatch, {"version_mismatch", "VersionMismatch"}},
    };
    for (const auto& [kind, names] : kinds) {
        EXPECT_EQ(error_kind_json_name(kind), names.first);
        EXPECT_EQ(error_kind_log_name(kind), names.second);
    }
}

TEST(StateErrors, DisplayTextsAndMappings) {
    using MK = ManifestError::Kind;
    using FK = PackFetchError::Kind;
    using BK = BootstrapErrorKind;
    // One error with both of its texts: what display() gives, and the bootstrap error it turns
    // into, whose message may differ.
    struct ManifestCase {
        ManifestError error;
        std::string display;
        BootstrapError mapped;
    };
    // An Http error passes on its bare detail, while a Parse error also counts as Network but gets
    // the prefix "manifest parse: ". The two signature kinds and the version mismatch keep the
    // display text as their message. The version mismatch has an empty detail and builds its text
    // from the next two fields, shell first.
    const ManifestCase manifest_cases[] = {
        {{MK::Http, "error sending request for url (http://127.0.0.1:9/x)"},
         "http: error sending request for url (http://127.0.0.1:9/x)",
         {BK::Network, "error sending request for url (http://127.0.0.1:9/x)"}},
        {{MK::Parse, "trailing characters at line 1 column 3"},
         "parse: trailing characters at line 1 column 3",
         {BK::Network, "manifest parse: trailing characters at line 1 column 3"}},
        {{MK::Signature, "The signature verification failed"},
         "signature: The signature verification failed",
         {BK::Signature, "signature: The signature verification failed"}},
        {{MK::BadPubkey, "no key line"},
         "bad pubkey: no key line",
         {BK::Signature, "bad pubkey: no key line"}},
        {{MK::VersionMismatch, "", "0.7.3", "0.8.0"},
         "version mismatch: shell=0.7.3, manifest=0.8.0",
         {BK::VersionMismatch, "version mismatch: shell=0.7.3, manifest=0.8.0"}},
    };
    for (const auto& c : manifest_cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(manifest_error_to_bootstrap_error(c.error), c.mapped);
    }
    struct FetchCase {
        PackFetchError error;
        std::string display;
        BootstrapError mapped;
    };
    // 64 characters is the length of a SHA-256 digest in hex. The two differ only in case, so
    // swapping expected and actual, or folding the case, would show in the text.
    const std::string upper(64, 'A');
    const std::string lower(64, 'a');
    // Io, Zip and Meta all become Disk errors, but only Io passes on its bare detail: "zip: " in
    // the display text becomes "unzip: " in the message, and "meta: " becomes "metadata: ".
    const FetchCase fetch_cases[] = {
        {{FK::Io, "No space left on device"},
         "io: No space left on device",
         {BK::Disk, "No space left on device"}},
        {{FK::Http, "operation timed out"},
         "http: operation timed out",
         {BK::Network, "operation timed out"}},
        {{FK::HashMismatch, "", upper, lower},
         "hash mismatch: expected " + upper + ", got " + lower,
         {BK::Hash, "hash mismatch: expected " + upper + ", got " + lower}},
        {{FK::Zip, "invalid Zip archive: Not a zip archive"},
         "zip: invalid Zip archive: Not a zip archive",
         {BK::Disk, "unzip: invalid Zip archive: Not a zip archive"}},
        {{FK::Meta, "cannot write"}, "meta: cannot write", {BK::Disk, "metadata: cannot write"}},
    };
    for (const auto& c : fetch_cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(fetch_error_to_bootstrap_error(c.error), c.mapped);
    }
}

TEST(StateWrites, ProgressTouchesOnlyTheByteFields) {
    auto state = make_shared_bootstrap_state();
    const BootstrapError failure{BootstrapErrorKind::Network, "down"};
    // Fills the fields that a progress update must leave alone with values other than their
    // defaults, so that a reset of any of them would be noticed.
    state->write([&](BootstrapState& s) {
        s.phase = BootstrapPhase::Error;
        s.error = failure;
        s.attempt = BootstrapAttempt{3, 3};
    });
    // A late update for an earlier chunk lands after the run ended in error.
    update_download_progress(state, 100, 40);
    // The total is passed before the count. 100 and 40 differ, so an exchange of the two would
    // fail below.
    const BootstrapState after = state->read([](const BootstrapState& s) { return s; });
    EXPECT_EQ(after.phase, BootstrapPhase::Error);
    EXPECT_EQ(after.error, failure);
    EXPECT_EQ(after.attempt, (BootstrapAttempt{3, 3}));
    EXPECT_EQ(after.bytes_total, 100u);
    EXPECT_EQ(after.bytes_downloaded, 40u);

    reset_bootstrap_state(state);
    EXPECT_EQ(state->read([](const BootstrapState& s) { return s; }), BootstrapState{});
}

TEST(StateWrites, ReadersNeverSeeAHalfChangedRecord) {
    using namespace std::chrono_literals;
    auto state = make_shared_bootstrap_state();
    // A reader that reads as fast as it can, counting reads begun and finished and the records it
    // saw half changed.
    std::atomic<std::uint64_t> begun = 0;
    std::atomic<std::uint64_t> finished = 0;
    std::atomic<bool> stop = false;
    // A plain counter is enough: only the reader changes it, and it is read after join.
    std::size_t torn = 0;
    std::thread reader([&] {
        while (!stop) {
            // Counted before the lock is asked for, so a reader held up by a write already shows
            // as begun. Counted after the read, it would leave the writer waiting until its time
            // limit.
            ++begun;
            const auto copy = state->read([](const BootstrapState& s) { return s; });
            // A record not yet written has no total and a count of 0, which value_or makes equal,
            // so an early read is not taken for a torn one.
            if (copy.bytes_total.value_or(0) != copy.bytes_downloaded) ++torn;
            ++finished;
        }
    });
    // Each write stays half done until a read is under way, and a while longer: a lock that let
    // that reader in would hand it the half-changed record. With the lock, the read waits.
    for (std::uint64_t i = 1; i <= 5; ++i) {
        state->write([&](BootstrapState& s) {
            s.bytes_total = i;
            // Waits while holding the write open. In the third round the total is 3 and the count
            // still 2 at this point, so a reader let in now would count a torn record.
            EXPECT_TRUE(test::wait_until([&] { return begun > finished; }, 5s));
            // The reader raises begun just before it calls read; the pause gives it time to reach
            // the lock.
            std::this_thread::sleep_for(20ms);
            s.bytes_downloaded = i;
        });
    }
    stop = true;
    reader.join();
    // Without a finished read, a torn count of 0 would prove nothing. The first write waited for a
    // read to begin, and join lets that read end.
    EXPECT_GE(finished, 1u);
    EXPECT_EQ(torn, 0u);
}

// A progress update is one write: an update made of two would let a reader in between them, with
// the total of this chunk and the count of the last. A waiter is asked after every write; the
// updater shares its processor at the lowest priority, so each write's wake-up lets the waiter run
// at once and see what that write left. The updater goes on once the waiter has seen its update.
TEST(StateWrites, ProgressChangesBothByteFieldsInOneWrite) {
    constexpr std::uint64_t k_updates = 100;
    auto state = make_shared_bootstrap_state();
    cpu_set_t here;
    CPU_ZERO(&here);
    // Picks the processor this thread is on at the moment. Both threads below pin themselves to
    // it, so they compete for one processor.
    CPU_SET(sched_getcpu(), &here);
    std::atomic<bool> waiting = false;
    std::atomic<std::uint64_t> seen = 0;
    std::size_t torn = 0;
    std::thread waiter([&] {
        (void)pthread_setaffinity_np(pthread_self(), sizeof here, &here);
        // Asked under the lock's mutex, so no write can end between one asking and the wait.
        EXPECT_TRUE(state->wait_for_value(std::chrono::minutes(1), [&](const BootstrapState& s) {
            // An update split in two would show here: between its writes for 7, the total would be
            // 7 and the count still 6.
            if (s.bytes_total.value_or(0) != s.bytes_downloaded) ++torn;
            // Releases the updater, which does not start the next update until this value has
            // reached the current one.
            seen = s.bytes_downloaded;
            waiting = true;
            // True only for the last update, so the wait goes on, and the check above is repeated,
            // through all the earlier ones.
            return s.bytes_downloaded == k_updates;
        }));
    });
    // The updater must not start before the waiter has looked at the record once, or the first
    // updates could pass unobserved.
    ASSERT_TRUE(test::wait_until([&] { return waiting.load(); }));
    std::thread updater([&] {
        (void)pthread_setaffinity_np(pthread_self(), sizeof here, &here);
        // SCHED_IDLE requires a priority of 0, which the empty braces give.
        const sched_param lowest{};
        (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
        for (std::uint64_t i = 1; i <= k_updates; ++i) {
            // Total and count get the same number, so the record is consistent after each whole
            // update.
            update_download_progress(state, i, i);
            while (seen < i) std::this_thread::yield();
        }
    });
    // The updater ends once the waiter has seen update 100, the same value that ends the wait, so
    // both joins return.
    updater.join();
    waiter.join();
    EXPECT_EQ(seen, k_updates);
    EXPECT_EQ(torn, 0u);
}

}  // namespace
}  // namespace brellwyn::bootstrap
