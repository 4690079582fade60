// The URL rule against Node's URL parser: the cases and Node's parse of each come from
// url_cases.mjs, run here at test time over the WHATWG test data and a generated hostile set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "commands/url_rule.h"
#include "run_program.h"
#include "support/corpus.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using brellwyn::commands::configured_oauth_hosts;
using brellwyn::commands::is_safe_url;
using brellwyn::commands::parse_url_host;
using brellwyn::commands::url_rule_admits;

// Inputs that Node admits and ours refuses, each with its reason. Only hosts that libidn2's
// IDNA 2008 checks refuse while UTS 46 as the URL Standard uses it accepts them belong here.
const std::map<std::string, std::string> k_listed_refusals = {
#include "url_rule_refusals.inc"
};

// One line of the cases file after decoding. The protocol is held without its colon, since
// special_not_file compares it with bare names such as "http".
struct Case {
    std::string input;
    bool node_ok = false;
    std::string protocol;
    std::string hostname;
};

// Two digits make one byte, so "6109" becomes an 'a' and a tab. In hex, a tab or newline inside an
// input can't upset the split into lines and fields. An odd last digit is left out.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Empty fields are kept: a line of two filled fields and two empty ones still gives four parts,
// which the field count in the test relies on.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return parts;
        start = tab + 1;
    }
}

// Finds node through PATH and passes the paths as separate arguments, with no shell to split them
// at spaces. False means that node couldn't be started or didn't exit with status 0.
bool run_node(const fs::path& script, const fs::path& data, const fs::path& out) {
    return brellwyn::commands::testing::run_program({"node", script.string(), data.string(), out.string()});
}

bool is_ascii(std::string_view s) {
    for (const char c : s) {
        // Where char is signed, the byte 0xC3 is negative and would pass as below 0x80 without the
        // cast.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// An input whose host can reach UTS 46 processing: an A-label, or a percent-escape of a byte
// outside ASCII.
bool may_reach_idna(std::string_view s) {
    std::string lower(s);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The whole input is searched, not just its host, so an A-label in a path also takes the case
    // out of the strict ASCII comparison.
    if (lower.find("xn--") != std::string::npos) return true;
    // A byte is outside ASCII exactly when its first hex digit is 8 or higher: %C3 counts, %41
    // does not. The bound keeps a '%' at the very end from being read past.
    for (std::size_t i = 0; i + 1 < lower.size(); ++i) {
        if (lower[i] == '%' && std::string_view("89abcdef").find(lower[i + 1]) != std::string_view::npos)
            return true;
    }
    return false;
}

bool special_not_file(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ws" || scheme == "wss";
}

std::string printable(std::string_view s) {
    std::string out;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        // A newline becomes \x0a. The backslash is escaped too, so a literal \x0a in the input
        // shows as \x5cx0a and can't be mistaken for one. Bytes from 0x80 up pass unchanged.
        if (b < 0x20 || b == 0x7F || c == '"' || c == '\\') {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

TEST(UrlRuleDifferential, NeverAdmitsWhatNodeRefusesAndAgreesOnAscii) {
    const fs::path data = BRELLWYN_TESTDATA_DIR "/wpt-url";
    if (!fs::exists(data / "urltestdata.json") || !fs::exists(data / "IdnaTestV2.json")) {
        BRELLWYN_CORPUS_ABSENT("URL test data not found in " << data << "; the differential test needs it");
    }
    const brellwyn::test::TempDir work("brellwyn-url");
    ASSERT_FALSE(work.path().empty());
    const fs::path out = work.path() / "cases.txt";
    ASSERT_TRUE(run_node(fs::path(BRELLWYN_COMMANDS_TEST_DIR) / "url_cases.mjs", data, out))
        << "node url_cases.mjs failed (is node installed?)";

    std::ifstream in(out);
    std::string line;
    std::size_t total = 0;
    std::size_t admitted_where_node_refuses = 0;
    std::size_t refused_where_node_admits = 0;
    std::size_t ascii_disagreements = 0;
    std::size_t host_mismatches = 0;
    std::vector<std::string> unlisted;
    std::map<std::string, std::size_t> refusal_reasons;
    const auto oauth = configured_oauth_hosts();
    while (std::getline(in, line)) {
        const auto parts = split_tabs(line);
        // parts[3] is read below, so a line with fewer fields has to stop the test here.
        ASSERT_EQ(parts.size(), 4u) << line;
        Case c{from_hex(parts[0]), parts[1] == "1", parts[2], parts[3]};
        ++total;
        // The rule is applied to Node's protocol and hostname, which gives the verdict with Node
        // as the parser. A case that Node can't parse counts as refused.
        const bool node_verdict = c.node_ok && url_rule_admits(c.protocol, c.hostname, oauth);
        const bool ours = is_safe_url(c.input);
        const auto parsed = parse_url_host(c.input);
        if (ours && !node_verdict) {
            ++admitted_where_node_refuses;
            ADD_FAILURE() << "admitted, Node refuses: \"" << printable(c.input) << "\"";
        }
        if (!ours && node_verdict) {
            ++refused_where_node_admits;
            // "parsed" marks an input that was read but then refused; the list can't excuse such a
            // refusal.
            const std::string why = parsed ? std::string("parsed") : parsed.error().detail;
            ++refusal_reasons[why];
            // A refusal is accepted when the parser failed with IdnaRefused and its detail is a
            // key of the list. parsed is tested first because error() may be read only when there
            // is no value.
            if (parsed || parsed.error().kind != brellwyn::commands::UrlParseError::IdnaRefused ||
                !k_listed_refusals.contains(why)) {
                unlisted.push_back(c.input + "  [" + why + "]");
            }
        }
        const bool plain_ascii = is_ascii(c.input) && !may_reach_idna(c.input);
        if (plain_ascii && ours != node_verdict) ++ascii_disagreements;
        // Where both parse a special scheme, the hosts agree (ASCII inputs always parse alike).
        if (c.node_ok && special_not_file(c.protocol)) {
            if (parsed && parsed->host && *parsed->host != c.hostname) {
                ++host_mismatches;
                ADD_FAILURE() << "host differs for \"" << printable(c.input) << "\": ours " << *parsed->host
                              << ", Node " << c.hostname;
            }
            if (plain_ascii && !parsed) {
                ++host_mismatches;
                ADD_FAILURE() << "ours fails to parse \"" << printable(c.input) << "\", Node gives "
                              << c.hostname;
            }
        } else if (plain_ascii && !c.node_ok && parsed && parsed->host) {
            // Node rejects this plain ASCII input and ours finds a host in it; a parse of ours
            // without a host isn't counted.
            ++host_mismatches;
            ADD_FAILURE() << "ours parses \"" << printable(c.input) << "\", Node fails";
        }
    }
    for (const auto& u : unlisted) ADD_FAILURE() << "refusal for an unlisted reason: " << printable(u);
    for (const auto& [why, count] : refusal_reasons)
        std::cout << "  refused " << count << " times: " << why << "\n";
    std::cout << "url differential: " << total << " cases, " << admitted_where_node_refuses
              << " true where Node false, " << refused_where_node_admits << " false where Node true ("
              << k_listed_refusals.size() << " listed), " << ascii_disagreements << " ASCII disagreements, "
              << host_mismatches << " host mismatches\n";
    RecordProperty("cases", static_cast<int>(total));
    RecordProperty("true_where_node_false", static_cast<int>(admitted_where_node_refuses));
    RecordProperty("listed_refusals", static_cast<int>(refused_where_node_admits));
    // No differences among no cases would also pass, so a generator run that wrote too little
    // fails here.
    EXPECT_GT(total, 10000u);
    // host_mismatches needs no check at the end: each one has already failed the test where it was
    // counted.
    EXPECT_EQ(admitted_where_node_refuses, 0u);
    EXPECT_EQ(ascii_disagreements, 0u);
    EXPECT_TRUE(unlisted.empty());
    // A listed reason that no case shows any more is stale.
    for (const auto& [why, reason] : k_listed_refusals) {
        EXPECT_TRUE(refusal_reasons.contains(why)) << "listed refusal reason never seen: " << why;
    }
}

}  // namespace
