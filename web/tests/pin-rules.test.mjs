// The page's PIN rules against the cases the core's rules share (tests/data/pin_rules.json), and
// the confirmation field and checklist beside them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { confirmProblem, isEasyPin, onlyDigits, pinChecklist, pinProblem } from '../lib/pin-rules.js';

const shared = JSON.parse(readFileSync(new URL('../../tests/data/pin_rules.json', import.meta.url), 'utf8'));

describe('the PIN rules shared with the core', () => {
  const cases = shared.cases.filter((c) => 'page' in c);
  it('has cases the page can receive', () => assert.ok(cases.length > 0));
  for (const { pin, page } of cases) {
    it(`${JSON.stringify(pin)} → ${page ?? 'accepted'}`, () => assert.equal(pinProblem(pin), page));
  }
});

describe('easy PINs', () => {
  const cases = [
    ['999999', true],
    ['0123456789', true],
    ['901234', true],
    ['109876', true],
    ['098765', true],
    ['123457', false],
    ['121212', false],
    ['', false],
  ];
  for (const [pin, easy] of cases) it(`${pin || 'empty'}: ${easy}`, () => assert.equal(isEasyPin(pin), easy));
});

describe('the confirmation', () => {
  const cases = [
    ['second field empty', '135790', '', 'Type the same PIN again to confirm.'],
    ['different', '135790', '135791', "The two PINs don't match."],
    ['a prefix only', '135790', '13579', "The two PINs don't match."],
    ['equal', '135790', '135790', null],
    ['equal but the PIN itself is refused: only pinProblem says so', '111111', '111111', null],
  ];
  for (const [name, pin, again, want] of cases)
    it(name, () => assert.equal(confirmProblem(pin, again), want));
});

describe('the checklist', () => {
  const cases = [
    ['nothing typed', '', '', { long: false, notEasy: false, match: false }],
    ['short but not easy', '135', '', { long: false, notEasy: true, match: false }],
    ['long and easy', '123456', '123456', { long: true, notEasy: false, match: true }],
    ['good, not yet repeated', '135790', '1357', { long: true, notEasy: true, match: false }],
    ['good and repeated', '135790', '135790', { long: true, notEasy: true, match: true }],
  ];
  for (const [name, pin, again, want] of cases)
    it(name, () => assert.deepEqual(pinChecklist(pin, again), want));
});

describe('typing into a PIN field', () => {
  const cases = [
    ['12 34-56', '123456'],
    ['a1b2c3', '123'],
    ['١٢٣', ''],
    ['', ''],
  ];
  for (const [typed, kept] of cases) it(JSON.stringify(typed), () => assert.equal(onlyDigits(typed), kept));
});
