// The page side of the page channel, injected by each backend at document start in the top frame's
// page world. Calls and replies cross to the backend's bridge as DOM events whose detail is text:
// "brellwyn-channel-call" carries "<id> <message JSON>", "brellwyn-channel-reply" "<id> v<value
// JSON>" or "<id> e<error text>". A backend may reject a failed call with an Error object; the
// page expects the plain text.
(function () {
  if (window.__BRELLWYN_CHANNEL__) return;
  var handlers = new Map();
  var pending = new Map();
  var nextId = 1;
  var nextCall = 1;
  function toText(error) {
    if (error && typeof error === "object" && "message" in error) return String(error.message);
    return String(error);
  }
  document.addEventListener("brellwyn-channel-reply", function (event) {
    var text = event.detail;
    if (typeof text !== "string") return;
    var cut = text.indexOf(" ");
    var id = Number(text.slice(0, cut));
    var entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    var body = text.slice(cut + 2);
    if (text.charAt(cut + 1) !== "v") { entry.reject(body); return; }
    var value;
    try { value = JSON.parse(body); } catch (error) { entry.reject("the reply is not valid JSON"); return; }
    entry.resolve(value);
  });
  var channel = {
    invoke: function (name, args) {
      var message;
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        var view = args instanceof ArrayBuffer ? new Uint8Array(args)
                 : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message = { name: String(name), bytes: Array.from(view) };
      } else {
        message = { name: String(name), args: args === undefined ? {} : args };
      }
      var text;
      try { text = JSON.stringify(message); } catch (error) { return Promise.reject(toText(error)); }
      var id = nextCall++;
      return new Promise(function (resolve, reject) {
        pending.set(id, { resolve: resolve, reject: reject });
        document.dispatchEvent(new CustomEvent("brellwyn-channel-call", { detail: id + " " + text }));
      });
    },
    register: function (fn) { var id = nextId++; handlers.set(id, fn); return id; },
    unregister: function (id) { handlers.delete(id); },
    emit: function (id, payload) { var fn = handlers.get(id); if (fn) fn(payload); }
  };
  Object.freeze(channel);
  Object.defineProperty(window, "__BRELLWYN_CHANNEL__", { value: channel, writable: false, configurable: false });
})();
