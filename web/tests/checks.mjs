// The tally of the browser tests: each check prints one line; finish() prints the sum and exits,
// 1 when any check failed.
let passed = 0;
let failed = 0;

export function check(name, ok, detail = '') {
  if (ok) passed += 1;
  else failed += 1;
  console.log(`${ok ? 'ok' : 'FAIL'} - ${name}${ok || detail === '' ? '' : `: ${detail}`}`);
}

export function finish(suite) {
  console.log(`${suite}: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
