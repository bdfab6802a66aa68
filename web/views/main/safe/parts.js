// Small pieces the Safe page's screens share: a card with its heading, labelled fields, buttons,
// an error line and a wait that a screen's dispose can end.
import { el } from '../../../lib/dom.js';

let fields = 0;

// button('Continue', run, { primary: true }) → <button>
export function button(text, run, { primary = false, danger = false } = {}) {
  const cls = primary ? 'btn btn-primary' : danger ? 'btn btn-danger' : 'btn';
  return el('button', { class: cls, text, attrs: { type: 'button' }, on: { click: run } });
}

// A labelled field: the label's text is the field's accessible name.
//   field('Password', { type: 'password', autocomplete: 'new-password' }) → { row, input }
export function field(
  label,
  { type = 'text', autocomplete = 'off', inputmode, placeholder, maxlength } = {},
) {
  fields += 1;
  const id = `safe-field-${fields}`;
  const input = el('input', {
    class: 'safe-input',
    attrs: {
      id,
      type,
      autocomplete,
      inputmode,
      placeholder,
      maxlength,
      spellcheck: 'false',
      autocapitalize: 'off',
    },
  });
  const row = el(
    'div',
    { class: 'safe-field' },
    el('label', { class: 'safe-label', text: label, attrs: { for: id } }),
    input,
  );
  return { row, input };
}

// A labelled list of choices; options: [{ value, text }].
export function choice(label, options, placeholder) {
  fields += 1;
  const id = `safe-field-${fields}`;
  const select = el(
    'select',
    { class: 'safe-input safe-select', attrs: { id } },
    el('option', { text: placeholder, attrs: { value: '' } }),
    ...options.map((o) => el('option', { text: o.text, attrs: { value: String(o.value) } })),
  );
  const row = el(
    'div',
    { class: 'safe-field' },
    el('label', { class: 'safe-label', text: label, attrs: { for: id } }),
    select,
  );
  return { row, select };
}

// A line that says what went wrong; empty and hidden until set.
export function errorLine() {
  const line = el('p', { class: 'safe-error', attrs: { role: 'alert', hidden: true } });
  return {
    node: line,
    set(text) {
      line.textContent = text ?? '';
      line.hidden = !text;
    },
  };
}

// A card: the optional kicker line over its heading, then the rest.
export function card({ kicker = null, title, level = 'h2', className = '' }, ...children) {
  return el(
    'section',
    { class: `safe-card ${className}`.trim() },
    kicker ? el('p', { class: 'safe-kicker', text: kicker }) : null,
    el(level, { class: 'safe-title', text: title }),
    ...children,
  );
}

export const para = (text, className = 'safe-line') => el('p', { class: className, text });

// The six-digit code of an authenticator, with the digits a phone shows.
export const codeField = (label) =>
  field(label, { inputmode: 'numeric', autocomplete: 'one-time-code', maxlength: 16 });

// Runs `run` when Enter is pressed in one of the fields.
export function onEnter(inputs, run) {
  for (const input of inputs)
    input.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' && !ev.isComposing) {
        ev.preventDefault();
        run();
      }
    });
}
