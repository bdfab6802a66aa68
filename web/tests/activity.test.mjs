// The Activity page's and home tile's logic: the texts by context and method, ages, grouping by
// day, the pictures it may show, the viewer's steps and the side bar's badge.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  activityLead,
  activityTile,
  ageText,
  attemptLines,
  attemptTitle,
  dayLabel,
  groupByDay,
  methodText,
  photoSource,
  viewerStep,
} from '../views/main/activity-texts.js';
import { isPage, pageForShortcut, PAGES } from '../views/main/pages.js';
import { navBadge } from '../views/main/texts.js';

const at = (ms) => `T${ms}`; // stand-in formats, so the tests do not depend on the locale
const day = (ms) => `D${new Date(ms).getDate()}`;
// Noon of 20 May 2026 in the local time zone: every day boundary below is a local one.
const NOW = new Date(2026, 4, 20, 12, 0, 0).getTime();
const MIN = 60_000;
const HOUR = 60 * MIN;
const PHOTO = 'data:image/jpeg;base64,/9j/4AAQSkZJRg==';
const record = (over) => ({ id: 'r', at: NOW, method: 'pin', context: 'main', image: '', ...over });

describe('what an attempt says', () => {
  it('names what was being unlocked', () => {
    const cases = [
      ['wake', 'Someone tried to unlock your laptop'],
      ['main', 'Someone tried to open Kelvaris'],
      ['quit', 'Someone tried to quit Kelvaris'],
      ['pause', 'Someone tried to pause Kelvaris'],
      ['safe', 'Someone tried to open your Safe'],
      ['safe-2', 'Someone tried to open your Safe'],
      ['app:Mail', 'Someone tried to open Mail'],
      ['app:<b>Photos</b>', 'Someone tried to open <b>Photos</b>'],
      ['app:', 'Someone tried to open a locked app'],
      ['unlock', 'Someone tried to get past Kelvaris'],
      ['', 'Someone tried to get past Kelvaris'],
      [undefined, 'Someone tried to get past Kelvaris'],
    ];
    for (const [context, want] of cases) assert.equal(attemptTitle(context), want, String(context));
  });

  it('says how the answer was wrong, naming the system check by its label', () => {
    const cases = [
      ['face', 'Login password', 'Face didn’t match'],
      ['safe-face', 'Login password', 'Face didn’t match'],
      ['pin', 'Login password', 'Wrong PIN'],
      ['recovery', 'Login password', 'Wrong recovery key'],
      ['os', 'Login password', 'Login password didn’t recognise them'],
      ['safe-code', 'Login password', 'Wrong authenticator code'],
      ['safe-answers', 'Login password', 'Wrong password, answer or toys'],
      ['safe', 'Login password', 'Wrong answer'],
      ['', 'Login password', 'Wrong answer'],
      [7, 'Login password', 'Wrong answer'],
    ];
    for (const [method, label, want] of cases) assert.equal(methodText(method, label), want, String(method));
  });

  it('adds " — photo taken" only for a picture it can show', () => {
    const cases = [
      [PHOTO, 'Someone tried to open Kelvaris — photo taken'],
      ['', 'Someone tried to open Kelvaris'],
      ['data:image/png;base64,iVBORw0KGgo=', 'Someone tried to open Kelvaris'],
      ['data:image/jpeg;base64,', 'Someone tried to open Kelvaris'],
      ['data:image/jpeg;base64,/9j/" onerror="x', 'Someone tried to open Kelvaris'],
      ['javascript:alert(1)', 'Someone tried to open Kelvaris'],
      ['https://example.invalid/p.jpg', 'Someone tried to open Kelvaris'],
      [null, 'Someone tried to open Kelvaris'],
    ];
    for (const [image, want] of cases) {
      assert.equal(
        attemptLines(record({ image }), { osLabel: 'x', now: NOW, formatTime: at }).title,
        want,
        String(image),
      );
      assert.equal(
        photoSource(record({ image })),
        want.endsWith('photo taken') ? image : null,
        String(image),
      );
    }
  });

  it('puts the method, the time and the age on the second line', () => {
    const lines = attemptLines(record({ at: NOW - 5 * MIN, method: 'os' }), {
      osLabel: 'Login password',
      now: NOW,
      formatTime: at,
    });
    assert.equal(lines.line, `Login password didn’t recognise them · T${NOW - 5 * MIN} · 5 min ago`);
  });
});

describe('ages', () => {
  const cases = [
    [0, 'just now'],
    [59_999, 'just now'],
    [60_000, '1 min ago'],
    [89_999, '1 min ago'],
    [90_000, '2 min ago'],
    [59 * MIN + 29_999, '59 min ago'],
    [59 * MIN + 30_000, '1 hour ago'],
    [90 * MIN, '2 hours ago'],
    [23 * HOUR + 29 * MIN, '23 hours ago'],
    [23 * HOUR + 30 * MIN, '1 day ago'],
    [36 * HOUR, '2 days ago'],
    [400 * 24 * HOUR, '400 days ago'],
    [-5 * MIN, 'just now'], // the clock was set back since
  ];
  for (const [ago, want] of cases)
    it(`${ago} ms → ${want}`, () => assert.equal(ageText(NOW - ago, NOW), want));
});

describe('grouping by day', () => {
  const midnight = new Date(2026, 4, 20).getTime();
  it('names today, yesterday and older days by the local calendar', () => {
    const cases = [
      [NOW, 'Today'],
      [midnight, 'Today'],
      [midnight - 1, 'Yesterday'],
      [new Date(2026, 4, 19).getTime(), 'Yesterday'],
      [new Date(2026, 4, 19).getTime() - 1, 'D18'],
      [new Date(2026, 3, 30, 23).getTime(), 'D30'],
      [NOW + HOUR, 'Today'],
    ];
    for (const [when, want] of cases) assert.equal(dayLabel(when, NOW, day), want, new Date(when).toString());
  });

  it('keeps the list order and runs of a day together, skipping what has no time', () => {
    const records = [
      record({ id: 'a', at: NOW - MIN }),
      record({ id: 'b', at: midnight + 1 }),
      null,
      record({ id: 'c', at: 'yesterday' }),
      record({ id: 'd', at: midnight - 1 }),
      record({ id: 'e', at: new Date(2026, 4, 10, 9).getTime() }),
      record({ id: 'f', at: new Date(2026, 4, 10, 8).getTime() }),
    ];
    const groups = groupByDay(records, NOW, day).map((g) => [g.label, g.records.map((r) => r.id)]);
    assert.deepEqual(groups, [
      ['Today', ['a', 'b']],
      ['Yesterday', ['d']],
      ['D10', ['e', 'f']],
    ]);
    assert.deepEqual(groupByDay(undefined, NOW, day), []);
  });
});

describe('the page and its tile', () => {
  it('leads by the intruder photo setting', () => {
    assert.equal(activityLead({ intruderPhoto: true }).on, true);
    assert.equal(activityLead(null).on, true, 'settings not loaded: the common case');
    assert.deepEqual(activityLead({ intruderPhoto: false }), {
      on: false,
      lines: [
        'Intruder photos are off, so failed attempts aren’t recorded.',
        'Turn on intruder photos to see who tried to get in.',
      ],
    });
  });

  it('counts new attempts first, then all, else all quiet', () => {
    const opts = { osLabel: 'Login password', now: NOW, formatTime: at };
    const two = [
      record({ at: NOW - 2 * HOUR, image: PHOTO }),
      record({ at: NOW - 3 * HOUR, context: 'wake' }),
    ];
    const cases = [
      [
        { unseenIntruders: 2 },
        two,
        '2 new attempts',
        'Last: Someone tried to open Kelvaris — photo taken · 2 hours ago',
      ],
      [
        { unseenIntruders: 1 },
        two,
        '1 new attempt',
        'Last: Someone tried to open Kelvaris — photo taken · 2 hours ago',
      ],
      [
        { unseenIntruders: 0 },
        two,
        '2 attempts',
        'Last: Someone tried to open Kelvaris — photo taken · 2 hours ago',
      ],
      [
        { unseenIntruders: 0 },
        two.slice(1),
        '1 attempt',
        'Last: Someone tried to unlock your laptop · 3 hours ago',
      ],
      [{ unseenIntruders: 0 }, [], 'All quiet', 'No failed attempts recorded'],
      [{}, [], 'All quiet', 'No failed attempts recorded'],
      [{ unseenIntruders: 3 }, null, '—', ''],
    ];
    for (const [status, records, value, line] of cases)
      assert.deepEqual(activityTile(status, records, opts), { value, line });
  });

  it('steps the viewer between the newest and the oldest photo', () => {
    const cases = [
      [0, 3, 'older', 1],
      [1, 3, 'older', 2],
      [2, 3, 'older', 2],
      [2, 3, 'newer', 1],
      [0, 3, 'newer', 0],
      [0, 1, 'older', 0],
    ];
    for (const [index, count, direction, want] of cases)
      assert.equal(viewerStep(index, count, direction), want);
  });
});

describe('the Activity page in the shell', () => {
  it('sits between apps and settings with Ctrl+5', () => {
    assert.deepEqual(
      PAGES.map((p) => p.name),
      ['home', 'vault', 'safe', 'apps', 'activity', 'settings', 'about'],
    );
    assert.ok(isPage('activity'));
    const key = {
      key: '5',
      code: 'Digit5',
      ctrlKey: true,
      altKey: false,
      shiftKey: false,
      metaKey: false,
      repeat: false,
    };
    assert.equal(pageForShortcut(key), 'activity');
  });

  it('badges the unseen attempts except on the Activity page', () => {
    const cases = [
      [{ unseenIntruders: 3 }, 'home', '3'],
      [{ unseenIntruders: 1 }, 'about', '1'],
      [{ unseenIntruders: 3 }, 'activity', null],
      [{ unseenIntruders: 0 }, 'home', null],
      [{}, 'home', null],
      [{ unseenIntruders: '3' }, 'home', null],
    ];
    for (const [status, page, want] of cases)
      assert.equal(navBadge(status, page), want, `${JSON.stringify(status)} on ${page}`);
  });
});
