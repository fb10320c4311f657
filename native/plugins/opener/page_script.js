// The URL opener's half in the page. Injected at document start in the top
// frame, after the framework's bridge. Plain ES2017, no build step.
//
// A link meant for a new window (target _blank, or ctrl or shift held) to
// another origin would otherwise be dropped: the webview never opens windows.
// It goes to the default browser through the opener instead, which applies its
// own allow-list. A click the page already handled is left alone, and so are
// meta and alt clicks, which mean something else to the desktop.
(function () {
  'use strict';
  var bridge = window.__SNIPDOCK_INTERNALS__;
  if (!bridge || window.__SNIPDOCK_OPENER_LINKS__) return;
  Object.defineProperty(window, '__SNIPDOCK_OPENER_LINKS__', { value: true });
  var SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

  function linkOf(target) {
    if (!(target instanceof Element)) return null;
    return target.closest('a[href], area[href]');
  }

  // Registered on the window, in the bubbling phase: it runs after the page's
  // own handlers, so a click they cancelled is seen as cancelled.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var link = linkOf(e.target);
    if (!link) return;
    var newWindow = (link.getAttribute('target') || '').toLowerCase() === '_blank';
    if (!newWindow && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try {
      url = new URL(link.href, window.location.href);
    } catch (err) {
      return;
    }
    if (SCHEMES.indexOf(url.protocol) < 0 || url.origin === window.location.origin) return;
    e.preventDefault();
    bridge.invoke('plugin:opener|open_url', { url: url.href }).catch(function (err) {
      console.warn('[OPENER] link not opened: ' + err);
    });
  });
})();
