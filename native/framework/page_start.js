// Injected by the desktop shell at document start in the top frame, before any
// page script. Plain ES2017, no build step. __GLOBAL_PREFIX__ and __OS_PLATFORM__
// are replaced with quoted strings when the application builds the script
// (page_script.cpp): the page's own code reads the globals below by the names
// its application chose, so none of them is spelled out here.
(function () {
  'use strict';
  var PREFIX = __GLOBAL_PREFIX__;
  function globalName(role) { return '__' + PREFIX + '_' + role + '__'; }
  var INTERNALS = globalName('INTERNALS');
  // Defined by the web process extension (web_extension.cpp) under the same prefix.
  var TAKE_BINARY = globalName('TAKE_BINARY');
  if (window[INTERNALS]) return;
  var listeners = new Map();
  var nextListenerId = 1;
  var base = 'ipc://localhost/';
  // A few milliseconds of copying each.
  var BINARY_PIECE_BYTES = 4 << 20;

  // A message to ourselves is a plain task: timers nest into clamps, and in a
  // hidden window (most of this app's life) they wait a second each.
  function nextTurn() {
    return new Promise(function (resolve) {
      var channel = new MessageChannel();
      channel.port1.onmessage = function () { channel.port1.close(); resolve(); };
      channel.port2.postMessage(null);
    });
  }

  function send(cmd, body, raw, options) {
    var url = base + encodeURIComponent(String(cmd)) + (raw ? '?raw=1' : '');
    function transportFailed(err) {
      return 'IPC transport failed for ' + cmd + ': ' + (err && err.message ? err.message : String(err));
    }
    // Binary values travel beside the response, handed to this page as one
    // block before the response names them (see schemes.cpp). They are taken
    // a piece per turn of the loop into a buffer of the page's own, which
    // the page may also hand to a worker: one copy of a 4K screenshot in a
    // single turn held the loop too long, and the engine will not hand over a
    // buffer the web process wrote into. The caller may offer that buffer
    // (`options.into(size)`, a buffer or its promise): a new one of tens of
    // megabytes is zeroed page by page, a long stretch of the loop, which a
    // worker can do beside it. One of another size is not used.
    function destination(size) {
      var offered = options && typeof options.into === 'function' ? options.into : null;
      if (!offered) return Promise.resolve(null);
      return Promise.resolve().then(function () { return offered(size); }).then(
        function (buffer) { return buffer instanceof ArrayBuffer && buffer.byteLength === size ? buffer : null; },
        function () { return null; });
    }
    function takeBinary(note) {
      var take = window[TAKE_BINARY];
      var handle = String(note.handle);
      var size = note.size;
      function missing() { return transportFailed('the binary reply did not arrive'); }
      if (typeof take !== 'function' || typeof size !== 'number' || !(size >= 0) || size % 1 !== 0) throw missing();
      return destination(size).then(function (offered) {
        var bytes;
        try {
          bytes = offered ? new Uint8Array(offered) : new Uint8Array(size);
        } catch (e) {
          throw transportFailed(e);
        }
        return takeInto(bytes);
      });
      function takeInto(bytes) {
        var at = 0;
        // Every piece goes through this one buffer: the engine pins a buffer
        // the web process wrote into, so `bytes` could not go to a worker,
        // and a new buffer a piece cost the first touch of its pages, more
        // than the copy, on these machines.
        var piece = new Uint8Array(Math.min(BINARY_PIECE_BYTES, size));
        function nextPiece() {
          var wanted = Math.min(BINARY_PIECE_BYTES, size - at);
          var into = wanted === piece.length ? piece : piece.subarray(0, wanted);
          if (take(handle, at, into) !== wanted) throw missing();
          bytes.set(into, at);
          at += wanted;
          return at >= size ? bytes.buffer : nextTurn().then(nextPiece);
        }
        return nextPiece();
      }
    }
    // No custom headers and a text or byte body: a "simple" request, so the
    // webview sends no preflight.
    return fetch(url, { method: 'POST', body: body, cache: 'no-store' }).then(function (resp) {
      if (!resp.ok) {
        return resp.text().then(function (text) { throw text; });
      }
      var type = resp.headers.get('Content-Type') || '';
      if (type.indexOf('application/vnd.webview-app.binary-reply+json') === 0) return resp.json().then(takeBinary);
      if (type.indexOf('application/octet-stream') === 0) return resp.arrayBuffer();
      return resp.text().then(function (text) { return text.length ? JSON.parse(text) : null; });
    }, function (err) {
      throw transportFailed(err);
    });
  }

  function invoke(cmd, args, options) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return send(cmd, args, true, options);
    var body;
    try {
      body = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject('invalid args for command ' + cmd + ': ' + (e && e.message ? e.message : String(e)));
    }
    return send(cmd, body, false, options);
  }

  function invokeRaw(cmd, bodyText) { return send(cmd, String(bodyText), false); }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    var id = nextListenerId++;
    var set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); }
    set.set(id, handler);
    return Promise.resolve(function unlisten() {
      var s = listeners.get(event);
      if (s) { s.delete(id); if (s.size === 0) listeners.delete(event); }
    });
  }

  function dispatch(event, payloadText) {
    var set = listeners.get(event);
    if (!set) return 0;
    var payload = null;
    try { payload = JSON.parse(payloadText); } catch (e) { payload = null; }
    var delivered = 0;
    Array.from(set.values()).forEach(function (handler) {
      try { handler({ event: event, payload: payload }); delivered++; }
      catch (e) { console.error('[IPC] listener for ' + event + ' failed', e); }
    });
    return delivered;
  }

  Object.defineProperty(window, INTERNALS, {
    value: Object.freeze({
      invoke: invoke, invokeRaw: invokeRaw, listen: listen, dispatch: dispatch,
      platform: __OS_PLATFORM__
    }),
    writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, globalName('DESKTOP'), { value: true, writable: false, configurable: false });
  Object.defineProperty(window, globalName('OS_PLATFORM'), { value: __OS_PLATFORM__, writable: false, configurable: false });

  // Elements marked data-window-drag-region move the borderless window, the
  // way a title bar would. Controls inside them keep their own clicks, and so
  // does any area the stylesheet marks with `--window-drag-region: no-drag`
  // (custom properties inherit, so marking a group covers its children).
  // The framework answers the drag itself (application.cpp): every window has
  // this region, whatever facilities the application has.
  var NO_DRAG_CONTROLS = 'button, a, input, textarea, select, label, [contenteditable], [role="button"], [role="tab"]';
  function inNoDragArea(target) {
    if (target.closest(NO_DRAG_CONTROLS)) return true;
    var mark = window.getComputedStyle(target).getPropertyValue('--window-drag-region');
    return mark.trim() === 'no-drag';
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || e.detail > 1 || e.defaultPrevented) return;
    var target = e.target;
    if (!(target instanceof Element)) return;
    if (!target.closest('[data-window-drag-region]') || inNoDragArea(target)) return;
    e.preventDefault();
    invoke('framework:start_dragging', {}).catch(function (err) {
      console.warn('[WINDOW] window drag did not start: ' + err);
    });
  }, true);
})();
