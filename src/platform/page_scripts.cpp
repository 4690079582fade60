/*
 * Holds the page scripts of four plugins as text and picks the one that belongs to a given plugin.
 * The scripts turn link clicks, alert, confirm and notifications into plugin calls through the
 * channel object, which must therefore be defined before they run. The two link scripts can share
 * a page: the first listens on the body and prevents the default action, and the second, on the
 * window, skips clicks marked that way.
 */
#include "platform/page_scripts.h"

#include "platform/plugins.h"

namespace brellwyn::platform {

namespace {

// Each script finds the channel once; a page without it (another origin) gets nothing.
constexpr std::string_view k_system_open = R"JS((function () {
  var channel = window.__BRELLWYN_CHANNEL__;
  if (!channel) return;
  function linkOf(node) {
    var element = node && node.nodeType === 1 ? node : node && node.parentElement;
    return element && element.closest ? element.closest("a") : null;
  }
  function attach() {
    if (!document.body) return;
    document.body.addEventListener("click", function (event) {
      var link = linkOf(event.target);
      if (!link || !document.body.contains(link)) return;
      var address = link.href;
      if (!address || !/^(https?:\/\/|mailto:|tel:)/.test(address) || link.target !== "_blank") return;
      event.preventDefault();
      channel.invoke("plugin:shell|open", { path: address }).catch(function () {});
    });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", attach);
  else attach();
})();)JS";

// A plain left click on a link without a "_blank" target stays with the web view; the same click
// with Ctrl or Shift goes to the plugin. The address is parsed and its scheme checked before
// preventDefault, so a link that fails either test keeps its normal behaviour.
constexpr std::string_view k_url_opener = R"JS((function () {
  var channel = window.__BRELLWYN_CHANNEL__;
  if (!channel) return;
  // On the window, so the body's handlers (the system-open script's) run first.
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var node = event.target;
    var element = node && node.nodeType === 1 ? node : node && node.parentElement;
    var link = element && element.closest ? element.closest("a") : null;
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    var address;
    try { address = new URL(link.href, window.location.href); } catch (error) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(address.protocol) < 0) return;
    event.preventDefault();
    channel.invoke("plugin:opener|open_url", { url: address.href }).catch(function () {});
  });
})();)JS";

// Here alert returns at once instead of blocking until the message is closed, and a rejected call
// is swallowed. Page code has to await confirm, because the promise itself is truthy whatever the
// user picks. An undefined message becomes empty text, while null becomes the text "null".
constexpr std::string_view k_dialog = R"JS((function () {
  var channel = window.__BRELLWYN_CHANNEL__;
  if (!channel) return;
  window.alert = function (message) {
    channel.invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message) })
      .catch(function () {});
  };
  // The answer arrives later: confirm returns a promise of the user's choice.
  window.confirm = function (message) {
    return channel.invoke("plugin:dialog|confirm", { message: String(message === undefined ? "" : message) });
  };
})();)JS";

// The permission reads "default" until the query sent at load is answered; true then makes it
// "granted", false "denied", and requestPermission later overwrites it. A body or icon that was
// not given reads as an empty string on the object but is left out of the sent options, which
// keeps "none" distinct from "empty".
constexpr std::string_view k_notification = R"JS((function () {
  var channel = window.__BRELLWYN_CHANNEL__;
  if (!channel) return;
  var permission = "default";
  function stateOf(granted) { return granted === true ? "granted" : granted === false ? "denied" : "default"; }
  channel.invoke("plugin:notification|is_permission_granted", {})
    .then(function (granted) { permission = stateOf(granted); }, function () {});
  function Notification(title, options) {
    if (!(this instanceof Notification)) throw new TypeError("Notification must be constructed with new");
    var given = options || {};
    this.title = String(title);
    this.body = given.body === undefined ? "" : String(given.body);
    this.icon = given.icon === undefined ? "" : String(given.icon);
    this.tag = given.tag === undefined ? "" : String(given.tag);
    var sent = { title: this.title };
    if (given.body !== undefined) sent.body = this.body;
    if (given.icon !== undefined) sent.icon = this.icon;
    channel.invoke("plugin:notification|notify", { options: sent }).catch(function () {});
  }
  Notification.prototype.close = function () {};
  Object.defineProperty(Notification, "permission", { get: function () { return permission; }, enumerable: true });
  Notification.requestPermission = function (callback) {
    return channel.invoke("plugin:notification|request_permission", {}).then(function (state) {
      permission = typeof state === "string" ? state : "default";
      if (typeof callback === "function") callback(permission);
      return permission;
    });
  };
  Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });
})();)JS";

}  // namespace

// These views point into string literals, so they stay valid for the whole run. The extern
// declarations in the header give them external linkage, which a const at namespace scope would
// otherwise lack.
const std::string_view k_system_open_script = k_system_open;
const std::string_view k_url_opener_script = k_url_opener;
const std::string_view k_dialog_script = k_dialog;
const std::string_view k_notification_script = k_notification;

// The choice goes by dynamic type, so a class derived from one of these four gets its script too.
// An opener whose link_click_script is off gives the same empty string as a plugin without a
// script.
std::string plugin_page_script(const Plugin& plugin) {
    if (dynamic_cast<const SystemOpenPlugin*>(&plugin)) return std::string(k_system_open_script);
    if (const auto* opener = dynamic_cast<const UrlOpenerPlugin*>(&plugin)) {
        return opener->options().link_click_script ? std::string(k_url_opener_script) : std::string();
    }
    if (dynamic_cast<const FileDialogPlugin*>(&plugin)) return std::string(k_dialog_script);
    if (dynamic_cast<const NotificationPlugin*>(&plugin)) return std::string(k_notification_script);
    return {};
}

}  // namespace brellwyn::platform
