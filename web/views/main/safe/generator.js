// The password generator: a length and whether to use symbols, and the password the core made
// from them. The password is only shown; a new one is made on every change and on "Generate".
import { el } from '../../../lib/dom.js';
import {
  CONTENTS_TEXTS as T,
  GENERATOR_DEFAULT_LENGTH,
  GENERATOR_MAX,
  GENERATOR_MIN,
} from './contents-texts.js';

// The length the field asks for, kept within what the core makes.
export function generatorLength(text) {
  const n = Number.parseInt(String(text ?? ''), 10);
  if (!Number.isFinite(n)) return GENERATOR_DEFAULT_LENGTH;
  return Math.min(GENERATOR_MAX, Math.max(GENERATOR_MIN, n));
}

// ({ invoke, errorText, gone() }) → { node }
export function buildGenerator(ctx) {
  const length = el('input', {
    class: 'safe-generator-length',
    attrs: {
      type: 'number',
      min: String(GENERATOR_MIN),
      max: String(GENERATOR_MAX),
      value: String(GENERATOR_DEFAULT_LENGTH),
      id: 'safe-generator-length',
    },
  });
  const symbols = el('input', { attrs: { type: 'checkbox', id: 'safe-generator-symbols', checked: true } });
  const output = el('output', {
    class: 'safe-generated',
    attrs: { 'aria-label': T.generated, 'aria-live': 'off' },
  });
  const error = el('p', { class: 'field-error', attrs: { role: 'alert', hidden: true } });
  const generate = el('button', { class: 'btn', text: T.generate, attrs: { type: 'button' } });

  let asked = 0;
  async function make() {
    asked += 1;
    const mine = asked;
    const wanted = generatorLength(length.value);
    try {
      const password = await ctx.invoke('safe_generate_password', {
        length: wanted,
        symbols: symbols.checked,
      });
      if (mine !== asked || ctx.gone()) return;
      output.textContent = String(password ?? '');
      error.hidden = true;
    } catch (err) {
      if (mine !== asked || ctx.gone()) return;
      error.textContent = ctx.errorText(err);
      error.hidden = false;
    }
  }
  length.addEventListener('change', () => {
    length.value = String(generatorLength(length.value));
    make();
  });
  symbols.addEventListener('change', make);
  generate.addEventListener('click', make);

  const node = el(
    'section',
    { class: 'safe-generator', attrs: { 'aria-labelledby': 'safe-generator-title' } },
    el('h2', { class: 'safe-section-title', text: T.generator, attrs: { id: 'safe-generator-title' } }),
    el(
      'div',
      { class: 'safe-generator-controls' },
      el('label', { text: T.length, attrs: { for: 'safe-generator-length' } }),
      length,
      el(
        'span',
        { class: 'check' },
        symbols,
        el('label', { text: T.symbols, attrs: { for: 'safe-generator-symbols' } }),
      ),
      generate,
    ),
    output,
    error,
  );
  return { node };
}
