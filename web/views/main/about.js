// The "Honest security" page: what Kelvaris protects and what it does not, in plain words. The
// statements repeat what the rest of the program fixes (ciphers, key sizes, where keys live), so
// change them together with it.
import { el } from '../../lib/dom.js';

const IN_SHORT = [
  'Locked files are encrypted, not hidden: XChaCha20-Poly1305 with 256-bit keys.',
  'Your face opens Kelvaris, but it is never a key.',
  'Your keys, your face and your files stay on this computer.',
  'Your recovery key is the way back in. Nobody else has it — not even us.',
];

const DETAILS = [
  [
    'What file lock protects against',
    'A locked file is encrypted in place with XChaCha20-Poly1305 under 256-bit keys; every file gets keys of its own, made from the vault key and 24 random bytes. Someone who copies the file, takes out the disk or opens it in another program sees only noise. The contents are sealed in 64 KiB pieces that are each checked when read, so a file that was changed, cut short or put together in another order is refused instead of opened wrong, and a wrong key is noticed before anything is decrypted.',
  ],
  [
    'What file lock does not stop',
    'While a file is open it is decrypted for the app that shows it, and anything running under your account can read it then. A locked file keeps its name (with “.krv” added) and shows roughly how big it is. It can still be deleted, so keep backups. Kelvaris cannot protect a computer that already runs someone else’s software under your account, or stop someone who knows your PIN.',
  ],
  [
    'What the face check can and cannot stop',
    'The face check compares the camera picture with the face you enrolled and waits for a blink, and for a head turn too if you ask for one. That keeps out someone who sits down at your computer while you are away, or who holds up a photo of you. It is not proof against a close lookalike, a good mask or a video of you: whether the face is alive is judged from the numbers that the window works out from the camera picture, so a convincing video, or software that feeds the camera a fake picture, can pass it. Where that matters, use your PIN.',
  ],
  [
    'Your face is never a key',
    'Kelvaris keeps a few numbers that describe your face, never a photo of it, and keeps them encrypted. A face check that passes only lets Kelvaris use the key it already holds: nothing can be decrypted with a face or a picture of one.',
  ],
  [
    'On this computer only',
    'The vault key is kept in your login keyring, for your account on this computer; your face numbers, your locked files and your settings stay here too. Kelvaris has no account and sends none of them anywhere. A locked keyring means no keys: until it is unlocked, for example when you log in with your password, neither your face nor your PIN can open anything.',
  ],
  [
    'Your recovery key',
    'Your recovery key is 24 characters, shown when you set Kelvaris up. It gets you in when you forget your PIN or the camera fails, and together with your recovery kit file it brings your vault to another computer. Kelvaris never stores the key itself, only a copy of the vault key locked under it and made slow to guess with Argon2id. Keep it somewhere safe, away from this computer: we have no copy of it and no way around it.',
  ],
];

// (host, { invoke, showError }) → dispose
export function buildAboutPage(host, ctx) {
  const support = el('button', { class: 'btn', text: 'Contact support', attrs: { type: 'button' } });
  support.addEventListener('click', async () => {
    support.disabled = true;
    try {
      await ctx.invoke('open_support');
    } catch (err) {
      ctx.showError(err);
    } finally {
      support.disabled = false;
    }
  });

  const node = el(
    'section',
    { class: 'page page-about', attrs: { 'aria-labelledby': 'about-title' } },
    el(
      'header',
      { class: 'page-head' },
      el('h1', { class: 'page-title', text: 'Honest security', attrs: { id: 'about-title' } }),
      el('p', { class: 'page-lead', text: 'What Kelvaris protects, and what it doesn’t. No small print.' }),
    ),
    el(
      'section',
      { class: 'about-part' },
      el('h2', { class: 'about-heading', text: 'In short' }),
      el('ul', { class: 'about-short' }, ...IN_SHORT.map((line) => el('li', { text: line }))),
    ),
    el(
      'section',
      { class: 'about-part' },
      el('h2', { class: 'about-heading', text: 'The details' }),
      ...DETAILS.map(([title, text]) =>
        el(
          'div',
          { class: 'about-detail' },
          el('h3', { class: 'about-title', text: title }),
          el('p', { text }),
        ),
      ),
    ),
    el('footer', { class: 'about-foot' }, support),
  );
  host.append(node);
  return () => node.remove();
}
