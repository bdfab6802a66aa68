// The self-test hook of the main view: window.__kelvarisSelftest() checks that the face models load
// and shows the report fixed at the bottom of the page, green when it starts with "models OK".
import { el } from './dom.js';

export const NO_MODELS_CHECK = 'models not checked: face analysis is not part of this build';

export const reportPassed = (report) => typeof report === 'string' && report.startsWith('models OK');

// Runs the models check (when this build has one) and always answers with one line of text.
export async function runSelftest(selftestModels) {
  if (typeof selftestModels !== 'function') return NO_MODELS_CHECK;
  try {
    const report = await selftestModels();
    return typeof report === 'string' ? report : String(report);
  } catch (err) {
    return `models failed: ${err && err.message ? err.message : String(err)}`;
  }
}

// Installs the hook; the returned function removes it and its report again.
export function installSelftest(win, selftestModels) {
  let bar = null;
  const hook = async () => {
    const report = await runSelftest(selftestModels);
    if (!bar || !bar.isConnected) {
      bar = el('div', { class: 'selftest', attrs: { role: 'status' } });
      document.body.append(bar);
    }
    bar.textContent = report;
    bar.classList.toggle('selftest-ok', reportPassed(report));
    bar.classList.toggle('selftest-bad', !reportPassed(report));
    return report;
  };
  win.__kelvarisSelftest = hook;
  return () => {
    if (win.__kelvarisSelftest === hook) delete win.__kelvarisSelftest;
    if (bar) bar.remove();
  };
}
