// The Safe page's rules that need no browser: which screen a status asks for, the toy grid's
// shuffle and the picking of three toys, the activity reports' pace, the newest password check
// and the answers of the level commands in words.
import { formatWait, SETUP, TOYS, UNLOCK } from './texts.js';

export const TOUCH_EVERY_MS = 15000;
export const FINISH_POLL_MS = 1500;
export const SUCCESS_PAUSE_MS = 450;
export const SHAKE_MS = 450;
export const COUNTDOWN_EVERY_MS = 250;

// The core's refusal of safe_setup_resume for a setup that follows no recovery.
export const NO_RECOVERY = 'No recovery is in progress.';
// The core's retry message for a burst in which no blink was seen.
export const NO_BLINK_MESSAGE =
  'No blink seen. Look at the camera, not the screen, and blink once. Glasses can hide a blink from the camera.';

// The screen a status read asks for, by precedence: a failed read, a finish running, the open
// Safe, a setup in progress, leftover data without a Safe, an existing Safe (from another
// computer, or locked here), no Safe (without a face first).
//   read: { status } or { error: text }
export function pageState(read) {
  if (!read || typeof read !== 'object' || 'error' in read || !read.status || typeof read.status !== 'object')
    return { screen: 'failed', error: typeof read?.error === 'string' ? read.error : 'Something went wrong' };
  const s = read.status;
  if (s.setupFinishing === 'setup' || s.setupFinishing === 'recovery')
    return { screen: 'finishing', recovery: s.setupFinishing === 'recovery' };
  if (s.open === true) return { screen: 'open' };
  if (s.setupInProgress === true) return { screen: 'setup' };
  if (s.leftover === true && s.exists !== true) return { screen: 'leftover' };
  if (s.exists === true) return { screen: s.otherComputer === true ? 'otherComputer' : 'locked' };
  return { screen: s.faceEnrolled === false ? 'noFace' : 'none' };
}

// A whole number below `n` from the system's random generator, without the bias of a plain
// remainder: values from the top partial range are drawn again.
export function randomBelow(n, fill = (a) => crypto.getRandomValues(a)) {
  if (!Number.isInteger(n) || n <= 0 || n > 2 ** 32) throw new RangeError(`randomBelow(${n})`);
  const limit = 2 ** 32 - (2 ** 32 % n);
  const word = new Uint32Array(1);
  for (;;) {
    fill(word);
    if (word[0] < limit) return word[0] % n;
  }
}

// The 25 toy ids in a fresh order (Fisher-Yates, from the last place down).
export function shuffledToys(below = randomBelow) {
  const ids = TOYS.map((t) => t.id);
  for (let i = ids.length - 1; i > 0; i--) {
    const j = below(i + 1);
    [ids[i], ids[j]] = [ids[j], ids[i]];
  }
  return ids;
}

// Three different toys, in the order picked. pick(id) answers 'added', 'again' (picked already:
// the slots only nudge) or 'full' (a fourth pick is ignored).
export function createToyPicks() {
  let picks = [];
  return {
    pick(id) {
      if (!Number.isInteger(id) || id < 0 || id >= TOYS.length) return 'again';
      if (picks.includes(id)) return 'again';
      if (picks.length >= 3) return 'full';
      picks = [...picks, id];
      return 'added';
    },
    undo() {
      picks = picks.slice(0, -1);
    },
    reset() {
      picks = [];
    },
    get picks() {
      return [...picks];
    },
    get complete() {
      return picks.length === 3;
    },
  };
}

// The set-up's toy step: three toys, then the same three again on a newly shuffled grid.
//   shuffle() → the grid's order of ids
// confirm() answers { done: toys } after a repeat that matches, { again: true } after the first
// three, { differ: true } when the repeat differs (the step starts over), or null when three are
// not picked yet.
export function createToyStep(shuffle = shuffledToys) {
  const picks = createToyPicks();
  let first = null;
  let grid = shuffle();
  return {
    picks,
    get grid() {
      return grid;
    },
    get repeating() {
      return first !== null;
    },
    confirm() {
      if (!picks.complete) return null;
      const now = picks.picks;
      picks.reset();
      grid = shuffle();
      if (first === null) {
        first = now;
        return { again: true };
      }
      const same = now.every((id, i) => id === first[i]);
      const chosen = first;
      first = null;
      return same ? { done: chosen } : { differ: true };
    },
  };
}

// The activity reports: at most one every TOUCH_EVERY_MS; the first goes at once.
export function createToucher(send, now = () => Date.now(), everyMs = TOUCH_EVERY_MS) {
  let last = null;
  return () => {
    const t = now();
    if (last !== null && t - last < everyMs && t >= last) return false;
    last = t;
    send();
    return true;
  };
}

// Asks for each value in turn and hands on only the newest question's answer; an answer that
// arrives after a later question was asked is dropped. check(value) → Promise<void>.
//   ask(value) → Promise<answer>; done(answer, value); failed(err)
export function createNewest(ask, done, failed = () => {}) {
  let asked = 0;
  let stopped = false;
  return {
    async check(value) {
      const mine = ++asked;
      try {
        const answer = await ask(value);
        if (!stopped && mine === asked) done(answer, value);
      } catch (err) {
        if (!stopped && mine === asked) failed(err);
      }
    },
    // Drops every answer still under way (a field emptied, or the page left).
    drop() {
      asked += 1;
    },
    stop() {
      stopped = true;
    },
  };
}

// The password step's line: the problems of safe_password_check, or that it is strong enough.
export const passwordLine = (problems) =>
  Array.isArray(problems) && problems.length > 0 ? problems.join(' ') : SETUP.strongEnough;

// The question step's check: an error text or null.
//   question: index or null; answer, again: the typed texts
export function questionError(question, answer, again) {
  if (!Number.isInteger(question)) return SETUP.chooseQuestion;
  const a = (answer ?? '').trim();
  if (a === '') return SETUP.typeAnswer;
  if ([...a].length < 3) return SETUP.longerAnswer;
  if (normalAnswer(answer) !== normalAnswer(again)) return SETUP.answersDiffer;
  return null;
}

// Capitals and extra spaces don't matter to the core: the page compares the two answers alike.
const normalAnswer = (text) => (text ?? '').trim().replace(/\s+/g, ' ').toLowerCase();

// Whether the typed last four characters are those of the recovery code (hyphens, spaces and
// case aside).
export function lastFourMatch(code, typed) {
  const plain = (text) => (text ?? '').replace(/[\s-]/g, '').toUpperCase();
  const tail = plain(code).slice(-4);
  return tail.length === 4 && plain(typed) === tail;
}

// What a failed level 1 (safe_verify_face) says. progress: the capture's last record; strict:
// the liveness setting.
export function faceFailure(result, { progress = null, strict = false } = {}, headTurnText = '') {
  if (result?.reason === 'faceNoMatch') return UNLOCK.notYou;
  if (
    result?.reason === 'faceRetry' &&
    strict &&
    result.message === NO_BLINK_MESSAGE &&
    progress?.blinked === true &&
    progress?.turned !== true
  )
    return headTurnText;
  if (typeof result?.message === 'string' && result.message !== '') return result.message;
  return UNLOCK.notYou;
}

// What a failed level 2 (safe_verify_code) says.
export function codeFailure(result) {
  switch (result?.reason) {
    case 'codeUsed':
      return UNLOCK.codeUsed;
    case 'codeFormat':
      return UNLOCK.codeFormat;
    case 'notThisComputer':
      return UNLOCK.notThisComputerCode;
    case 'invalid':
      return typeof result.message === 'string' && result.message !== '' ? result.message : UNLOCK.codeWrong;
    default:
      return UNLOCK.codeWrong;
  }
}

// What a safe_unlock that did not open says: { title, kicker, line }.
export function unlockFailure(result) {
  switch (result?.reason) {
    case 'noAttempt':
    case 'outOfOrder':
      return { title: UNLOCK.notChecked, kicker: UNLOCK.ranOut, line: UNLOCK.ranOutLine };
    case 'notThisComputer':
      return { title: UNLOCK.notOpened, kicker: UNLOCK.otherComputer, line: UNLOCK.otherComputerLine };
    case 'wrongAnswers': {
      const wait = Number(result.retryAfterMs);
      const after = wait > 0 ? UNLOCK.waitBefore(formatWait(wait)) : '';
      return { title: UNLOCK.notOpened, kicker: UNLOCK.wrongAnswers, line: UNLOCK.wrongAnswersLine + after };
    }
    default: {
      const message =
        typeof result?.message === 'string' && result.message !== '' ? `${result.message} ` : '';
      return { title: UNLOCK.notOpened, kicker: UNLOCK.couldNotOpen, line: message + UNLOCK.fromLevelOne };
    }
  }
}

// A lock-out answer: the wait in ms, or 0.
export const lockedOutFor = (result) =>
  result?.reason === 'lockedOut' && Number(result.retryAfterMs) > 0 ? Number(result.retryAfterMs) : 0;
