// Every window shows the same page; the address parameter "view" chooses what it shows.

// The views a window can ask for, and which kind of window asks for each.
export const VIEWS = Object.freeze({
  main: 'main', // no view parameter: the main window
  cover: 'cover', // cover windows
  applock: 'applock', // app-lock, quit and pause windows
  sentinel: 'sentinel', // walk-away window
  update: 'update', // update window
});

// Reads the view and its parameters from an address query ("?view=cover&challenge=ch-…").
// A missing or empty view is the main window; any other word not in VIEWS is "unknown".
export function parseRoute(search) {
  const params = new URLSearchParams(typeof search === 'string' ? search : '');
  const raw = params.get('view');
  let view;
  if (raw === null || raw === '') view = VIEWS.main;
  else if (Object.hasOwn(VIEWS, raw) && raw !== 'main') view = raw;
  else view = 'unknown';
  return {
    view,
    challenge: params.get('challenge') ?? '',
    primary: params.get('primary') !== '0', // only a secondary window says "0"
  };
}

// Picks the builder for a route from the views this build has; a view without a builder falls back
// to the placeholder, so a window never stays empty.
export function resolveView(route, builders, fallback) {
  const build = Object.hasOwn(builders, route.view) ? builders[route.view] : undefined;
  return typeof build === 'function' ? build : fallback;
}
