/*
 * Drives the kernel client over HTTP against a local test server and checks what comes back,
 * chiefly the exact error texts. Tests script a route with respond, sometimes add a stall, a drop
 * or a missing length, then call the client through a handle from handle_for. A reply is checked
 * for size and budget while its body is read, then for its status, then decoded into the asked
 * type, and the first failure decides the text. Two small reply types serve only to reach the
 * generic decoding path and to observe the budget during a decode.
 */
#include "sidecar/kernel_client.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/json_record.h"
#include "sidecar_test_support.h"
#include "support/ports.h"
#include "support/test_http_server.h"

namespace brellwyn::sidecar {

// A reply record of the kind the commands read through the generic path.
struct CountLike {
    std::uint32_t count = 0;
};

// A reply type whose decoding only notes what its budget holds meanwhile.
struct HeldWhileDecoding {
    std::uint64_t held = 0;
};
// A specialisation has to sit in a namespace that encloses the primary template, so this one
// stands outside the unnamed namespace further down.
template <>
struct KernelReplyDecoder<HeldWhileDecoding> {
    // decode gets no budget argument, so the test passes it in here. The pointer owns nothing and
    // must point to a live budget before decode runs.
    static inline ReplyBudget* budget = nullptr;
    static std::expected<HeldWhileDecoding, core::JsonError> decode(std::string_view,
                                                                    const core::JsonReadLimits&) {
        return HeldWhileDecoding{budget->held()};
    }
};

}  // namespace brellwyn::sidecar

// JsonRecord belongs to core, which the sidecar namespace does not enclose, so that namespace is
// closed above and reopened below. The specialisation must be declared before
// kernel_get<CountLike> is first instantiated.
template <>
struct brellwyn::core::JsonRecord<brellwyn::sidecar::CountLike> {
    static constexpr std::string_view name = "CountLike";
    static constexpr auto fields = std::make_tuple(json_field("count", &brellwyn::sidecar::CountLike::count));
};

namespace brellwyn::sidecar {
namespace {

using namespace std::chrono_literals;
using brellwyn::test::TestHttpServer;
using brellwyn::test::TestResponse;

// Builds a handle without starting a kernel. The client ignores any proxy in the environment, so
// requests reach the test server directly; the token and timeout can be changed for the tests on
// empty tokens and on deadlines.
SidecarHandle handle_for(const std::string& base_url, std::string token = "tok",
                         std::chrono::milliseconds timeout = k_request_timeout) {
    SidecarHandle handle;
    handle.base_url = base_url;
    handle.token = std::move(token);
    auto client = core::HttpClient::create({.request_timeout = timeout, .proxy = core::ProxyUse::Never});
    EXPECT_TRUE(client.has_value());
    handle.client = *client;
    return handle;
}

// A status outside 2xx is reported with its body before any JSON is parsed: 300 with the valid
// body {} still fails as HTTP 300. Only 2xx replies go on to the decoder, so an empty 204 fails as
// a JSON error and not as a status error.
TEST(KernelClient, ReplyChecksRunInTheirFixedOrder) {
    TestHttpServer server;
    SidecarHandle handle = handle_for(server.base_url());
    struct Case {
        int status;
        std::string body;
        std::string expected;  // the whole error, or the start of it when `prefix`
        bool prefix = false;
    };
    // 599 has no standard reason phrase and gets a placeholder. The byte ff is never valid in
    // UTF-8, so in an error text it becomes ef bf bd, the replacement character U+FFFD, while in a
    // 200 body it makes the decode fail.
    const std::vector<Case> cases = {
        {404, "no such job", "sidecar HTTP 404 Not Found: no such job"},
        {500, "", "sidecar HTTP 500 Internal Server Error: "},
        {599, "x", "sidecar HTTP 599 <unknown status code>: x"},
        // A 3xx that is not followed is no success either.
        {300, "{}", "sidecar HTTP 300 Multiple Choices: {}"},
        {302, "{}", "sidecar HTTP 302 Found: {}"},  // no Location
        {304, "", "sidecar HTTP 304 Not Modified: "},
        {503, "bad \xff here", "sidecar HTTP 503 Service Unavailable: bad \xef\xbf\xbd here"},
        {204, "", "sidecar JSON decode: EOF while parsing a value at line 1 column 0"},
        {200, "", "sidecar JSON decode: EOF while parsing a value at line 1 column 0"},
        {200, "{} x", "sidecar JSON decode: trailing characters at line 1 column ", true},
        {200, "{\"a\":\"\xff\"}", "sidecar JSON decode: ", true},
        {200, std::string(128, '[') + std::string(128, ']'), "sidecar JSON decode: recursion limit exceeded",
         true},
    };
    for (const auto& c : cases) {
        // Several rows share status 200, so the body is traced beside it.
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body);
        server.respond("/ipc/x", {.status = c.status, .body = c.body});
        auto reply = kernel_get(handle, "ipc/x");
        ASSERT_FALSE(reply.has_value());
        if (c.prefix) {
            EXPECT_TRUE(reply.error().starts_with(c.expected)) << reply.error();
        } else {
            EXPECT_EQ(reply.error(), c.expected);
        }
    }
}

TEST(KernelClient, InterimOrOversizedRepliesAreNoSuccess) {
    TestHttpServer server;
    SidecarHandle handle = handle_for(server.base_url());
    // Only an interim head, then the connection ends: there is no reply at all.
    server.respond("/ipc/early", {.status = 103, .body = "{}"});
    server.set_behavior("/ipc/early", {.drop_after_bytes = 2});
    auto early = kernel_get(handle, "ipc/early");
    ASSERT_FALSE(early.has_value());
    EXPECT_TRUE(early.error().starts_with("sidecar ipc/early: ")) << early.error();

    // A declared length past the reply limit is refused from the head, before any byte is read
    // (the client's own tests cover bytes past a limit that no length announced).
    for (int status : {200, 500}) {
        SCOPED_TRACE(status);
        // The declared length is 67108865, one past the limit, while the real body has two bytes;
        // the error names the limit, not the declared length. Status 500 gives the same text, so
        // the size check comes before the status check.
        server.respond("/ipc/big", {.status = status,
                                    .body = "{}",
                                    .headers = {{"Content-Length", std::to_string(k_max_reply_bytes + 1)}}});
        server.set_behavior("/ipc/big", {.drop_after_bytes = 2});
        auto big = kernel_get(handle, "ipc/big");
        ASSERT_FALSE(big.has_value());
        EXPECT_EQ(big.error(), "sidecar body read: response body longer than 67108864 bytes");
    }
    // The same route with a true length succeeds, so the refusals came from the declared length
    // and left the handle usable.
    server.respond("/ipc/big", {.body = "{}", .headers = {{"Content-Length", std::to_string(2)}}});
    EXPECT_TRUE(kernel_get(handle, "ipc/big").has_value());
}

// Replies read at once share one budget, which counts what their buffers and decoded values take:
// a share fits up to the limit exactly and never past it; past it a reply fails as a body read and
// what it held goes back. A reply past the cap of one fails alone.
TEST(KernelClient, RepliesInFlightShareOneBudget) {
    constexpr std::uint64_t k_kib = 1024;
    struct ShareCase {
        std::uint64_t others;  // held by another reply
        std::uint64_t asked;   // by this one, of a budget of 100
        bool fits;
        std::uint64_t at_most;  // what hold_at_most gets it
    };
    // With 60 held by the other share, 41 more would make 101, so hold refuses and leaves the
    // total at 60, while hold_at_most takes the 40 that remain.
    const ShareCase share_cases[] = {
        {0, 100, true, 100},
        {60, 40, true, 40},  // exactly at the limit
        {60, 41, false, 40},
        {100, 1, false, 0},
    };
    for (const auto& c : share_cases) {
        SCOPED_TRACE(testing::Message() << c.others << " + " << c.asked);
        ReplyBudget budget(100);
        ReplyBudget::Share others(budget);
        ASSERT_TRUE(others.hold(c.others));
        {
            ReplyBudget::Share share(budget);
            EXPECT_EQ(share.hold(c.asked), c.fits);
            EXPECT_EQ(budget.held(), c.others + (c.fits ? c.asked : 0));
            // A call sets the share's whole amount and does not add to it: in the 60 + 40 row the
            // share already has 40, and asking for 40 again leaves the total at 100, not 140.
            EXPECT_EQ(share.hold_at_most(c.asked), c.at_most);
            EXPECT_EQ(budget.held(), c.others + c.at_most);
            EXPECT_TRUE(share.hold(0));
            EXPECT_EQ(budget.held(), c.others);
        }
        // The share is destroyed by now, and must not give back a second time what hold(0) already
        // returned.
        EXPECT_EQ(budget.held(), c.others);
    }

    ReplyBudget budget(1024 * k_kib);
    TestHttpServer server;
    SidecarHandle handle = handle_for(server.base_url());
    // Stops after the body read, so room for decoding does not blur the counts. The returned body
    // keeps its share, so budget.held() depends on how long the caller keeps the body.
    const auto read_body = [&](const char* route) {
        auto response = detail::send_kernel_request(handle, core::HttpMethod::Get, route, {});
        EXPECT_TRUE(response.has_value());
        return response ? detail::read_kernel_body(*response, budget, 512 * k_kib)
                        : std::unexpected(std::move(response.error()));
    };
    // A declared length takes its whole buffer at once: with another reply holding the rest of the
    // budget it fits exactly, one byte less room and it is refused.
    const std::string long_json = "\"" + std::string(400 * k_kib - 2, 'a') + "\"";
    server.respond("/ipc/long", {.body = long_json});
    for (const std::uint64_t others :
         {budget.limit() - long_json.size(), budget.limit() - long_json.size() + 1}) {
        SCOPED_TRACE(others);
        // Declared before the body and so destroyed after it; both have given back their amounts
        // when the next round starts.
        ReplyBudget::Share other(budget);
        ASSERT_TRUE(other.hold(others));
        auto body = read_body("ipc/long");
        if (others + long_json.size() <= budget.limit()) {
            ASSERT_TRUE(body.has_value()) << body.error();
            EXPECT_EQ(body->bytes, long_json);
            EXPECT_EQ(budget.held(), budget.limit());
        } else {
            ASSERT_FALSE(body.has_value());
            EXPECT_EQ(body.error(),
                      "sidecar body read: kernel replies in flight longer than 1048576 bytes together");
            EXPECT_EQ(budget.held(), others);
        }
    }
    EXPECT_EQ(budget.held(), 0u);
    // Without a declared length the buffer doubles as the bytes come, and its capacity is counted.
    server.set_behavior("/ipc/long", {.omit_content_length = true});
    {
        auto body = read_body("ipc/long");
        ASSERT_TRUE(body.has_value()) << body.error();
        EXPECT_EQ(body->bytes, long_json);
        EXPECT_GE(body->bytes.capacity(), long_json.size());
        EXPECT_EQ(budget.held(), body->bytes.capacity());
    }
    EXPECT_EQ(budget.held(), 0u);
    server.clear_behavior("/ipc/long");

    // Past the cap of one reply, declared or not.
    for (bool declared : {true, false}) {
        SCOPED_TRACE(declared);
        // 600 KiB is over the 512 KiB cap of one reply yet fits the empty 1 MiB budget, so the
        // refusal can only come from the cap.
        server.respond("/ipc/over", {.body = std::string(600 * k_kib, 'x')});
        server.set_behavior("/ipc/over", {.omit_content_length = !declared});
        auto over = read_body("ipc/over");
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error(), "sidecar body read: response body longer than 524288 bytes");
        EXPECT_EQ(budget.held(), 0u);
    }

    // The body keeps its share while it is decoded, and the decoded value gets room beside it.
    server.respond("/ipc/probe", {.body = long_json});
    {
        auto response = detail::send_kernel_request(handle, core::HttpMethod::Get, "ipc/probe", {});
        ASSERT_TRUE(response.has_value());
        // Must be set before the read, since decode looks at it to take its sample.
        KernelReplyDecoder<HeldWhileDecoding>::budget = &budget;
        auto probe = read_kernel_reply<HeldWhileDecoding>(std::move(*response), budget);
        ASSERT_TRUE(probe.has_value()) << probe.error();
        // Strictly greater, because a total of just the 409600 body bytes would mean that decoding
        // had taken no room.
        EXPECT_GT(probe->held, long_json.size());
    }
    EXPECT_EQ(budget.held(), 0u);

    // A value that decodes to many times its bytes is refused once it outgrows the room it got, and
    // read whole where the budget has room for it.
    std::string lists = "[";
    // The 50000 empty arrays take 2 + 49999 * 3 bytes, 150001 with the outer brackets. That is far
    // below the 1 MiB budget, so what runs out is the room for decoded values and not the room for
    // the body.
    for (int i = 0; i < 50000; ++i) lists += i == 0 ? "[]" : ",[]";
    lists += "]";
    server.respond("/ipc/lists", {.body = lists});
    {
        // Sending and reading in two steps lets the test pass its small budget; kernel_get below
        // reads the same route against the process-wide one.
        auto response = detail::send_kernel_request(handle, core::HttpMethod::Get, "ipc/lists", {});
        ASSERT_TRUE(response.has_value());
        auto refused = read_kernel_reply<core::JsonValue>(std::move(*response), budget);
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().starts_with("sidecar JSON decode: more than ")) << refused.error();
        EXPECT_TRUE(refused.error().find(" values at line 1 column ") != std::string::npos)
            << refused.error();
    }
    EXPECT_EQ(budget.held(), 0u);
    auto whole = kernel_get(handle, "ipc/lists");
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(whole->as_array().size(), 50000u);

    // The process's own budget gets back what every kind of reply held.
    server.respond("/ipc/ok", {.body = "{}"});
    server.respond("/ipc/missing", {.status = 404, .body = "none"});
    server.respond("/ipc/bad", {.body = "{} x"});
    server.respond("/ipc/cut", {.body = long_json});
    // The body is 400 KiB but the connection ends after 100 KiB, so this read fails with its
    // buffer partly filled.
    server.set_behavior("/ipc/cut", {.drop_after_bytes = 100 * k_kib});
    EXPECT_TRUE(kernel_get(handle, "ipc/ok").has_value());
    for (const char* route : {"ipc/missing", "ipc/bad", "ipc/cut"}) {
        EXPECT_FALSE(kernel_get(handle, route).has_value()) << route;
    }
    // The decoded value in whole is still alive here, so a value no longer counts once it has been
    // returned to the caller.
    EXPECT_EQ(kernel_reply_budget().held(), 0u);
    EXPECT_EQ(kernel_reply_budget().limit(), std::uint64_t{256} << 20);
}

// The type argument picks the decoder: without one any JSON value is accepted, JsonArray insists
// on an array, and CountLike goes through its field list.
TEST(KernelClient, ReadsEveryReplyType) {
    TestHttpServer server;
    SidecarHandle handle = handle_for(server.base_url());

    // Blanks around the value are accepted, the later of two equal keys wins, and keys are written
    // in sorted order, so b moves from first to last.
    server.respond("/ipc/v", {.body = " {\"b\":1,\"a\":1,\"a\":2}\n"});
    auto value = kernel_get(handle, "ipc/v");
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(core::write_json(*value), R"({"a":2,"b":1})");

    // 127 levels still pass; the 128 in ReplyChecksRunInTheirFixedOrder are refused.
    server.respond("/ipc/deep", {.body = std::string(127, '[') + std::string(127, ']')});
    EXPECT_TRUE(kernel_get(handle, "ipc/deep").has_value());

    server.respond("/ipc/list", {.body = R"([1,"a",{"b":2,"a":1}])"});
    auto list = kernel_get<core::JsonArray>(handle, "ipc/list");
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(core::write_json(core::JsonValue(*list)), R"([1,"a",{"a":1,"b":2}])");

    // An object that merely contains a list is not unwrapped; the type error points at its opening
    // brace.
    server.respond("/ipc/notlist", {.body = R"({"cards":[]})"});
    auto notlist = kernel_get<core::JsonArray>(handle, "ipc/notlist");
    ASSERT_FALSE(notlist.has_value());
    EXPECT_EQ(notlist.error(),
              "sidecar JSON decode: invalid type: map, expected a sequence at line 1 column 1");

    // An unknown key such as extra is skipped and does not fail the record.
    server.respond("/ipc/count", {.body = R"({"count":7,"extra":true})"});
    auto count = kernel_get<CountLike>(handle, "ipc/count");
    ASSERT_TRUE(count.has_value()) << count.error();
    EXPECT_EQ(count->count, 7u);
    // Valid JSON, but the member is unsigned, so -1 is refused and does not wrap to a large count.
    server.respond("/ipc/count", {.body = R"({"count":-1})"});
    EXPECT_TRUE(
        kernel_get<CountLike>(handle, "ipc/count").error().starts_with("sidecar JSON decode: invalid value"));

    // demo_mode, which the spawn tests read from WizardState, is absent here, and the decode still
    // succeeds.
    server.respond("/ipc/wizard/state",
                   {.body = R"({"completed":true,"current_step":"done","updated_at":"u"})"});
    auto wizard =
        kernel_post_json<WizardState>(handle, "ipc/wizard/state", core::JsonValue(core::JsonObject{}));
    ASSERT_TRUE(wizard.has_value()) << wizard.error();
    EXPECT_TRUE(wizard->completed);
}

TEST(KernelClient, RequestsCarryTheTokenAndOnlyPostCarriesABody) {
    TestHttpServer server;
    server.respond("/ipc/r", {.body = "{}"});
    SidecarHandle handle = handle_for(server.base_url());
    // The doubled leading slash must collapse to one, while the query goes out untouched: %20 is
    // neither decoded nor escaped again.
    ASSERT_TRUE(kernel_get(handle, "//ipc/r?x=%20").has_value());
    // b is given before a, but the body goes out with its keys sorted, and é and the slash are not
    // escaped.
    ASSERT_TRUE(kernel_post_json(handle, "/ipc/r", core::JsonValue(core::JsonObject{{"b", 1}, {"a", "é/"}}))
                    .has_value());
    ASSERT_TRUE(kernel_delete(handle, "ipc/r?provider=openai").has_value());
    SidecarHandle empty_token = handle_for(server.base_url(), "");
    ASSERT_TRUE(kernel_get(empty_token, "ipc/r").has_value());

    auto seen = server.requests();
    // Must stop here on a mismatch, since the checks below index the list by order of sending:
    // GET, POST, DELETE, then the GET with the empty token.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/ipc/r?x=%20");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, "{\"a\":\"é/\",\"b\":1}");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[2].method, "DELETE");
    EXPECT_EQ(seen[2].target, "/ipc/r?provider=openai");
    for (int i : {0, 2, 3}) {
        EXPECT_FALSE(seen[i].header("Content-Type").has_value()) << i;
        EXPECT_TRUE(seen[i].body.empty()) << i;
    }
    for (int i : {0, 1, 2}) {
        EXPECT_EQ(seen[i].header("X-Brellwyn-Token"), "tok") << i;
    }
    // An empty token still sends the header with an empty value; this comparison would fail if the
    // header were left out.
    EXPECT_EQ(seen[3].header("X-Brellwyn-Token"), "");
}

// Both redirects are followed. The token header goes along to a path on the same server but is
// left out for the second server, which is another origin.
TEST(KernelClient, TokenStaysWithTheKernelsOrigin) {
    TestHttpServer kernel;
    TestHttpServer elsewhere;
    kernel.respond("/ipc/here", {.body = "{}"});
    elsewhere.respond("/there", {.body = "{}"});
    kernel.redirect("/ipc/same", "/ipc/here");
    kernel.redirect("/ipc/away", elsewhere.url("/there"));
    SidecarHandle handle = handle_for(kernel.base_url());

    ASSERT_TRUE(kernel_get(handle, "ipc/same").has_value());
    ASSERT_TRUE(kernel_get(handle, "ipc/away").has_value());
    auto here = kernel.requests();
    // The three are /ipc/same, its target /ipc/here, and /ipc/away, so index 1 is the request made
    // by following the first redirect.
    ASSERT_EQ(here.size(), 3u);
    EXPECT_EQ(here[1].path, "/ipc/here");
    EXPECT_EQ(here[1].header("X-Brellwyn-Token"), "tok");
    auto there = elsewhere.requests();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_FALSE(there[0].header("X-Brellwyn-Token").has_value());
}

// A failure before the head arrives names the route; one after it says only that the body read
// failed.
TEST(KernelClient, SendAndBodyFailuresNameRouteOrBody) {
    const brellwyn::test::RefusingPort refusing;
    const std::uint16_t port = refusing.port();
    SidecarHandle gone = handle_for(refusing.base_url());
    auto refused = kernel_get(gone, "//ipc/model/catalog");
    ASSERT_FALSE(refused.has_value());
    // The prefix repeats the route as the caller wrote it, both slashes included, while the URL at
    // the end shows the form that was requested, with one.
    EXPECT_TRUE(refused.error().starts_with("sidecar //ipc/model/catalog: ")) << refused.error();
    EXPECT_TRUE(refused.error().ends_with(" for url (http://127.0.0.1:" + std::to_string(port) +
                                          "/ipc/model/catalog)"))
        << refused.error();

    TestHttpServer server;
    // A deadline of 1 s against delays of 3 s leaves a wide margin on a slow machine.
    SidecarHandle handle = handle_for(server.base_url(), "tok", 1s);
    server.respond("/ipc/slow_head", {.body = "{}"});
    server.set_behavior("/ipc/slow_head", {.head_delay = 3s});
    auto slow_head = kernel_get(handle, "ipc/slow_head");
    ASSERT_FALSE(slow_head.has_value());
    EXPECT_TRUE(slow_head.error().starts_with("sidecar ipc/slow_head: ")) << slow_head.error();

    // The head arrives at once; the body outlasts the deadline, also on a 404.
    for (int status : {200, 404}) {
        server.respond("/ipc/slow_body",
                       {.status = status, .body = "{\"padding\":\"....................\"}"});
        // The body of a 404 is needed for its error text, so the failed read is reported in place
        // of the status.
        server.set_behavior("/ipc/slow_body", {.stall_after_bytes = 2, .stall_for = 3s});
        auto slow_body = kernel_get(handle, "ipc/slow_body");
        ASSERT_FALSE(slow_body.has_value());
        EXPECT_TRUE(slow_body.error().starts_with("sidecar body read: ")) << slow_body.error();
    }
}

}  // namespace
}  // namespace brellwyn::sidecar
