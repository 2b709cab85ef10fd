// The page side of the bridge, injected at document start into the top frame
// of every window. The shell replaces the two placeholders before injecting.
(function () {
  "use strict";
  if (window.top !== window.self) return;
  var here = window.location;
  var ours = (here.protocol === "orvel-app:" && here.hostname === "localhost") ||
             (here.protocol === "https:" && here.hostname === "orvel-app.localhost");
  if (!ours || here.pathname !== "/index.html" || here.search !== "") return;
  if (!window.ipc || typeof window.ipc.postMessage !== "function") return;

  var token = __ORVEL_TOKEN__;
  var clipboardLabel = __ORVEL_CLIPBOARD__;
  var send = window.ipc.postMessage;
  var maxPending = 64;
  var maxBytes = 1048576;
  var maxShareBytes = 32768;
  var bytes = crypto.getRandomValues(new Uint8Array(16));
  var page = Array.prototype.map.call(bytes, function (b) {
    return (b < 16 ? "0" : "") + b.toString(16);
  }).join("");
  var pending = new Map();
  var sequence = 0;
  var activation = 0;
  var reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
  var encoder = new TextEncoder();

  function dispatch(name, detail) {
    window.dispatchEvent(new CustomEvent(name, { detail: detail }));
  }

  function share(command) {
    var text = command.text;
    if (typeof text !== "string" || text.trim() === "" || encoder.encode(text).length > maxShareBytes) {
      return Promise.reject(new Error("The text to copy is invalid or too large."));
    }
    var copied = { method: "clipboard", copied: true };
    var writer = navigator.clipboard && navigator.clipboard.writeText
      ? navigator.clipboard.writeText(text) : Promise.reject(new Error("no clipboard"));
    return writer.then(function () { return copied; }, function () {
      var focused = document.activeElement;
      var selection = document.getSelection();
      var ranges = [];
      for (var i = 0; selection && i < selection.rangeCount; i++) ranges.push(selection.getRangeAt(i).cloneRange());
      var area = document.createElement("textarea");
      area.value = text;
      area.setAttribute("aria-label", clipboardLabel);
      area.setAttribute("style", "position:fixed;left:-10000px;top:0");
      var ok = false;
      try {
        document.body.appendChild(area);
        area.select();
        ok = document.execCommand("copy");
      } catch (error) {
        ok = false;
      } finally {
        area.remove();
        if (focused && typeof focused.focus === "function") focused.focus({ preventScroll: true });
        if (selection) {
          selection.removeAllRanges();
          ranges.forEach(function (range) { selection.addRange(range); });
        }
      }
      if (!ok) throw new Error("The clipboard is unavailable. Select and copy the invitation manually.");
      return copied;
    });
  }

  function request(command) {
    if (command === null || typeof command !== "object" || Array.isArray(command)) {
      return Promise.reject(new Error("Orvel requires a command object."));
    }
    if (command.op === "share") return share(command);
    if (command.op === "hide_window" || command.op === "host_close" || command.op === "host_close_failed") {
      command = Object.assign({}, command, { activation: activation });
    }
    if (pending.size >= maxPending) return Promise.reject(new Error("Please wait for the current operation."));
    var id = sequence + 1;
    sequence = id;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject, info: command.op === "host_info" });
      var body;
      try {
        body = JSON.stringify({ id: id, page: page, token: token, command: command });
        if (encoder.encode(body).length > maxBytes) throw new Error("The request is too large.");
      } catch (error) {
        pending.delete(id);
        reject(error);
        return;
      }
      send(body);
    });
  }

  function reply(message) {
    if (!message || message.page !== page) return;
    var entry = pending.get(message.id);
    if (!entry) return;
    pending.delete(message.id);
    if (message.ok) {
      var data = message.data;
      if (entry.info) data = Object.assign({}, data, { reducedMotion: reducedMotion.matches });
      entry.resolve(data);
    } else {
      entry.reject(new Error(message.error || "The operation could not be completed."));
    }
  }

  function raise(name, detail) {
    if (name === "orvel:activated" && detail && Number.isSafeInteger(detail.activation)) {
      activation = detail.activation;
    }
    if (name === "orvel:native-locale" && detail && typeof detail.clipboard === "string") {
      clipboardLabel = detail.clipboard;
    }
    dispatch(name, detail);
  }

  function fixed(value) {
    return { value: value, writable: false, configurable: false, enumerable: false };
  }
  Object.defineProperty(window, "orvelHost", fixed(Object.freeze({ request: request })));
  Object.defineProperty(window, "__orvelReply", fixed(reply));
  Object.defineProperty(window, "__orvelDispatch", fixed(raise));

  reducedMotion.addEventListener("change", function () {
    dispatch("orvel:accessibility", { reducedMotion: reducedMotion.matches });
  });

  function reportFailure(error) {
    dispatch("orvel:error", { message: error && error.message ? error.message : String(error) });
  }
  document.addEventListener("keydown", function (event) {
    var command = event.ctrlKey || event.metaKey;
    if (!command || event.altKey) return;
    if (!event.shiftKey && event.code === "KeyQ") {
      event.preventDefault();
      request({ op: "host_quit" }).catch(reportFailure);
      return;
    }
    var direction = { "+": 1, "=": 1, "-": -1, "0": 0 }[event.key];
    if (direction === undefined) return;
    event.preventDefault();
    request({ op: "zoom", direction: direction }).catch(reportFailure);
  });
})();
