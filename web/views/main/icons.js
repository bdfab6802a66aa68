// The few line icons of the shell and the lock view's PIN pad, drawn as SVG elements (no markup is parsed).
const SVG = 'http://www.w3.org/2000/svg';

const PATHS = {
  home: ['M4 11.5 12 5l8 6.5', 'M6.5 10v9h11v-9', 'M10 19v-5h4v5'],
  shield: ['M12 3.5 5 6.5v5c0 4.3 2.9 8 7 9 4.1-1 7-4.7 7-9v-5z'],
  pause: ['M9 7.5v9', 'M15 7.5v9'],
  play: ['M9 6.5v11l8.5-5.5z'],
  lock: ['M6.5 11h11v8.5h-11z', 'M9 11V8.5a3 3 0 0 1 6 0V11'],
  activity: ['M3.5 12h4l2.5-6 4 12 2.5-6h4'],
  settings: ['M4 7h9', 'M17 7h3', 'M4 17h3', 'M11 17h9', 'M15 5v4', 'M9 15v4'],
  apps: ['M5 5h5v5H5z', 'M14 5h5v5h-5z', 'M5 14h5v5H5z', 'M14 14h5v5h-5z'],
  close: ['M7 7l10 10', 'M17 7 7 17'],
  check: ['M5.5 12.5 10 17l8.5-9.5'],
  backspace: ['M9 6h10.5v12H9l-5.5-6z', 'M12 9.5l5 5', 'M17 9.5l-5 5'],
  arrow: ['M5 12h14', 'M13 6l6 6-6 6'],
  vault: ['M4.5 5.5h15v13h-15z', 'M14.5 12a2.5 2.5 0 1 1-5 0 2.5 2.5 0 0 1 5 0', 'M7 18.5V20', 'M17 18.5V20'],
  safe: [
    'M4.5 4.5h15v14h-15z',
    'M15 11.5a3 3 0 1 1-6 0 3 3 0 0 1 6 0',
    'M12 11.5h2',
    'M7 18.5V20',
    'M17 18.5V20',
  ],
  folder: ['M3.5 6h6l2 2.5h9v10h-17z'],
  file: ['M6.5 3.5h7l4 4v13h-11z', 'M13.5 3.5v4h4'],
  photo: ['M4 5.5h16v13H4z', 'M4 16l5-5 4 4 2.5-2.5L20 17', 'M15.5 9.5h.01'],
};

// icon('home', 'nav-icon') → an <svg> of 24 × 24 units drawn with the current text colour.
export function icon(name, className) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  if (className) svg.setAttribute('class', className);
  for (const d of PATHS[name] ?? []) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}
