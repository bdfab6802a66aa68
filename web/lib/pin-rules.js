// The PIN rules as the page states them. The core checks the same rules again when the PIN is
// saved; the cases both sides must agree on are in tests/data/pin_rules.json.

export const PIN_MIN = 6;
export const PIN_MAX = 12;

// Every run of six or more digits, rising or falling, also across 9 → 0 and 0 → 9, lies inside
// one of these.
const RISING = '01234567890123456789';
const FALLING = '98765432109876543210';

export const PIN_TOO_LONG = 'Use at most 12 digits.';
export const PIN_TOO_SHORT = 'Use at least 6 digits.';
export const PIN_TOO_EASY = 'Too easy to guess — avoid repeats like 111111 and runs like 123456.';
export const PIN_CONFIRM = 'Type the same PIN again to confirm.';
export const PIN_MISMATCH = "The two PINs don't match.";

// What a PIN field keeps of what was typed: the digits only.
export const onlyDigits = (text) => String(text ?? '').replace(/[^0-9]/g, '');

// One digit throughout, or a run.
export function isEasyPin(pin) {
  const text = String(pin ?? '');
  if (text === '') return false;
  return /^(\d)\1*$/.test(text) || RISING.includes(text) || FALLING.includes(text);
}

// The first rule the PIN breaks, as the text to show, or null.
export function pinProblem(pin) {
  const text = String(pin ?? '');
  if (text.length > PIN_MAX) return PIN_TOO_LONG;
  if (text.length < PIN_MIN) return PIN_TOO_SHORT;
  if (isEasyPin(text)) return PIN_TOO_EASY;
  return null;
}

// The confirmation field's problem, or null when it repeats the PIN. It says nothing about the PIN
// itself: show pinProblem(pin) first.
export function confirmProblem(pin, again) {
  const second = String(again ?? '');
  if (second === '') return PIN_CONFIRM;
  if (second !== String(pin ?? '')) return PIN_MISMATCH;
  return null;
}

// The checklist beside the fields: which of the three rules hold so far.
export function pinChecklist(pin, again) {
  const text = String(pin ?? '');
  return {
    long: text.length >= PIN_MIN,
    notEasy: text !== '' && !isEasyPin(text),
    match: text !== '' && text === String(again ?? ''),
  };
}
