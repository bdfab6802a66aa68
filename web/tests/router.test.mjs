import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { parseRoute, resolveView, VIEWS } from '../lib/router.js';

describe('parseRoute', () => {
  const cases = [
    ['', { view: 'main', challenge: '', primary: true }],
    ['?view=', { view: 'main', challenge: '', primary: true }],
    [
      '?view=cover&challenge=ch-00112233445566778899aabb&primary=1',
      { view: 'cover', challenge: 'ch-00112233445566778899aabb', primary: true },
    ],
    ['?view=cover&challenge=ch-1&primary=0', { view: 'cover', challenge: 'ch-1', primary: false }],
    ['?view=applock&challenge=ch-2', { view: 'applock', challenge: 'ch-2', primary: true }],
    ['?view=sentinel', { view: 'sentinel', challenge: '', primary: true }],
    ['?view=update', { view: 'update', challenge: '', primary: true }],
    // Names are exact: another case, the explicit "main", or an inherited property name is unknown.
    ['?view=Cover', { view: 'unknown', challenge: '', primary: true }],
    ['?view=main', { view: 'unknown', challenge: '', primary: true }],
    ['?view=toString', { view: 'unknown', challenge: '', primary: true }],
    ['?view=__proto__', { view: 'unknown', challenge: '', primary: true }],
  ];
  for (const [search, want] of cases) {
    it(`reads ${JSON.stringify(search)}`, () => assert.deepEqual(parseRoute(search), want));
  }

  it('treats a missing query as the main window', () => {
    assert.equal(parseRoute(undefined).view, VIEWS.main);
  });
});

describe('resolveView', () => {
  const main = () => 'main';
  const fallback = () => 'fallback';
  it('picks the builder of a view this build has and falls back for the others', () => {
    assert.equal(resolveView(parseRoute(''), { main }, fallback), main);
    assert.equal(resolveView(parseRoute('?view=cover'), { main }, fallback), fallback);
    assert.equal(resolveView(parseRoute('?view=nonsense'), { main }, fallback), fallback);
    assert.equal(resolveView(parseRoute('?view=toString'), { main }, fallback), fallback);
  });
});
