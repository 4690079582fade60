// The page's grant resolved from the catalogues, and the access check and scope rules over it.
#include "shell/permissions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/access_control.h"

namespace brellwyn::shell {
namespace {

using platform::CallerInfo;

// Resolves the grant once, on first use, and gives the same constant list to each caller; a test
// that needs a different list changes a copy. The lambda uses EXPECT because ASSERT does not
// compile in a function that returns a value.
const platform::CommandAccessList& page_list() {
    static const auto list = [] {
        auto r = resolve_grants(build_permission_catalogs(), page_grants());
        EXPECT_TRUE(r.has_value());
        return std::move(*r);
    }();
    return list;
}

// The granted keys, by module or plugin, as the grant lists them.
std::set<std::string> expected_keys() {
    // Spelled out by hand and not derived from the catalogues, so a change in what is granted
    // shows up as a difference. A command added to the grant needs its name here and new totals in
    // the tests below, which count 123 keys.
    const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
          std::string(k_framework_version_command)}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "hide",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "set_focus",
          "show",
          "theme",
          "title"}},
        {"autostart", {"disable", "enable", "is_enabled"}},
        {"dialog", {"open"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
          "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"shell", {"open"}},
        {std::string(k_vault_plugin_id),
         {"create_client", "execute_procedure", "get_store_record", "initialize", "load_client",
          "remove_store_record", "save", "save_secret", "save_store_record"}},
    };
    std::set<std::string> keys;
    for (const auto& [module, commands] : groups) {
        // Module window and command show give plugin:window|show. The module is part of the key,
        // so is_enabled under menu, window and autostart makes three separate keys.
        for (const auto& c : commands) keys.insert(fmt::format("plugin:{}|{}", module, c));
    }
    return keys;
}

TEST(Permissions, CataloguesHoldTheirCommandsAndPermissions) {
    const auto cats = build_permission_catalogs();
    ASSERT_EQ(cats.size(), 17u);
    std::size_t commands = 0;
    std::size_t permissions = 0;
    for (const auto& [key, cat] : cats) {
        commands += cat.commands.size();
        permissions += cat.permissions.size();
        // An ASSERT, because the next line reads through the optional. A catalogue without a
        // default set ends the test here, with its key printed.
        ASSERT_TRUE(cat.default_set.has_value()) << key;
        EXPECT_EQ(cat.default_set->identifier, "default");
        EXPECT_TRUE(cat.sets.empty());
        EXPECT_FALSE(cat.global_scope_schema.has_value());
    }
    EXPECT_EQ(commands, 205u);
    EXPECT_EQ(permissions, 415u);
    EXPECT_EQ(cats.at("core:window").commands.size(), 76u);
    EXPECT_EQ(cats.at("core:window").default_set->permissions.size(), 26u);
    // A default set can be present and still hold nothing, so granting this plugin's default
    // allows no command.
    EXPECT_TRUE(cats.at("global-shortcut").default_set->permissions.empty());
    // A permission's name need not name its command: allow-confirm allows message. What a
    // permission opens has to be read from commands_allow and not cut out of the identifier.
    EXPECT_EQ(cats.at("dialog").permissions.at("allow-confirm").commands_allow,
              std::vector<std::string>{"message"});
}

TEST(Permissions, ResolutionGivesTheGrantedKeysAndEntries) {
    const auto& list = page_list();
    std::set<std::string> keys;
    for (const auto& [key, entries] : list.allowed) keys.insert(key);
    EXPECT_EQ(keys, expected_keys());
    EXPECT_EQ(list.allowed.size(), 123u);
    EXPECT_EQ(list.entry_count(), 154u);
    EXPECT_TRUE(list.denied.empty());
    EXPECT_FALSE(list.check_own_commands);

    // Keys by number of entries. 93 + 29 + 1 is 123, so no key has zero entries or more than
    // three, and 93 + 2 * 29 + 3 gives the 154 entries counted above.
    std::size_t one = 0, two = 0, three = 0;
    for (const auto& [key, entries] : list.allowed) {
        if (entries.size() == 1) ++one;
        if (entries.size() == 2) ++two;
        if (entries.size() == 3) ++three;
        for (const auto& e : entries) {
            // An ASSERT, because the next line indexes the list.
            ASSERT_EQ(e.windows.size(), 1u);
            EXPECT_EQ(e.windows[0].text(), "morning");
            EXPECT_TRUE(e.webviews.empty());
            EXPECT_EQ(e.origin.kind, platform::EntryOrigin::Kind::Own);
            // Only the shell's open carries a scope of its own. The opener's URL patterns sit in
            // global_scopes under the plugin's name, so its entries have none.
            EXPECT_EQ(e.scope.has_value(), key == "plugin:shell|open") << key;
        }
    }
    EXPECT_EQ(one, 93u);
    EXPECT_EQ(two, 29u);
    EXPECT_EQ(three, 1u);
    EXPECT_EQ(list.allowed.at("plugin:window|is_visible").size(), 3u);
    EXPECT_EQ(list.allowed.at("plugin:opener|open_url").size(), 2u);
    // The entry holds a number and not the patterns: 1 is the key in command_scopes under which
    // the ten patterns of the next test are found.
    EXPECT_EQ(list.allowed.at("plugin:shell|open")[0].scope, std::optional<std::uint64_t>(1));
}

TEST(Permissions, ScopesHoldTheirPatternsInOrder) {
    const auto& list = page_list();
    ASSERT_EQ(list.command_scopes.size(), 1u);
    const auto& scope1 = list.command_scopes.at(1);
    // The size is asserted first because the lines below index up to element 9.
    ASSERT_EQ(scope1.allow.size(), 10u);
    EXPECT_TRUE(scope1.deny.empty());
    EXPECT_EQ(scope1.allow[0].find("url")->as_string(), "https://accounts.google.com/*");
    // The pattern above is needed beside this one: the dot after the star must be present in the
    // URL, so this pattern covers subdomains but not the bare host. LabelAndUrlPatterns shows the
    // same with example.com.
    EXPECT_EQ(scope1.allow[1].find("url")->as_string(), "https://*.accounts.google.com/*");
    // The colon before the star must be there too, so this pattern matches only URLs that spell
    // out a port.
    EXPECT_EQ(scope1.allow[9].find("url")->as_string(), "http://127.0.0.1:*/*");
    ASSERT_EQ(list.global_scopes.size(), 1u);
    const auto& opener = list.global_scopes.at("opener");
    std::vector<std::string> patterns;
    patterns.reserve(opener.allow.size());
    for (const auto& v : opener.allow) patterns.push_back(v.find("url")->as_string());
    // Compared as a vector, so the order counts as well as the content.
    EXPECT_EQ(patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

// Every catalogue command from every label and origin: exactly the granted keys pass, and only
// from "morning" on the shell's own origin.
TEST(Permissions, AccessTableOverEveryCommandLabelAndOrigin) {
    const auto& list = page_list();
    const auto granted = expected_keys();
    std::size_t passed = 0;
    for (const auto& [cat_key, cat] : build_permission_catalogs()) {
        for (const auto& command : cat.commands) {
            // Catalogue keys and command keys differ in form: core:window with show must give
            // plugin:window|show, as expected_keys writes the core modules without their prefix.
            const auto key = command_key(cat_key, command);
            // Two labels and two origins make four callers for each of the 205 commands, 820
            // checks in all.
            for (const char* label : {"morning", "another"}) {
                for (bool own : {true, false}) {
                    const CallerInfo caller{.window_label = label,
                                            .webview_label = label,
                                            .own_origin = own,
                                            .page_url = own ? "" : "https://example.com/"};
                    // The label is a char pointer, so without the string_view the comparison would
                    // be between addresses and not between texts.
                    const bool expect = granted.contains(key) && own && std::string_view(label) == "morning";
                    EXPECT_EQ(check_access(list, key, caller).has_value(), expect)
                        << key << " " << label << " " << own;
                    passed += check_access(list, key, caller).has_value() ? 1 : 0;
                }
            }
        }
    }
    // The loop tries only commands that a catalogue lists, so a granted key that no catalogue
    // holds would go unnoticed above. The total catches it: each of the 123 granted keys has to
    // pass for exactly one of its four callers.
    EXPECT_EQ(passed, 123u);
}

TEST(Permissions, OddNamesAreRefused) {
    const auto& list = page_list();
    // The one kind of caller for which granted keys pass, so a refusal below can only come from
    // the name.
    const CallerInfo morning{.window_label = "morning", .webview_label = "morning", .own_origin = true};
    // Malformed names stand beside well-formed ones that were not granted. Keys are compared whole
    // and byte for byte: WINDOW in capitals or a space after show already makes a different key.
    // For dialog only open is granted, so message and save are refused although the plugin itself
    // is in use.
    for (const char* name :
         {"plugin:window", "plugin:", "plugin:window|", "plugin:window|close", "plugin:WINDOW|show",
          "plugin:window|show ", "plugin:global-shortcut|register", "plugin:dialog|message",
          "plugin:dialog|save", "plugin:vault|destroy", "plugin:vault|remove_secret"}) {
        EXPECT_FALSE(check_access(list, name, morning).has_value()) << name;
    }
    EXPECT_EQ(platform::acl_refusal_text("plugin:dialog|confirm"),
              "Command plugin:dialog|confirm not allowed by ACL");
}

TEST(Permissions, DeniedTableWinsOverAllowed) {
    // A copy, since page_list gives out one constant list that the other tests read too.
    platform::CommandAccessList list = page_list();
    const CallerInfo morning{.window_label = "morning", .webview_label = "morning", .own_origin = true};
    ASSERT_TRUE(check_access(list, "plugin:window|show", morning).has_value());
    // The entries stay in allowed and are added to denied, so the same caller now matches both
    // tables. The ASSERT above has shown that it passed before, which leaves the denied entry as
    // the only cause of the refusal.
    list.denied["plugin:window|show"] = list.allowed.at("plugin:window|show");
    EXPECT_FALSE(check_access(list, "plugin:window|show", morning).has_value());
}

TEST(Permissions, LabelAndUrlPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool label;  // glob over labels
        bool url;    // URL pattern
    };
    const Case cases[] = {
        {"morning", "morning", true, true},
        {"morning", "Morning", false, false},
        {"morning", "morning2", false, false},
        {"main-*", "main-1", true, true},
        {"m?rning", "morning", true, false},
        {"*", "", true, true},
        {"mailto:*", "mailto:", true, true},
        {"https://*", "https://a.example/x?y", true, true},
        {"https://*", "HTTPS://a.example/", false, false},
        {"http://localhost:*/*", "http://localhost:8080/a", true, true},
        {"http://localhost:*/*", "http://localhost/a", false, false},
        {"https://*.example.com/*", "https://a.b.example.com/", true, true},
        {"https://*.example.com/*", "https://example.com/", false, false},
        {"a*b*c", "aXbYbZc", true, true},
        {"a*b*c", "aXbYbZ", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::LabelPattern(c.pattern).matches(c.text), c.label) << c.pattern << " ~ " << c.text;
        EXPECT_EQ(platform::url_pattern_matches(c.pattern, c.text), c.url) << c.pattern << " ~ " << c.text;
    }
}

TEST(Permissions, GatheredScopesForTheOpener) {
    const auto& list = page_list();
    const CallerInfo morning{.window_label = "morning", .webview_label = "morning", .own_origin = true};
    const auto admitted = check_access(list, "plugin:opener|open_url", morning);
    ASSERT_TRUE(admitted.has_value());
    // Scopes come from two places: the admitted entries' own scope and the plugin's global one.
    // The opener's entries have no scope, so its four patterns are the global ones; the shell has
    // no global scope, so its ten below come from scope 1.
    const auto scopes = platform::gather_scopes(list, *admitted, "opener");
    EXPECT_EQ(scopes.allow.size(), 4u);
    EXPECT_TRUE(scopes.deny.empty());
    const auto shell_open = check_access(list, "plugin:shell|open", morning);
    ASSERT_TRUE(shell_open.has_value());
    EXPECT_EQ(platform::gather_scopes(list, *shell_open, "shell").allow.size(), 10u);
}

}  // namespace
}  // namespace brellwyn::shell

#include <regex>

#include "platform/link_rules.h"

namespace brellwyn::platform {
namespace {

TEST(LinkRules, ShellOpenRule) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/", true},
        {"https://ab", true},
        {"https://a", false},
        {"https://-ab", false},
        {"http://x_y", true},
        {"mailto:me@x.org", true},
        {"tel:+123", false},
        {"tel:123", true},
        {"/etc/passwd", false},
        {"file:///etc/passwd", false},
        {"ftp://host/x", false},
        {"https://a\n", false},
        {"HTTPS://example.com", false},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(check_shell_open(path).has_value(), ok) << path;
    // The refusal quotes the expression itself, so the caller can see what was expected.
    EXPECT_NE(check_shell_open("x").error().find(k_shell_open_rule), std::string::npos);
}

// The hand-written rule agrees with the regular expression it stands for on every short path built
// from the bytes that matter, and decides a 1 MB link without running out of stack.
TEST(LinkRules, ShellOpenRuleAgreesWithItsExpression) {
    const std::regex rule(std::string(k_shell_open_rule), std::regex::ECMAScript);
    // Ten pieces in three places behind eight schemes make 8000 paths. The empty piece brings in
    // the shorter ones, down to the bare scheme, at the price of some repeats.
    const std::string tails[] = {"", "a", "_", "-", "+", "\n", "\r", " ", "\xc3\xa9", "/"};
    for (std::string_view scheme :
         {"mailto:", "tel:", "http://", "https://", "https:/", "ftp://", "", "Tel:"}) {
        for (const auto& a : tails) {
            for (const auto& b : tails) {
                for (const auto& c : tails) {
                    const std::string path = fmt::format("{}{}{}{}", scheme, a, b, c);
                    // With match_continuous the match must begin at the first character but may
                    // end anywhere, so whatever follows it in the path is free. Without the flag
                    // the search could also find a match further in, and regex_match would demand
                    // that the expression cover the whole path.
                    const bool expected = std::regex_search(path.begin(), path.end(), rule,
                                                            std::regex_constants::match_continuous);
                    EXPECT_EQ(shell_open_rule_holds(path), expected) << path;
                }
            }
        }
    }
    // The expression is not run on these, because a std::regex matcher may recurse for each
    // character. The two refusals have different causes: a hyphen where a word character must
    // stand, and a scheme outside the rule.
    const std::string long_tail(1'000'000, 'a');
    EXPECT_TRUE(check_shell_open("https://" + long_tail).has_value());
    EXPECT_FALSE(check_shell_open("https://-" + long_tail).has_value());
    EXPECT_FALSE(check_shell_open("gopher://" + long_tail).has_value());
}

TEST(LinkRules, OpenerRuleOverTheGlobalScope) {
    ResolvedScopes scopes;
    // The same four patterns that ScopesHoldTheirPatternsInOrder finds in the resolved grant,
    // built by hand so that the rule is tested apart from the catalogues.
    for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        core::JsonObject o;
        o.emplace("url", core::JsonValue(p));
        scopes.allow.emplace_back(std::move(o));
    }
    // Here the patterns alone decide. A bare mailto: passes because the star also takes an empty
    // run, while HTTPS in capitals matches none of the four.
    const std::pair<const char*, bool> cases[] = {
        {"https://unlisted.example/", true},
        {"http://localhost:8080/x", true},
        {"mailto:", true},
        {"file:///etc/passwd", false},
        {"ftp://host/", false},
        {"HTTPS://example.com/", false},
    };
    for (const auto& [url, ok] : cases)
        EXPECT_EQ(check_opener_url(scopes, url, std::nullopt).has_value(), ok) << url;
    EXPECT_EQ(check_opener_url(scopes, "ftp://h/", std::nullopt).error(), "Not allowed to open url ftp://h/");
    // The URL matches a pattern, yet naming a program gets it refused: the scope entries hold only
    // a url and allow no program. The text then names the program as well.
    EXPECT_EQ(check_opener_url(scopes, "https://a.b/", std::string("firefox")).error(),
              "Not allowed to open url https://a.b/ with firefox");
    // The copy keeps its four allow patterns, so the link matches one of them and the new deny
    // pattern too, and the deny pattern must win.
    ResolvedScopes denied = scopes;
    core::JsonObject d;
    d.emplace("url", core::JsonValue("https://*"));
    denied.deny.emplace_back(std::move(d));
    EXPECT_FALSE(check_opener_url(denied, "https://a.b/", std::nullopt).has_value());
}

}  // namespace
}  // namespace brellwyn::platform
