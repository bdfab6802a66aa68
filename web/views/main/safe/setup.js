// The Safe's set-up, also the second half of a recovery: the authenticator, the password, the
// question, the toys, sealing, and the recovery code with the kit file before "Open my Safe".
import { errorText } from '../../../lib/bridge.js';
import { clear, el } from '../../../lib/dom.js';
import {
  createNewest,
  createToyStep,
  lastFourMatch,
  NO_RECOVERY,
  passwordLine,
  questionError,
} from './logic.js';
import { button, card, choice, codeField, errorLine, field, onEnter, para } from './parts.js';
import { PAGE, SETUP, TOYS } from './texts.js';
import { toyGrid } from './toys.js';

// buildSetup(host, deps) → dispose
//   deps: { invoke, start: 'begin' | 'resume' | { enrolment }, finished(), cancelled() }
//   start: 'begin' asks safe_setup_begin (a setup begun earlier comes back the same); 'resume'
//   asks safe_setup_resume, and safe_setup_begin for a setup that follows no recovery; an
//   enrolment is one a recovery has just answered.
export function buildSetup(host, deps) {
  const { invoke } = deps;
  let gone = false;
  let undraw = () => {};
  let enrolment = null;
  // What the steps collected; dropped as soon as the seal has them.
  let secrets = { password: '', question: null, answer: '', toys: null };

  function show(node, focus) {
    if (gone) return;
    undraw();
    undraw = () => {};
    clear(host);
    host.append(node);
    (focus ?? node.querySelector('input, select, button'))?.focus();
  }

  const cancelButton = () =>
    button(PAGE.cancel, async () => {
      try {
        await invoke('safe_setup_cancel');
      } catch {
        // a setup the core no longer has is as good as cancelled
      }
      if (!gone) deps.cancelled();
    });

  async function obtain() {
    show(card({ title: SETUP.codeTitle }, para('…')));
    try {
      if (typeof deps.start === 'object' && deps.start?.enrolment) enrolment = deps.start.enrolment;
      else if (deps.start === 'resume') {
        try {
          enrolment = await invoke('safe_setup_resume');
        } catch (err) {
          if (errorText(err) !== NO_RECOVERY) throw err;
          enrolment = await invoke('safe_setup_begin');
        }
      } else enrolment = await invoke('safe_setup_begin');
    } catch (err) {
      if (gone) return;
      const again = button(PAGE.tryAgain, () => obtain(), { primary: true });
      show(
        card(
          { title: SETUP.codeTitle },
          para(errorText(err), 'safe-error'),
          el('div', { class: 'safe-actions' }, again, cancelButton()),
        ),
      );
      return;
    }
    if (!gone) stepCode();
  }

  // Step 1: the authenticator.
  function stepCode() {
    const e = enrolment ?? {};
    const entry = typeof e.entry === 'string' ? e.entry : '';
    let qrUrl = null;
    const qr = el('img', { class: 'safe-qr', attrs: { alt: SETUP.qrName } });
    if (typeof e.qrSvg === 'string' && e.qrSvg !== '') {
      // A picture of its own: an SVG in <img> runs no script and reaches nothing outside.
      qrUrl = URL.createObjectURL(new Blob([e.qrSvg], { type: 'image/svg+xml' }));
      qr.src = qrUrl;
    }
    const keyBox = el(
      'div',
      { class: 'safe-key-box', attrs: { hidden: true } },
      el('p', { class: 'safe-key', text: typeof e.secret === 'string' ? e.secret : '' }),
      para(SETUP.account(entry)),
    );
    const typeKey = button(SETUP.typeKey, () => {
      keyBox.hidden = false;
      typeKey.hidden = true;
    });
    const code = codeField(SETUP.codeLabel);
    const error = errorLine();
    const go = button(PAGE.continue, send, { primary: true });
    async function send() {
      const typed = code.input.value.trim();
      if (typed === '') {
        error.set(SETUP.codeWanted);
        return;
      }
      go.disabled = true;
      try {
        await invoke('safe_setup_code', { code: typed });
      } catch (err) {
        if (gone) return;
        go.disabled = false;
        error.set(errorText(err));
        return;
      }
      stepPassword();
    }
    onEnter([code.input], send);
    const unused = Array.isArray(e.unused) ? e.unused.filter((n) => typeof n === 'string') : [];
    show(
      card(
        { title: SETUP.codeTitle, className: 'safe-step' },
        el(
          'div',
          { class: 'safe-qr-row' },
          qr,
          el('div', { class: 'safe-qr-text' }, para(SETUP.scanLine(entry)), typeKey, keyBox),
        ),
        e.reset && e.oldEntry ? para(SETUP.resetLine(e.oldEntry)) : null,
        unused.length > 0 ? para(SETUP.unusedLine(unused), 'safe-note') : null,
        code.row,
        error.node,
        el('div', { class: 'safe-actions' }, go, cancelButton()),
      ),
      code.input,
    );
    undraw = () => {
      if (qrUrl) URL.revokeObjectURL(qrUrl);
    };
  }

  // Step 2: the password, checked while it is typed (only the newest answer counts).
  function stepPassword() {
    const pw = field(SETUP.passwordLabel, { type: 'password', autocomplete: 'new-password' });
    const again = field(SETUP.againLabel, { type: 'password', autocomplete: 'new-password' });
    const strength = el('p', { class: 'safe-line safe-strength', attrs: { 'aria-live': 'polite' } });
    const match = el('p', { class: 'safe-line safe-match', attrs: { 'aria-live': 'polite' } });
    const error = errorLine();
    let problems = null; // of the password as typed now; null while unknown
    const checker = createNewest(
      (password) => invoke('safe_password_check', { password }),
      (answer) => {
        problems = Array.isArray(answer) ? answer.filter((p) => typeof p === 'string') : [];
        strength.textContent = passwordLine(problems);
        strength.classList.toggle('safe-ok', problems.length === 0);
      },
      (err) => (strength.textContent = errorText(err)),
    );
    const drawMatch = () => {
      const a = again.input.value;
      match.textContent = a === '' ? '' : a === pw.input.value ? SETUP.match : SETUP.differ;
      match.classList.toggle('safe-ok', a !== '' && a === pw.input.value);
    };
    const changed = () => {
      problems = null;
      error.set('');
      if (pw.input.value === '') {
        checker.drop();
        strength.textContent = '';
      } else checker.check(pw.input.value);
      drawMatch();
    };
    pw.input.addEventListener('input', changed);
    again.input.addEventListener('input', () => {
      error.set('');
      drawMatch();
    });
    const generate = button(SETUP.generate, async () => {
      try {
        const made = await invoke('safe_generate_password', { length: 20, symbols: true });
        if (gone || typeof made !== 'string') return;
        // Shown in the clear so that it can be written down.
        pw.input.type = 'text';
        again.input.type = 'text';
        pw.input.value = made;
        again.input.value = made;
        changed();
      } catch (err) {
        if (!gone) error.set(errorText(err));
      }
    });
    const go = button(
      PAGE.continue,
      async () => {
        const password = pw.input.value;
        if (password !== again.input.value) {
          error.set(SETUP.differ);
          return;
        }
        go.disabled = true;
        let list = problems;
        if (list === null) {
          try {
            const answer = await invoke('safe_password_check', { password });
            list = Array.isArray(answer) ? answer : [];
          } catch (err) {
            if (gone) return;
            go.disabled = false;
            error.set(errorText(err));
            return;
          }
        }
        if (gone) return;
        go.disabled = false;
        if (pw.input.value !== password) return;
        if (list.length > 0) {
          error.set(passwordLine(list));
          return;
        }
        secrets.password = password;
        stepQuestion();
      },
      { primary: true },
    );
    onEnter([pw.input, again.input], () => go.click());
    show(
      card(
        { title: SETUP.passwordTitle, className: 'safe-step' },
        para(SETUP.passwordLine),
        pw.row,
        strength,
        again.row,
        match,
        generate,
        error.node,
        el('div', { class: 'safe-actions' }, go, cancelButton()),
      ),
      pw.input,
    );
    undraw = () => checker.stop();
  }

  // Step 3: the question and its answer, twice.
  async function stepQuestion() {
    let questions;
    try {
      questions = await invoke('safe_questions');
    } catch (err) {
      if (!gone)
        show(card({ title: SETUP.questionTitle }, para(errorText(err), 'safe-error'), cancelButton()));
      return;
    }
    if (gone) return;
    const list = Array.isArray(questions) ? questions.filter((q) => typeof q === 'string') : [];
    const pick = choice(
      SETUP.questionLabel,
      list.map((text, value) => ({ value, text })),
      SETUP.questionPlaceholder,
    );
    const answer = field(SETUP.answerLabel, { autocomplete: 'off' });
    const again = field(SETUP.answerAgainLabel, { autocomplete: 'off' });
    if (Number.isInteger(secrets.question)) pick.select.value = String(secrets.question);
    const error = errorLine();
    const go = button(
      PAGE.continue,
      () => {
        const question = pick.select.value === '' ? null : Number(pick.select.value);
        const problem = questionError(question, answer.input.value, again.input.value);
        if (problem) {
          error.set(problem);
          return;
        }
        secrets.question = question;
        secrets.answer = answer.input.value;
        stepToys();
      },
      { primary: true },
    );
    for (const input of [pick.select, answer.input, again.input])
      input.addEventListener('input', () => error.set(''));
    onEnter([answer.input, again.input], () => go.click());
    show(
      card(
        { title: SETUP.questionTitle, className: 'safe-step' },
        pick.row,
        answer.row,
        again.row,
        para(SETUP.answerLine, 'safe-note'),
        error.node,
        el('div', { class: 'safe-actions' }, go, cancelButton()),
      ),
      pick.select,
    );
  }

  // Step 4: three toys, then the same three again on a new grid.
  function stepToys() {
    const toys = createToyStep();
    const lead = para('');
    const error = errorLine();
    const go = button(
      PAGE.continue,
      () => {
        const next = toys.confirm();
        if (next === null) return;
        error.set(next.differ ? SETUP.toysDiffer : '');
        if (next.done) {
          secrets.toys = next.done;
          seal();
          return;
        }
        grid.redraw(toys.grid);
        drawLead();
        go.disabled = true;
      },
      { primary: true },
    );
    go.disabled = true;
    const grid = toyGrid(toys.picks, toys.grid, () => (go.disabled = !toys.picks.complete));
    const drawLead = () => (lead.textContent = toys.repeating ? SETUP.pickAgain : '');
    drawLead();
    show(
      card(
        { title: SETUP.toysTitle, className: 'safe-step' },
        lead,
        error.node,
        grid.node,
        el('div', { class: 'safe-actions' }, go, cancelButton()),
      ),
    );
    undraw = () => grid.dispose();
  }

  // Step 5: sealing.
  async function seal() {
    show(card({ title: SETUP.sealTitle, className: 'safe-step safe-busy' }, para(SETUP.sealLine)));
    let code;
    try {
      code = await invoke('safe_setup_seal', { ...secrets });
    } catch (err) {
      if (gone) return;
      const back = button(SETUP.backToPassword, () => stepPassword(), { primary: true });
      show(
        card(
          { title: SETUP.sealTitle, className: 'safe-step' },
          para(errorText(err), 'safe-error'),
          el('div', { class: 'safe-actions' }, back, cancelButton()),
        ),
      );
      return;
    }
    if (gone) return;
    const toys = secrets.toys;
    secrets = { password: '', question: secrets.question, answer: '', toys: null };
    stepRecoveryCode(typeof code === 'string' ? code : '', toys);
  }

  // Step 6: the recovery code, the kit file, then "Open my Safe".
  function stepRecoveryCode(code, toys) {
    const lastFour = field(SETUP.lastFourLabel, { maxlength: 8, autocomplete: 'off' });
    const fourError = errorLine();
    const error = errorLine();
    const saved = el('p', { class: 'safe-line safe-ok', attrs: { hidden: true, role: 'status' } });
    let kitSaved = false;
    const open = button(SETUP.openSafe, finish, { primary: true });
    const ready = () => (open.disabled = !(kitSaved && lastFourMatch(code, lastFour.input.value)));
    lastFour.input.addEventListener('input', () => {
      const typed = lastFour.input.value.replace(/[\s-]/g, '');
      fourError.set(typed.length >= 4 && !lastFourMatch(code, typed) ? SETUP.lastFourWrong : '');
      ready();
    });
    const saveKit = button(SETUP.saveKit, async () => {
      saveKit.disabled = true;
      try {
        const done = await invoke('safe_setup_save_kit');
        if (gone) return;
        if (done === true) {
          kitSaved = true;
          saved.textContent = SETUP.kitSaved;
          saved.hidden = false;
        }
      } catch (err) {
        if (!gone) error.set(errorText(err));
      }
      if (!gone) {
        saveKit.disabled = false;
        ready();
      }
    });
    ready();
    async function finish() {
      if (open.disabled) return;
      open.disabled = true;
      error.set('');
      const reset = enrolment?.reset === true;
      busy.textContent = reset ? PAGE.finishing : '';
      busy.hidden = !reset;
      try {
        await invoke('safe_setup_finish');
      } catch (err) {
        if (gone) return;
        busy.hidden = true;
        error.set(errorText(err));
        ready();
        return;
      }
      if (!gone) deps.finished();
    }
    const busy = el('p', { class: 'safe-line safe-busy', attrs: { hidden: true, role: 'status' } });
    show(
      card(
        { title: SETUP.codeShownTitle, className: 'safe-step' },
        para(SETUP.codeShownLine),
        el('p', { class: 'safe-recovery-code', text: code }),
        para(SETUP.toysInOrder, 'safe-note'),
        el(
          'ol',
          { class: 'safe-toy-order' },
          ...(toys ?? []).map((id) =>
            el(
              'li',
              {},
              el('img', { attrs: { src: TOYS[id].picture, alt: '' } }),
              el('span', { text: TOYS[id].name }),
            ),
          ),
        ),
        el('h3', { class: 'safe-subtitle', text: SETUP.writeDown }),
        lastFour.row,
        fourError.node,
        el('div', { class: 'safe-actions' }, saveKit, saved),
        busy,
        error.node,
        el('div', { class: 'safe-actions' }, open, cancelButton()),
      ),
      lastFour.input,
    );
  }

  obtain();
  return () => {
    gone = true;
    undraw();
    secrets = null;
    clear(host);
  };
}
