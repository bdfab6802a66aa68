// Runs before the page module. If the page cannot start (a script error, an unhandled rejection, or
// nothing drawn after 20 seconds) it says so instead of leaving an empty window. It shows at most
// once and only while nothing has been drawn into "app", so a later error never covers a working
// page. Styles are set here directly because the stylesheet may be what failed to load.
(function () {
  'use strict';

  var TIMEOUT_MS = 20000;
  var done = false;

  function show(text) {
    if (done) return;
    var app = document.getElementById('app');
    if (!app || app.children.length > 0) return;
    done = true;

    var box = document.createElement('div');
    box.className = 'boot-failure';
    box.setAttribute('role', 'alert');
    box.style.position = 'fixed';
    box.style.inset = '0';
    box.style.display = 'flex';
    box.style.flexDirection = 'column';
    box.style.alignItems = 'center';
    box.style.justifyContent = 'center';
    box.style.textAlign = 'center';
    box.style.padding = '24px';
    box.style.gap = '8px';

    var title = document.createElement('div');
    title.style.fontWeight = '700';
    title.textContent = 'Kelvaris could not start';
    var detail = document.createElement('div');
    detail.textContent = text;

    box.appendChild(title);
    box.appendChild(detail);
    app.appendChild(box);
  }

  function describe(value) {
    if (value && typeof value.message === 'string' && value.message !== '') return value.message;
    return String(value);
  }

  window.addEventListener('error', function (ev) {
    show(ev && ev.message ? ev.message : describe(ev && ev.error));
  });
  window.addEventListener('unhandledrejection', function (ev) {
    show(describe(ev ? ev.reason : ev));
  });
  setTimeout(function () {
    show('the interface did not load (timeout)');
  }, TIMEOUT_MS);
})();
