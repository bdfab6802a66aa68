// The Safe page's rules: which screen a status asks for, the toy grid's shuffle and the picking
// and repeating of three toys, the waits in words, the pace of activity reports, the newest
// password check, and what the level commands' answers say.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { describe, it } from 'node:test';
import {
  codeFailure,
  createNewest,
  createToucher,
  createToyPicks,
  createToyStep,
  faceFailure,
  lastFourMatch,
  lockedOutFor,
  NO_BLINK_MESSAGE,
  pageState,
  questionError,
  randomBelow,
  shuffledToys,
  TOUCH_EVERY_MS,
  unlockFailure,
} from '../views/main/safe/logic.js';
import { formatWait, SETUP, TOYS, UNLOCK } from '../views/main/safe/texts.js';

const STATUS = {
  exists: false,
  open: false,
  otherComputer: false,
  retryAfterMs: 0,
  setupInProgress: false,
  setupFinishing: null,
  leftover: false,
  attempt: null,
  dropped: null,
  entry: null,
  faceEnrolled: true,
  intruderPhotos: true,
  moving: 0,
  cutShort: null,
  folder: '/home/user/.local/share/kelvaris/safe',
};

describe('the screen a status asks for', () => {
  const cases = [
    ['a failed read', { error: 'locked' }, { screen: 'failed', error: 'locked' }],
    ['an answer that is no record', { status: null }, { screen: 'failed', error: 'Something went wrong' }],
    [
      'a finish after a recovery, over everything else',
      { exists: true, open: true, setupInProgress: true, setupFinishing: 'recovery' },
      { screen: 'finishing', recovery: true },
    ],
    ['a new Safe finishing', { setupFinishing: 'setup' }, { screen: 'finishing', recovery: false }],
    [
      'open, over a setup in progress',
      { exists: true, open: true, setupInProgress: true },
      { screen: 'open' },
    ],
    [
      'a setup over existing data',
      { exists: true, otherComputer: true, setupInProgress: true },
      { screen: 'setup' },
    ],
    ['a setup over leftover data', { leftover: true, setupInProgress: true }, { screen: 'setup' }],
    ['leftover data without a Safe', { leftover: true }, { screen: 'leftover' }],
    ['a Safe from another computer', { exists: true, otherComputer: true }, { screen: 'otherComputer' }],
    ['a locked Safe', { exists: true }, { screen: 'locked' }],
    [
      'a locked Safe in a lock-out still unlocks through its countdown',
      { exists: true, retryAfterMs: 60000 },
      { screen: 'locked' },
    ],
    ['no Safe', {}, { screen: 'none' }],
    ['no Safe and no face', { faceEnrolled: false }, { screen: 'noFace' }],
    [
      'an existing Safe needs no face to show its levels',
      { exists: true, faceEnrolled: false },
      { screen: 'locked' },
    ],
  ];
  for (const [name, change, want] of cases) {
    it(name, () => {
      const read = 'error' in change || 'status' in change ? change : { status: { ...STATUS, ...change } };
      assert.deepEqual(pageState(read), want);
    });
  }
});

describe('the toy grid', () => {
  it('draws without bias: values from the partial top range are drawn again', () => {
    // 2^32 % 25 = 21: the 21 largest words would favour the low toys, so they are skipped.
    const words = [2 ** 32 - 1, 2 ** 32 - 21, 2 ** 32 - 22, 7];
    const fill = (a) => (a[0] = words.shift());
    assert.equal(randomBelow(25, fill), (2 ** 32 - 22) % 25);
    assert.deepEqual(words, [7]);
    assert.throws(() => randomBelow(0, fill), RangeError);
  });

  it('shuffles all 25 toys from the last place down (Fisher-Yates)', () => {
    const asked = [];
    // Always the first place: each toy from the back swaps with whatever is in front.
    const order = shuffledToys((n) => (asked.push(n), 0));
    assert.deepEqual(
      asked,
      [25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2],
    );
    assert.deepEqual(
      [...order].sort((a, b) => a - b),
      TOYS.map((t) => t.id),
    );
    assert.deepEqual(order.slice(0, 3), [1, 2, 3]);
    assert.equal(order[24], 0);
    // The last place drawn keeps the order as it is.
    assert.deepEqual(
      shuffledToys((n) => n - 1),
      TOYS.map((t) => t.id),
    );
  });

  it('each system draw gives every id once', () => {
    const order = shuffledToys();
    assert.deepEqual(
      [...order].sort((a, b) => a - b),
      TOYS.map((t) => t.id),
    );
  });

  it('picks three different toys; a toy again only nudges, a fourth is ignored', () => {
    const picks = createToyPicks();
    const steps = [
      [() => picks.pick(4), 'added', [4]],
      [() => picks.pick(4), 'again', [4]],
      [() => picks.pick(17), 'added', [4, 17]],
      [() => picks.pick(25), 'again', [4, 17]],
      [() => picks.pick(0), 'added', [4, 17, 0]],
      [() => picks.pick(9), 'full', [4, 17, 0]],
      [() => picks.undo(), undefined, [4, 17]],
      [() => picks.pick(9), 'added', [4, 17, 9]],
    ];
    for (const [act, answer, after] of steps) {
      assert.equal(act(), answer);
      assert.deepEqual(picks.picks, after);
    }
    assert.ok(picks.complete);
  });

  it('asks for the same three again on a new grid, and starts over when they differ', () => {
    let grids = 0;
    const step = createToyStep(() => [++grids]);
    const pickAll = (ids) => ids.forEach((id) => step.picks.pick(id));

    assert.equal(step.confirm(), null, 'nothing to confirm before three are picked');
    pickAll([3, 8, 12]);
    assert.deepEqual(step.confirm(), { again: true });
    assert.ok(step.repeating);
    assert.deepEqual(step.grid, [2], 'the repeat has a new grid');
    assert.deepEqual(step.picks.picks, []);

    pickAll([8, 3, 12]); // the same three in another order
    assert.deepEqual(step.confirm(), { differ: true });
    assert.ok(!step.repeating, 'the step starts over');
    assert.deepEqual(step.grid, [3]);

    pickAll([5, 6, 7]);
    assert.deepEqual(step.confirm(), { again: true });
    pickAll([5, 6, 7]);
    assert.deepEqual(step.confirm(), { done: [5, 6, 7] });
  });

  it('has a picture file for every toy', () => {
    const files = new Set(readdirSync(new URL('../assets/toys/', import.meta.url)));
    for (const toy of TOYS) assert.ok(files.has(toy.picture.slice('assets/toys/'.length)), toy.picture);
    assert.equal(TOYS[0].picture, 'assets/toys/00-teddy-bear.svg');
    assert.equal(TOYS[24].picture, 'assets/toys/24-wind-up-mouse.svg');
  });
});

describe('waits in words', () => {
  const cases = [
    [0, '0 s'],
    [1, '1 s'],
    [59000, '59 s'],
    [59001, '1 min'],
    [60000, '1 min'],
    [61000, '1 min 1 s'],
    [3600000, '60 min'],
    [-5, '0 s'],
    [NaN, '0 s'],
  ];
  for (const [ms, want] of cases) it(`${ms} ms`, () => assert.equal(formatWait(ms), want));
});

describe('activity reports', () => {
  it('go at most once every 15 s, the first at once', () => {
    let t = 1_000_000;
    let sent = 0;
    const touch = createToucher(
      () => sent++,
      () => t,
    );
    const steps = [
      [0, true],
      [1, false],
      [TOUCH_EVERY_MS - 2, false],
      [1, true],
      [TOUCH_EVERY_MS, true],
      [TOUCH_EVERY_MS - 1, false],
    ];
    for (const [advance, want] of steps) {
      t += advance;
      assert.equal(touch(), want, `at ${t}`);
    }
    assert.equal(sent, 3);
  });

  it('go again when the clock stepped back', () => {
    let t = 50_000;
    let sent = 0;
    const touch = createToucher(
      () => sent++,
      () => t,
    );
    touch();
    t = 10_000;
    assert.equal(touch(), true);
    assert.equal(sent, 2);
  });
});

describe('the password check', () => {
  const deferred = () => {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
    return { promise, resolve, reject };
  };

  it('keeps only the answer to the newest question', async () => {
    const pending = new Map();
    const shown = [];
    const checker = createNewest(
      (pw) => {
        const d = deferred();
        pending.set(pw, d);
        return d.promise;
      },
      (answer, pw) => shown.push([pw, answer]),
      (err) => shown.push(['failed', err]),
    );
    const first = checker.check('short');
    const second = checker.check('short but longer');
    pending.get('short but longer').resolve([]);
    pending.get('short').resolve(['Use at least 10 characters.']);
    await Promise.all([first, second]);
    assert.deepEqual(shown, [['short but longer', []]]);

    const third = checker.check('x');
    pending.get('x').reject('failed');
    await third;
    assert.deepEqual(shown.at(-1), ['failed', 'failed']);

    const dropped = checker.check('gone');
    checker.drop(); // the field was emptied
    pending.get('gone').resolve(['too short']);
    await dropped;
    assert.equal(shown.length, 2);
  });

  it('says nothing once stopped', async () => {
    const shown = [];
    const d = deferred();
    const checker = createNewest(
      () => d.promise,
      (a) => shown.push(a),
    );
    const asked = checker.check('pw');
    checker.stop();
    d.resolve([]);
    await asked;
    assert.deepEqual(shown, []);
  });
});

describe('the question step', () => {
  const cases = [
    [null, 'Rex', 'Rex', SETUP.chooseQuestion],
    [0, '   ', '', SETUP.typeAnswer],
    [0, 'Al', 'Al', SETUP.longerAnswer],
    [0, ' Al ', ' Al ', SETUP.longerAnswer],
    [0, 'Rex', 'Max', SETUP.answersDiffer],
    [11, 'Brussels  Sprouts', ' brussels sprouts', null],
    [0, 'Éte', 'éte', null],
  ];
  for (const [question, answer, again, want] of cases)
    it(`${question} "${answer}" / "${again}"`, () =>
      assert.equal(questionError(question, answer, again), want));
});

describe('the recovery code check', () => {
  const code = 'ABCD-EFGH-JKMN-PQRS-TVWX-YZ23';
  const cases = [
    ['YZ23', true],
    ['yz23', true],
    ['YZ-23', true],
    [' YZ23 ', true],
    ['Z23', false],
    ['XYZ23', false],
    ['TVWX', false],
    ['', false],
  ];
  for (const [typed, want] of cases) it(`"${typed}"`, () => assert.equal(lastFourMatch(code, typed), want));
  it('never matches a missing code', () => assert.equal(lastFourMatch('', ''), false));
});

describe('what the levels say', () => {
  it('level 1', () => {
    const cases = [
      [{ reason: 'faceNoMatch' }, {}, UNLOCK.notYou],
      [
        { reason: 'faceRetry', message: 'Hold still in front of the camera.' },
        {},
        'Hold still in front of the camera.',
      ],
      [
        { reason: 'faceRetry', message: NO_BLINK_MESSAGE },
        { strict: false, progress: { blinked: true } },
        NO_BLINK_MESSAGE,
      ],
      [
        { reason: 'faceRetry', message: NO_BLINK_MESSAGE },
        { strict: true, progress: { blinked: true, turned: false } },
        'HEAD TURN',
      ],
      [
        { reason: 'faceRetry', message: NO_BLINK_MESSAGE },
        { strict: true, progress: { blinked: false } },
        NO_BLINK_MESSAGE,
      ],
      [{ reason: 'faceRetry', message: null }, {}, UNLOCK.notYou],
    ];
    for (const [result, capture, want] of cases)
      assert.equal(faceFailure(result, capture, 'HEAD TURN'), want);
  });

  it('level 2', () => {
    const cases = [
      [{ reason: 'codeUsed' }, 'That code was already used. Wait for the next one.'],
      [{ reason: 'codeFormat' }, 'Type the 6 digits.'],
      [{ reason: 'notThisComputer' }, 'This Safe was made on another computer. Use the recovery kit.'],
      [{ reason: 'codeWrong' }, 'That code is not right.'],
      [{ reason: 'invalid', message: 'the gate cannot be read' }, 'the gate cannot be read'],
      [null, 'That code is not right.'],
    ];
    for (const [result, want] of cases) assert.equal(codeFailure(result), want);
  });

  it('levels 3 to 5', () => {
    const ranOut = { title: 'Not checked', kicker: 'This try ran out of time', line: UNLOCK.ranOutLine };
    const cases = [
      [{ reason: 'noAttempt' }, ranOut],
      [{ reason: 'outOfOrder' }, ranOut],
      [
        { reason: 'notThisComputer' },
        {
          title: 'Not opened',
          kicker: 'This Safe was made on another computer.',
          line: 'Your recovery kit + code + authenticator open it here: use the recovery kit below.',
        },
      ],
      [
        { reason: 'wrongAnswers', retryAfterMs: 0 },
        {
          title: 'Not opened',
          kicker: 'One or more answers are wrong.',
          line: 'For safety the Safe never says which. Start again from level 1.',
        },
      ],
      [
        { reason: 'wrongAnswers', retryAfterMs: 30000 },
        {
          title: 'Not opened',
          kicker: 'One or more answers are wrong.',
          line: 'For safety the Safe never says which. Start again from level 1. Wait 30 s before the next try.',
        },
      ],
      [
        { reason: 'invalid', message: 'safe.json is damaged' },
        {
          title: 'Not opened',
          kicker: 'The Safe could not be opened.',
          line: 'safe.json is damaged Start again from level 1.',
        },
      ],
      [
        { reason: 'invalid', message: null },
        { title: 'Not opened', kicker: 'The Safe could not be opened.', line: 'Start again from level 1.' },
      ],
    ];
    for (const [result, want] of cases) assert.deepEqual(unlockFailure(result), want);
  });

  it('a lock-out only with a wait', () => {
    const cases = [
      [{ reason: 'lockedOut', retryAfterMs: 5000 }, 5000],
      [{ reason: 'lockedOut', retryAfterMs: 0 }, 0],
      [{ reason: 'wrongAnswers', retryAfterMs: 5000 }, 0],
      [null, 0],
    ];
    for (const [result, want] of cases) assert.equal(lockedOutFor(result), want);
  });
});
