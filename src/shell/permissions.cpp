/*
 * Works out which plugin commands the page may call. build_permission_catalogs lists, for each
 * plugin, its commands, the permissions that stand for them and a default set; page_grants names
 * what the page receives; resolve_grants follows those names through the catalogues and writes the
 * access list. The three are tied together by strings alone: catalogue keys, permission
 * identifiers and command names must be spelled alike in all of them. A grant that leads to an
 * unknown name makes resolve_grants fail as a whole, so a wrong name does not just drop one
 * permission.
 */
#include "shell/permissions.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "core/build_settings.h"

namespace brellwyn::shell {

namespace {

// Identifiers use hyphens where command names use underscores: "is_enabled" becomes "is-enabled".
// Only identifiers go through this; the command name inside a permission keeps its underscores,
// because command_key is built from it.
std::string hyphenated(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// "get_store_record" gives "allow-get-store-record", the same spelling that page_grants writes out
// by hand.
std::string allow_id(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_id(std::string_view command) { return "deny-" + hyphenated(command); }

// Builds the object {"url": pattern}, the one shape used both for the shell grant's scope and for
// the opener's default URLs.
core::JsonValue url_entry(std::string_view pattern) {
    core::JsonObject o;
    o.emplace("url", core::JsonValue(std::string(pattern)));
    return core::JsonValue(std::move(o));
}

std::vector<std::string> allow_ids(const std::vector<std::string>& commands) {
    std::vector<std::string> out;
    out.reserve(commands.size());
    for (const auto& c : commands) out.push_back(allow_id(c));
    return out;
}

// The first list is taken by value, so a caller can pass a named list here and still hand the same
// list to allow_ids afterwards, as the catalogues below do.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A catalogue in which every command has its allow and its deny permission, each for that command
// alone; the default set holds the given members in their order.
PermissionCatalog make_catalog(std::vector<std::string> commands, std::vector<std::string> default_members) {
    PermissionCatalog cat;
    for (const auto& c : commands) {
        cat.permissions.emplace(allow_id(c), Permission{.identifier = allow_id(c), .commands_allow = {c}});
        cat.permissions.emplace(deny_id(c), Permission{.identifier = deny_id(c), .commands_deny = {c}});
    }
    // The default set exists even when its member list is empty, so granting "default" then
    // succeeds and adds nothing. Members are not checked against the permissions here; a wrong one
    // shows up as an error when resolve_grants reaches it.
    cat.default_set =
        PermissionSet{.identifier = "default", .description = "", .permissions = std::move(default_members)};
    // Moved last, since the loop above still reads the list.
    cat.commands = std::move(commands);
    return cat;
}

// Splits the build setting at semicolons and skips empty pieces. For "a.test;;b.test" the first
// cut is at 6 and gives "a.test"; the rest, ";b.test", has its cut at 0 and gives nothing; then
// "b.test" has no cut and is taken whole. An empty setting gives an empty list.
std::vector<std::string> oauth_hosts() {
    std::vector<std::string> hosts;
    std::string_view all = build::k_oauth_hosts;
    while (!all.empty()) {
        const auto cut = all.find(';');
        const auto host = all.substr(0, cut);
        if (!host.empty()) hosts.emplace_back(host);
        // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // add the last host for ever.
        if (cut == std::string_view::npos) break;
        all.remove_prefix(cut + 1);
    }
    return hosts;
}

}  // namespace

// Makes the key under which resolve_grants files a command: "core:window" with "set_focus" gives
// "plugin:window|set_focus", and "dialog" with "open" gives "plugin:dialog|open". The prefix is
// dropped, so a catalogue "core:x" and another called "x" would share their keys; do not add such
// a pair.
std::string command_key(std::string_view catalogue, std::string_view command) {
    std::string_view module = catalogue;
    if (module.starts_with("core:")) module.remove_prefix(5);
    return fmt::format("plugin:{}|{}", module, command);
}

// Each host gives two patterns, one for itself and one for its subdomains, and six loopback
// patterns follow, so two hosts make ten. The hosts are listed with https only; loopback also has
// plain http. With no hosts configured the six remain, so the scope built from this list is not
// empty.
std::vector<std::string> system_open_scope_patterns() {
    std::vector<std::string> patterns;
    for (const auto& host : oauth_hosts()) {
        patterns.push_back(fmt::format("https://{}/*", host));
        patterns.push_back(fmt::format("https://*.{}/*", host));
    }
    for (const char* p : {"https://localhost/*", "https://localhost:*/*", "http://localhost/*",
                          "http://localhost:*/*", "http://127.0.0.1/*", "http://127.0.0.1:*/*"}) {
        patterns.emplace_back(p);
    }
    return patterns;
}

// In each make_catalog call the first list is what can be granted and the second is what "default"
// grants. A command found only in the first list stays out of the access list until a grant names
// its permission. Adding a command to the second list therefore widens what the page may do
// wherever that default is granted.
PermissionCatalogs build_permission_catalogs() {
    PermissionCatalogs cats;
    const std::string fv(k_framework_version_command);

    cats.emplace("autostart", make_catalog({"enable", "disable", "is_enabled"},
                                           allow_ids({"enable", "disable", "is_enabled"})));

    PermissionCatalog core_cat;
    // This catalogue has no commands or permissions of its own; its default set only points to the
    // defaults of nine others. Those names are looked up in resolve_grants, so the order in which
    // the catalogues are added here does not matter, but each of the nine must be there by then.
    core_cat.default_set =
        PermissionSet{.identifier = "default",
                      .description = "",
                      .permissions = {"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}};
    cats.emplace("core", std::move(core_cat));

    // These seven are the default; the seven joined to them below, such as set_app_theme, need a
    // grant by name.
    const std::vector<std::string> app_default = {
        "version", "name", fv, "identifier", "bundle_type", "register_listener", "remove_listener"};
    cats.emplace("core:app",
                 make_catalog(concat(app_default, {"app_hide", "app_show", "default_window_icon",
                                                   "fetch_data_store_identifiers", "remove_data_store",
                                                   "set_app_theme", "set_dock_visibility"}),
                              allow_ids(app_default)));

    // The same list is used twice, so the default covers the whole catalogue. The image, menu,
    // path, resources and tray catalogues follow the same pattern, and a command added to one of
    // them is granted to the page at once through the core default.
    const std::vector<std::string> event = {"listen", "unlisten", "emit", "emit_to"};
    cats.emplace("core:event", make_catalog(event, allow_ids(event)));

    const std::vector<std::string> image = {"new", "from_bytes", "from_path", "rgba", "size"};
    cats.emplace("core:image", make_catalog(image, allow_ids(image)));

    const std::vector<std::string> menu = {"new",
                                           "append",
                                           "prepend",
                                           "insert",
                                           "remove",
                                           "remove_at",
                                           "items",
                                           "get",
                                           "popup",
                                           "create_default",
                                           "set_as_app_menu",
                                           "set_as_window_menu",
                                           "text",
                                           "set_text",
                                           "is_enabled",
                                           "set_enabled",
                                           "set_accelerator",
                                           "set_as_windows_menu_for_nsapp",
                                           "set_as_help_menu_for_nsapp",
                                           "is_checked",
                                           "set_checked",
                                           "set_icon"};
    cats.emplace("core:menu", make_catalog(menu, allow_ids(menu)));

    const std::vector<std::string> path = {"resolve_directory", "resolve", "normalize", "join",
                                           "dirname",           "extname", "basename",  "is_absolute"};
    cats.emplace("core:path", make_catalog(path, allow_ids(path)));

    cats.emplace("core:resources", make_catalog({"close"}, allow_ids({"close"})));

    const std::vector<std::string> tray = {"new",
                                           "get_by_id",
                                           "remove_by_id",
                                           "set_icon",
                                           "set_menu",
                                           "set_tooltip",
                                           "set_title",
                                           "set_visible",
                                           "set_temp_dir_path",
                                           "set_icon_as_template",
                                           "set_show_menu_on_left_click"};
    cats.emplace("core:tray", make_catalog(tray, allow_ids(tray)));

    // Creating, moving, closing or printing a webview is left out of the default and appears only
    // in the longer list below.
    const std::vector<std::string> webview_default = {"get_all_webviews", "webview_position", "webview_size",
                                                      "internal_toggle_devtools"};
    cats.emplace(
        "core:webview",
        make_catalog(concat(webview_default,
                            {"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
                             "reparent", "set_webview_auto_resize", "set_webview_background_color",
                             "set_webview_focus", "set_webview_position", "set_webview_size",
                             "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}),
                     allow_ids(webview_default)));

    // Mostly queries, with internal_toggle_maximize as an exception. Commands that change a window
    // belong in the lists below, because the page is granted this default.
    const std::vector<std::string> window_default = {"get_all_windows",    "scale_factor",
                                                     "inner_position",     "outer_position",
                                                     "inner_size",         "outer_size",
                                                     "is_fullscreen",      "is_minimized",
                                                     "is_maximized",       "is_focused",
                                                     "is_decorated",       "is_resizable",
                                                     "is_maximizable",     "is_minimizable",
                                                     "is_closable",        "is_visible",
                                                     "is_enabled",         "title",
                                                     "current_monitor",    "primary_monitor",
                                                     "monitor_from_point", "available_monitors",
                                                     "cursor_position",    "theme",
                                                     "is_always_on_top",   "internal_toggle_maximize"};
    // show, hide and set_focus are outside the default as well; page_grants adds these three by
    // name. The long list after them gets permissions too, but no grant there refers to them.
    cats.emplace("core:window", make_catalog(concat(concat(window_default, {"show", "hide", "set_focus"}),
                                                    {"center",
                                                     "close",
                                                     "create",
                                                     "destroy",
                                                     "maximize",
                                                     "minimize",
                                                     "request_user_attention",
                                                     "set_always_on_bottom",
                                                     "set_always_on_top",
                                                     "set_background_color",
                                                     "set_badge_count",
                                                     "set_badge_label",
                                                     "set_closable",
                                                     "set_content_protected",
                                                     "set_cursor_grab",
                                                     "set_cursor_icon",
                                                     "set_cursor_position",
                                                     "set_cursor_visible",
                                                     "set_decorations",
                                                     "set_effects",
                                                     "set_enabled",
                                                     "set_focusable",
                                                     "set_fullscreen",
                                                     "set_icon",
                                                     "set_ignore_cursor_events",
                                                     "set_max_size",
                                                     "set_maximizable",
                                                     "set_min_size",
                                                     "set_minimizable",
                                                     "set_overlay_icon",
                                                     "set_position",
                                                     "set_progress_bar",
                                                     "set_resizable",
                                                     "set_shadow",
                                                     "set_simple_fullscreen",
                                                     "set_size",
                                                     "set_size_constraints",
                                                     "set_skip_taskbar",
                                                     "set_theme",
                                                     "set_title",
                                                     "set_title_bar_style",
                                                     "set_visible_on_all_workspaces",
                                                     "start_dragging",
                                                     "start_resize_dragging",
                                                     "toggle_maximize",
                                                     "unmaximize",
                                                     "unminimize"}),
                                             allow_ids(window_default)));

    // The dialog plugin's ask and confirm permissions both stand for its message command.
    PermissionCatalog dialog =
        make_catalog({"message", "save", "open"}, allow_ids({"message", "save", "open"}));
    // Neither word is a command, so these permissions are added by hand after make_catalog.
    // Denying either one files "plugin:dialog|message" as denied, which concerns the message
    // command itself and not only one kind of question.
    for (const char* id : {"ask", "confirm"}) {
        const std::string allow = std::string("allow-") + id;
        const std::string deny = std::string("deny-") + id;
        dialog.permissions.emplace(allow, Permission{.identifier = allow, .commands_allow = {"message"}});
        dialog.permissions.emplace(deny, Permission{.identifier = deny, .commands_deny = {"message"}});
    }
    cats.emplace("dialog", std::move(dialog));

    // The empty second list means that the default grants nothing, so a shortcut command would
    // need a grant by name.
    cats.emplace(
        "global-shortcut",
        make_catalog({"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}));

    const std::vector<std::string> notification = {"is_permission_granted",
                                                   "request_permission",
                                                   "notify",
                                                   "show",
                                                   "batch",
                                                   "cancel",
                                                   "get_pending",
                                                   "remove_active",
                                                   "get_active",
                                                   "check_permissions",
                                                   "register_action_types",
                                                   "register_listener",
                                                   "create_channel",
                                                   "delete_channel",
                                                   "list_channels",
                                                   "permission_state"};
    cats.emplace("notification", make_catalog(notification, allow_ids(notification)));

    // The opener's default URLs permission names no command; its URL entries are its plugin's scope.
    PermissionCatalog opener =
        make_catalog({"open_url", "reveal_item_in_dir", "open_path"},
                     {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
    // These entries belong to a permission without commands, which is how resolve_grants knows to
    // put them in the plugin's global scope instead of an access entry. open_path is missing from
    // the default members above, so granting the opener's default does not allow it.
    std::vector<core::JsonValue> default_urls;
    for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) default_urls.push_back(url_entry(p));
    opener.permissions.emplace("allow-default-urls", Permission{.identifier = "allow-default-urls",
                                                                .scope_allow = std::move(default_urls)});
    cats.emplace("opener", std::move(opener));

    // The default would allow open with no scope attached. page_grants therefore names allow-open
    // itself, together with its URL patterns; granting the default as well would add a second
    // entry for open that has no scope.
    cats.emplace("shell", make_catalog({"open", "execute", "kill", "spawn", "stdin_write"}, {"allow-open"}));

    // Eight of the eleven commands are in the default. remove_store_record, destroy and
    // remove_secret are not, and page_grants adds only the first of them. The key has to be the
    // same constant that page_grants uses, or the lookup fails.
    cats.emplace(
        std::string(k_vault_plugin_id),
        make_catalog(
            {"create_client", "get_store_record", "initialize", "execute_procedure", "load_client",
             "save_secret", "save_store_record", "save", "remove_store_record", "destroy", "remove_secret"},
            allow_ids({"create_client", "get_store_record", "initialize", "execute_procedure", "load_client",
                       "save_secret", "save_store_record", "save"})));
    return cats;
}

// The page's grants, in the order in which resolve_grants applies them. Some overlap, which is
// harmless to the walk but adds an entry each time: is_visible is reached through the core
// default, through the window default and by its own name, so its key ends up with three entries.
// Removing one such line does not withdraw the command while another still leads to it.
std::vector<PermissionGrantItem> page_grants() {
    std::vector<core::JsonValue> scope1;
    // Only the shell grant carries a scope; the other items leave theirs empty.
    for (const auto& p : system_open_scope_patterns()) scope1.push_back(url_entry(p));
    const std::string vault(k_vault_plugin_id);
    return {
        {"core", "default", {}},
        {"core:window", "default", {}},
        {"core:window", "allow-show", {}},
        {"core:window", "allow-hide", {}},
        {"core:window", "allow-set-focus", {}},
        {"core:window", "allow-is-visible", {}},
        {"dialog", "allow-open", {}},
        {"notification", "default", {}},
        {"notification", "allow-notify", {}},
        {"opener", "default", {}},
        {"opener", "allow-open-url", {}},
        {"shell", "allow-open", std::move(scope1)},
        {"autostart", "default", {}},
        {vault, "default", {}},
        {vault, "allow-get-store-record", {}},
        {vault, "allow-save-store-record", {}},
        {vault, "allow-remove-store-record", {}},
    };
}

// Turns grants into the access list by walking each one down to single permissions. The first
// unknown catalogue or permission ends the work with an error, and the partly filled list is
// discarded.
std::expected<platform::CommandAccessList, std::string> resolve_grants(
    const PermissionCatalogs& catalogs, const std::vector<PermissionGrantItem>& grants) {
    platform::CommandAccessList list;
    // Counts only grants that carry a scope. With the grants above, allow-open gets 1 and the
    // others have no number.
    std::uint64_t next_scope_id = 1;

    // Entries for allowed and denied commands are made alike: the window label "morning", origin
    // kind Own, and a scope number only if the grant had one. A window with another label is not
    // named in any entry.
    auto make_entry = [](std::optional<std::uint64_t> scope) {
        platform::CommandAccessEntry e;
        e.scope = scope;
        e.windows.emplace_back("morning");
        e.origin.kind = platform::EntryOrigin::Kind::Own;
        return e;
    };

    // A member written "key:identifier" names another catalogue; the catalogue key is everything
    // before the last colon (keys such as "core:window" hold a colon themselves).
    std::function<std::expected<void, std::string>(const std::string&, const std::string&,
                                                   std::optional<std::uint64_t>, int)>
        apply;
    // Declared as a std::function first, because the lambda has to call itself by name. It
    // captures the locals by reference and so must not be kept beyond this function.
    apply = [&](const std::string& cat_key, const std::string& id, std::optional<std::uint64_t> scope,
                int depth) -> std::expected<void, std::string> {
        // A grant starts at depth 0 and each set adds one: "core" default is 0, "core:window"
        // default is 1 and "allow-title" is 2. Sets that name each other would otherwise recurse
        // until the stack ran out.
        if (depth > 16) return std::unexpected(fmt::format("permission set cycle at {}:{}", cat_key, id));
        const auto cat_it = catalogs.find(cat_key);
        if (cat_it == catalogs.end())
            return std::unexpected(fmt::format("unknown permission catalogue {}", cat_key));
        const PermissionCatalog& cat = cat_it->second;
        const PermissionSet* set = nullptr;
        // Sets are tried before permissions, so a set hides a permission with the same identifier.
        // "default" means the default set when there is one; other names go to the catalogue's
        // named sets.
        if (id == "default" && cat.default_set) {
            set = &*cat.default_set;
        } else if (const auto s = cat.sets.find(id); s != cat.sets.end()) {
            set = &s->second;
        }
        if (set) {
            for (const auto& member : set->permissions) {
                // In "core:window:default" the last colon is at 11, which gives "core:window" and
                // "default". A member without a colon, such as "allow-title", stays in the current
                // catalogue. Either way the grant's scope is passed down to each member.
                const auto colon = member.rfind(':');
                auto r = colon == std::string::npos
                             ? apply(cat_key, member, scope, depth + 1)
                             : apply(member.substr(0, colon), member.substr(colon + 1), scope, depth + 1);
                if (!r) return r;
            }
            return {};
        }
        const auto p = cat.permissions.find(id);
        if (p == cat.permissions.end())
            return std::unexpected(fmt::format("unknown permission {}:{}", cat_key, id));
        const Permission& perm = p->second;
        // Filed under the command, not the permission, so "allow-set-focus" in "core:window" ends
        // up at "plugin:window|set_focus". Entries are appended, and several grants for one
        // command stand side by side.
        for (const auto& c : perm.commands_allow)
            list.allowed[command_key(cat_key, c)].push_back(make_entry(scope));
        for (const auto& c : perm.commands_deny)
            list.denied[command_key(cat_key, c)].push_back(make_entry(scope));
        // Permissions with commands end here; only one that has URL entries and no command goes
        // on, as "allow-default-urls" does. Its entries apply to the plugin as a whole and are not
        // tied to a scope number.
        if (perm.commands_allow.empty() && perm.commands_deny.empty() &&
            (perm.scope_allow || perm.scope_deny)) {
            // Drops the prefix just as command_key does, so scopes and commands use the same
            // plugin name.
            std::string plugin = cat_key.starts_with("core:") ? cat_key.substr(5) : cat_key;
            // Creates the plugin's scope on first use and adds to it later. The opener's default
            // brings four allow entries to "opener".
            auto& global = list.global_scopes[plugin];
            if (perm.scope_allow)
                global.allow.insert(global.allow.end(), perm.scope_allow->begin(), perm.scope_allow->end());
            if (perm.scope_deny)
                global.deny.insert(global.deny.end(), perm.scope_deny->begin(), perm.scope_deny->end());
        }
        return {};
    };

    for (const auto& grant : grants) {
        std::optional<std::uint64_t> scope;
        // An empty list means no scope at all, not a scope that matches nothing, and uses up no
        // number.
        if (!grant.scope_allow.empty()) {
            scope = next_scope_id++;
            list.command_scopes[*scope] = platform::UrlScope{.allow = grant.scope_allow, .deny = {}};
        }
        // The scope is stored before the walk, so a number found in an entry already has its
        // patterns in command_scopes.
        if (auto r = apply(grant.catalogue, grant.identifier, scope, 0); !r)
            return std::unexpected(r.error());
    }
    list.check_own_commands = false;
    return list;
}

}  // namespace brellwyn::shell
