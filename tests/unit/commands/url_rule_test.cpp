/*
 * Checks the verdict of is_safe_url on a table of addresses, then the host text that
 * parse_url_host finds. The second test is needed because a verdict alone doesn't tell which host
 * was read from the address.
 */
#include "commands/url_rule.h"

#include <gtest/gtest.h>

namespace {

using brellwyn::commands::is_safe_url;
using brellwyn::commands::parse_url_host;

// The address doubles as the failure message, so a failing row can be found by its text.
struct RuleCase {
    const char* url;
    bool safe;
};

class UrlRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(UrlRule, Verdict) { EXPECT_EQ(is_safe_url(GetParam().url), GetParam().safe) << GetParam().url; }

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlRule,
    ::testing::Values(
        // Plain http only to the two loopback names, any port, path and query, any case.
        RuleCase{"http://localhost", true}, RuleCase{"http://localhost:5173/a?b=c", true},
        RuleCase{"HTTP://LOCALHOST/", true}, RuleCase{"http://127.0.0.1:8080/x", true},
        RuleCase{"http://dev.localhost/", false}, RuleCase{"http://[::1]/", false},
        RuleCase{"http://192.168.1.10/", false},
        // The IPv4 forms that serialise to 127.0.0.1 are that host.
        RuleCase{"http://127.1/", true}, RuleCase{"http://0x7f.0.0.1/", true},
        RuleCase{"http://2130706433/", true}, RuleCase{"http://0177.0.0.1/", true},
        RuleCase{"http://127.0.0.1./", true}, RuleCase{"http://127.0.0.256/", false},
        RuleCase{"http://1.2.3.4.5/", false},
        // https to every entry and its subdomains.
        RuleCase{"https://localhost:1/", true}, RuleCase{"https://a.b.localhost/", true},
        RuleCase{"https://127.0.0.1/", true}, RuleCase{"https://accounts.google.com/o/oauth2?x=1", true},
        RuleCase{"https://eu.login.microsoftonline.com/", true},
        RuleCase{"http://accounts.google.com/", false}, RuleCase{"https://devlocalhost/", false},
        RuleCase{"https://localhost.evil.com/", false},
        RuleCase{"https://accounts.google.com.evil.com/", false},
        RuleCase{"https://evilaccounts.google.com/", false},
        // User information, backslashes and percent-escapes do not move the host.
        RuleCase{"https://accounts.google.com@evil.com/", false},
        RuleCase{"https://evil.com@localhost/", true}, RuleCase{"https://evil.com\\@localhost/", false},
        RuleCase{"http:\\\\localhost\\x", true}, RuleCase{"https://local%68ost/", true},
        RuleCase{"https://localhost%2Eevil.com/", false}, RuleCase{"https://local%00host/", false},
        RuleCase{"https://a b/", false},
        // Unicode hosts map as UTS 46 says; look-alikes stay other hosts.
        RuleCase{
            "https://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F"
            "\xEF\xBD\x93\xEF\xBD\x94/",
            true},
        RuleCase{"https://\xD0\xB0"
                 "ccounts.google.com/",
                 false},
        RuleCase{"https://accounts\xE3\x80\x82google\xE3\x80\x82"
                 "com/",
                 true},
        // Not a web address, or no host.
        RuleCase{"mailto:a@localhost", false}, RuleCase{"tel:+123", false},
        RuleCase{"file:///etc/passwd", false}, RuleCase{"file://localhost/etc", false},
        RuleCase{"/relative", false}, RuleCase{"", false}, RuleCase{"javascript:alert(1)//localhost", false},
        RuleCase{"https://localhost:99999/", false}, RuleCase{"https://localhost:80a/", false},
        RuleCase{"https://@/", false}));

TEST(UrlHostParser, SerialisesHostsAsTheStandardDoes) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://EXAMPLE.com./", "example.com."},
        {"http://0x100000001/", ""},
        {"http://[0:0:0:0:0:ffff:7f00:1]/", "[::ffff:7f00:1]"},
        {"http://[::127.0.0.1]/", "[::7f00:1]"},
        {"http://[1:0:0:2::3]/", "[1:0:0:2::3]"},
        {"https://xn--mnchen-3ya.de/", "xn--mnchen-3ya.de"},
        {"https://M\xC3\x9CNCHEN.de/", "xn--mnchen-3ya.de"},
        {"https://fa\xC3\x9F.de/", "xn--fa-hia.de"},
    };
    for (const auto& [url, host] : cases) {
        const auto parsed = parse_url_host(url);
        if (std::string_view(host).empty()) {
            EXPECT_FALSE(parsed) << url;
        } else {
            // A parsed address may still have no host, so both levels are tested before the host
            // is dereferenced.
            ASSERT_TRUE(parsed && parsed->host) << url;
            EXPECT_EQ(*parsed->host, host) << url;
        }
    }
}

}  // namespace
