// The settings page's controls. Each is named by its visible label (a <label for> or the button's
// own text), so the accessibility tree names it as the screen does; a description is tied to it
// with aria-describedby.
import { el } from '../../../lib/dom.js';

let counter = 0;
const nextId = (stem) => `set-${stem}-${(counter += 1)}`;

function described(control, help) {
  if (!help) return null;
  const id = nextId('help');
  control.setAttribute('aria-describedby', id);
  return el('p', { class: 'set-help', text: help, attrs: { id } });
}

// A row: the label and its description on the left, the control on the right.
function row(label, helpLine, control, extra = null) {
  return el(
    'div',
    { class: 'set-row' },
    el('div', { class: 'set-text' }, label, helpLine),
    el('div', { class: 'set-control' }, control),
    extra,
  );
}

// switchRow({ label, help, onChange(on) }) → { node, input, help (the description element) }
export function switchRow({ label, help, onChange }) {
  const id = nextId('switch');
  const input = el('input', { class: 'switch', attrs: { type: 'checkbox', role: 'switch', id } });
  const helpLine = described(input, help);
  input.addEventListener('change', () => onChange(input.checked));
  return {
    node: row(el('label', { class: 'set-label', text: label, attrs: { for: id } }), helpLine, input),
    input,
    help: helpLine,
  };
}

// selectRow({ label, help, choices: [{ value, label }], onChange(value) })
export function selectRow({ label, help, choices, onChange }) {
  const id = nextId('select');
  const select = el(
    'select',
    { class: 'set-select', attrs: { id } },
    ...choices.map((c) => el('option', { text: c.label, attrs: { value: String(c.value) } })),
  );
  const helpLine = described(select, help);
  select.addEventListener('change', () => onChange(Number(select.value)));
  return {
    node: row(el('label', { class: 'set-label', text: label, attrs: { for: id } }), helpLine, select),
    select,
  };
}

// numberRow({ label, help, onCommit(text) }): a whole-number field that commits on change (leaving
// the field or Enter); the owner writes back the value it saved.
export function numberRow({ label, help, onCommit }) {
  const id = nextId('number');
  const input = el('input', {
    class: 'set-number',
    attrs: { type: 'text', inputmode: 'numeric', id, autocomplete: 'off' },
  });
  const helpLine = described(input, help);
  input.addEventListener('change', () => onCommit(input.value));
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') input.blur();
  });
  return {
    node: row(el('label', { class: 'set-label', text: label, attrs: { for: id } }), helpLine, input),
    input,
  };
}

// A check box with its label after it.
export function checkBox({ label, onChange }) {
  const id = nextId('check');
  const input = el('input', { attrs: { type: 'checkbox', id } });
  input.addEventListener('change', () => onChange(input.checked));
  const text = el('label', { text: label, attrs: { for: id } });
  return { node: el('div', { class: 'check' }, input, text), input, label: text };
}

// Radio choices under a legend: [{ value, label, help }].
export function choiceGroup({ legend, choices, onChange }) {
  const name = nextId('choice');
  const inputs = [];
  const fieldset = el(
    'fieldset',
    { class: 'set-choices' },
    el('legend', { class: 'set-label', text: legend }),
    ...choices.map((c) => {
      const id = nextId('radio');
      const input = el('input', { attrs: { type: 'radio', name, id, value: c.value } });
      input.addEventListener('change', () => {
        if (input.checked) onChange(c.value);
      });
      inputs.push(input);
      return el('div', { class: 'check' }, input, el('label', { text: c.label, attrs: { for: id } }));
    }),
  );
  const set = (value) => {
    for (const input of inputs) input.checked = input.value === value;
  };
  return { node: el('div', { class: 'set-row set-row-block' }, fieldset), set };
}

// A row with a title is a group named by it, so that what is in the row is heard with its title
// ("Honest security", then "Read it").
function titled(node, title) {
  const id = nextId('title');
  title.id = id;
  node.setAttribute('role', 'group');
  node.setAttribute('aria-labelledby', id);
  return node;
}

// An action row: a button whose text names it, with a title and a line about it when given.
// → { node, button, help (the line's element, or null) }
export function actionRow({ title = null, button, help, danger = false, onClick }) {
  const btn = el('button', {
    class: danger ? 'btn btn-danger' : 'btn',
    text: button,
    attrs: { type: 'button' },
  });
  const helpLine = described(btn, help);
  btn.addEventListener('click', onClick);
  if (!title) return { node: row(null, helpLine, btn), button: btn, help: helpLine };
  const label = el('span', { class: 'set-label', text: title });
  return { node: titled(row(label, helpLine, btn), label), button: btn, help: helpLine };
}

// A row that only tells something: its title and a line under it, as a group named by the title,
// or by `name` when the title is not a name (a version number).
// infoRow({ title, line, name }) → { node, title, line } (the title's and the line's elements)
export function infoRow({ title = '', line = null, name = null }) {
  const titleEl = el('span', { class: 'set-label', text: title });
  const lineEl = line === null ? null : el('p', { class: 'set-help', text: line });
  const node = el('div', { class: 'set-row' }, el('div', { class: 'set-text' }, titleEl, lineEl));
  if (name === null) {
    titled(node, titleEl);
  } else {
    node.setAttribute('role', 'group');
    node.setAttribute('aria-label', name);
  }
  return { node, title: titleEl, line: lineEl };
}

// A section: its heading, its line and the rows.
export function section({ id, title, line }, ...rows) {
  const headingId = `settings-${id}-title`;
  return el(
    'section',
    {
      class: 'set-section',
      attrs: { id: `settings-${id}`, 'aria-labelledby': headingId, 'data-section': id },
    },
    el('h2', { class: 'set-heading', text: title, attrs: { id: headingId } }),
    el('p', { class: 'set-line', text: line }),
    el('div', { class: 'set-card' }, ...rows),
  );
}
