// The Safe page in headless Chromium, by the names a user (and a screen reader) finds: the side
// bar's entry, the set-up's six steps, the levels after a lock by hand and by itself, a lock-out,
// and the recovery leading back into the set-up. The Safe's commands are answered by a stand-in
// that keeps its state in the page (window.__stubCommands, which the shared stub asks first).

const QUESTIONS = [
  'What was the name of your first pet?',
  'In which town was your mother born?',
  'What was the first name of your best friend at school?',
  'What was the name of the street you grew up on?',
  'What was your childhood nickname?',
  'What was the name of your favourite teacher?',
  'What was the make of your first car or bike?',
  'What was the first film you saw in a cinema?',
  "What is your maternal grandmother's first name?",
  'In which city did your parents meet?',
  'What was the name of your first school?',
  'Which food did you hate as a child?',
];
const GENERATED = 'Kq7#mP2!xR9$vL4@wN6&';
const RECOVERY_CODE = 'ABCD-EFGH-JKMN-PQRS-TVWX-YZ23';

// Runs in the page before its scripts.
function installSafeStub({ questions, generated, recoveryCode }) {
  const status = {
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
  const qr =
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21"><rect width="21" height="21" fill="#fff"/><path d="M1 1h7v7H1zM13 1h7v7h-7zM1 13h7v7H1zM10 10h2v2h-2z"/></svg>';
  const enrolment = (reset) => ({
    uri: 'otpauth://totp/Kelvaris:Blue%20Fox?secret=JBSWY3DPEHPK3PXP&issuer=Kelvaris',
    secret: 'JBSW Y3DP EHPK 3PXP',
    qrSvg: qr,
    reset,
    entry: reset ? 'Green Owl' : 'Blue Fox',
    oldEntry: reset ? 'Blue Fox' : null,
    unused: reset ? [] : ['Red Lynx'],
  });
  const stub = {
    status,
    sealed: null,
    lockout: 0,
    kitPicked: false,
    answers: { face: [], code: [], unlock: [] },
  };
  const pass = { ok: true, reason: null, message: null, captureIntruder: false, retryAfterMs: 0 };
  const next = (level) => stub.answers[level].shift() ?? pass;
  window.__safeStub = stub;
  const emit = (name) => setTimeout(() => window.__kelvarisEmit(name, 'null'));
  window.__stubCommands = {
    safe_status: () => ({ ...status }),
    safe_page: () => null,
    safe_touch: () => null,
    safe_questions: () => questions,
    safe_setup_begin: () => ((status.setupInProgress = true), enrolment(false)),
    safe_setup_resume: () => {
      throw 'No recovery is in progress.';
    },
    safe_setup_cancel: () => ((status.setupInProgress = false), null),
    safe_setup_code: ({ code }) => {
      if (code.replace(/\s/g, '') !== '123456')
        throw "That code is not from this QR code. Use the entry named “Kelvaris · Blue Fox” in your authenticator app (an entry from an earlier, unfinished setup does not work here). If it is that one, check that the phone's clock is right.";
      return null;
    },
    safe_password_check: ({ password }) => (password.length < 10 ? ['Use at least 10 characters.'] : []),
    safe_generate_password: () => generated,
    safe_setup_seal: (args) => ((stub.sealed = args), recoveryCode),
    safe_setup_save_kit: () => true,
    safe_setup_finish: () => {
      Object.assign(status, { exists: true, open: true, setupInProgress: false });
      emit('safe://changed');
      return null;
    },
    safe_list: () => ({ items: [], logins: [], token: 't', moving: 0, interrupted: [], damaged: [] }),
    safe_lock: () => {
      status.open = false;
      emit('safe://locked');
      return null;
    },
    safe_attempt_start: () =>
      stub.lockout > 0
        ? { id: null, retryAfterMs: stub.lockout }
        : { id: 'sa-0123456789abcdef01234567', retryAfterMs: 0 },
    // The levels answer from queues a check fills (window.__safeStub.answers.{face,code,unlock}).
    safe_verify_face: () => next('face'),
    safe_verify_code: () => next('code'),
    safe_unlock: () => {
      const answer = next('unlock');
      if (answer.ok) Object.assign(status, { open: true });
      return answer;
    },
    safe_save_intruder: () => null,
    safe_recover_pick_kit: () => ((stub.kitPicked = true), 'Kelvaris Safe recovery kit.txt'),
    safe_recover: ({ code, totpCode }) => {
      if (!stub.kitPicked) throw 'Pick your recovery kit file first.';
      if (code !== recoveryCode || totpCode !== '654321') throw 'That recovery code does not open this kit.';
      status.setupInProgress = true;
      return enrolment(true);
    },
  };
}

// checkSafe(context, watch, { base, check, same, texts, screenshot })
export async function checkSafe(context, watch, { base, check, same, texts, screenshot }) {
  const page = await context.newPage();
  watch(page);
  await page.addInitScript(installSafeStub, {
    questions: QUESTIONS,
    generated: GENERATED,
    recoveryCode: RECOVERY_CODE,
  });
  await page.bringToFront();
  await page.goto(`${base}/index.html`);
  const name = (role, n) => page.getByRole(role, { name: n, exact: true });
  const calls = async (cmd) =>
    (await page.evaluate(() => window.__stub.calls)).filter((c) => c.cmd === cmd).map((c) => c.args);
  const alerts = () => texts(page, '.safe-error:not([hidden])');

  await page.locator('.hero-title').waitFor();
  await page.keyboard.press('Control+3');
  await name('button', 'Set up my Safe').waitFor();
  same(
    'the side bar marks the Safe',
    await page.locator('.nav-item[aria-current="page"]').textContent(),
    'SafeCtrl+3',
  );
  same('the page tells it is showing', await calls('safe_page'), [{ visible: true }]);
  same('the intro', await texts(page, '.safe-title'), ['Set up Kelvaris Safe']);
  await screenshot(page, 'safe-intro');

  // Step 1: the authenticator.
  await name('button', 'Set up my Safe').click();
  await name('heading', 'Connect your authenticator').waitFor();
  const qr = name('img', 'QR code for your authenticator app');
  await page.waitForFunction(() => document.querySelector('.safe-qr')?.naturalWidth > 0);
  check('the QR code is drawn from its SVG under the page policy', (await qr.count()) === 1);
  check('the key waits behind its button', await page.locator('.safe-key-box').isHidden());
  await name('button', "Can't scan? Type a key instead").click();
  same('the key to type', await texts(page, '.safe-key-box p'), [
    'JBSW Y3DP EHPK 3PXP',
    'Account: Kelvaris · Blue Fox. Time-based, 6 digits.',
  ]);
  await screenshot(page, 'safe-step-authenticator');
  await name('textbox', 'Authenticator code').fill('000000');
  await name('button', 'Continue').click();
  await page.locator('.safe-error:not([hidden])').waitFor();
  check(
    'a wrong code says so in the step',
    (await alerts())[0].startsWith('That code is not from this QR code.'),
  );
  await name('textbox', 'Authenticator code').fill('123 456');
  await page.keyboard.press('Enter');

  // Step 2: the password.
  await name('heading', 'Choose a password').waitFor();
  await name('textbox', 'Password').fill('short');
  await page.locator('.safe-strength', { hasText: 'Use at least 10 characters.' }).waitFor();
  await name('textbox', 'Password').fill('mango rain on the 4th floor');
  await page.locator('.safe-strength', { hasText: 'Strong enough to use.' }).waitFor();
  await name('textbox', 'Type the password again').fill('mango rain');
  same('two passwords that differ', await texts(page, '.safe-match'), ['The two passwords differ']);
  await name('button', 'Make a strong random password').click();
  await page.locator('.safe-match', { hasText: 'They match' }).waitFor();
  same(
    'the generated password fills both fields',
    [
      await name('textbox', 'Password').inputValue(),
      await name('textbox', 'Type the password again').inputValue(),
    ],
    [GENERATED, GENERATED],
  );
  same('asked as the page asks', (await calls('safe_generate_password')).at(-1), {
    length: 20,
    symbols: true,
  });
  await name('button', 'Continue').click();

  // Step 3: the question.
  await name('heading', 'Pick a security question').waitFor();
  await name('button', 'Continue').click();
  same('no question chosen', await alerts(), ['Choose a question.']);
  await name('combobox', 'Security question').selectOption({ label: QUESTIONS[11] });
  await name('textbox', 'Answer').fill('Sprouts');
  await name('textbox', 'Type the answer again').fill('sprouts ');
  await name('button', 'Continue').click();

  // Step 4: three toys, twice; a different order starts the step over.
  await name('heading', 'Three toys, in order').waitFor();
  const pickToys = async (...toys) => {
    for (const toy of toys) await name('button', toy).click();
  };
  check('Continue waits for three toys', await name('button', 'Continue').isDisabled());
  await pickToys('Rocket', 'Kite', 'Rocket', 'Dice', 'Ball');
  same('a toy again and a fourth change nothing', await texts(page, '.safe-toy-count'), ['3 of 3 picked']);
  same(
    'the picks in order',
    await page
      .locator('.safe-toy[aria-pressed="true"]')
      .evaluateAll((b) => b.map((x) => `${x.dataset.order} ${x.getAttribute('aria-label')}`).sort()),
    ['1 Rocket', '2 Kite', '3 Dice'],
  );
  await screenshot(page, 'safe-step-toys');
  await name('button', 'Continue').click();
  await page.locator('.safe-line', { hasText: 'Pick them again' }).waitFor();
  same('the repeat starts empty', await texts(page, '.safe-toy-count'), ['0 of 3 picked']);
  await pickToys('Kite', 'Rocket', 'Dice');
  await name('button', 'Continue').click();
  same('another order is refused', await alerts(), [
    'That was not the same three, in the same order. Pick three toys again, then repeat them.',
  ]);
  same('and the step starts over', await texts(page, '.safe-card > .safe-line'), ['']);
  await pickToys('Rocket', 'Kite', 'Dice');
  await name('button', 'Continue').click();
  await pickToys('Kite', 'Dice');
  await name('button', 'Undo').click();
  await name('button', 'Undo').click();
  await pickToys('Rocket', 'Kite', 'Dice');
  await name('button', 'Continue').click();

  // Steps 5 and 6: sealed, then the recovery code and the kit.
  await name('heading', 'Your recovery code').waitFor();
  same('sealed with what the steps collected', await page.evaluate(() => window.__safeStub.sealed), {
    password: GENERATED,
    question: 11,
    answer: 'Sprouts',
    toys: [3, 7, 23],
  });
  same('the code and the toys', await texts(page, '.safe-recovery-code, .safe-toy-order li'), [
    RECOVERY_CODE,
    'Rocket',
    'Kite',
    'Dice',
  ]);
  check('Open my Safe waits for the kit and the code', await name('button', 'Open my Safe').isDisabled());
  await name('textbox', 'Last four characters of the code').fill('YZ24');
  same('wrong last four', await alerts(), ['Those are not the last four characters of the code.']);
  await name('textbox', 'Last four characters of the code').fill('yz23');
  check('still the kit to save', await name('button', 'Open my Safe').isDisabled());
  await name('button', 'Save the kit file…').click();
  await page.getByText('Kit saved', { exact: true }).waitFor();
  await screenshot(page, 'safe-step-recovery-code');
  await name('button', 'Open my Safe').click();

  // Open, then locked by hand: level 1 starts the camera at once (there is none here).
  await name('button', 'Lock the Safe').waitFor();
  same('the open line', await texts(page, '.safe-open-line'), [
    'Open. It locks after 2 minutes without use, on minimise, sleep or the panic key.',
  ]);
  await name('button', 'Lock the Safe').click();
  await name('heading', 'Your face').waitFor();
  same('level 1', await texts(page, '.safe-level .safe-kicker'), ['Level 1 of 5']);
  await name('button', 'Try again').waitFor();
  const cameraTexts = [
    'Camera access was denied.',
    'No camera found. The Safe needs the camera for level 1.',
    'The camera is busy in another app. Close it, then try again.',
    "Face models couldn't load.",
    "The camera couldn't start.",
  ];
  check(
    'a camera failure in the Safe’s words',
    cameraTexts.includes((await texts(page, '.safe-level .safe-line'))[0]),
  );
  check(
    'the footer offers the kit',
    (await name('button', 'Forgot a level? Use the recovery kit').count()) === 1,
  );

  // Locked by itself: the camera waits for the user.
  const started = (await calls('safe_attempt_start')).length;
  await page.evaluate(() => window.__kelvarisEmit('safe://locked', 'null'));
  await page.waitForFunction(
    (n) => window.__stub.calls.filter((c) => c.cmd === 'safe_attempt_start').length > n,
    started,
  );
  await name('button', 'Turn on the camera').waitFor();
  same('the camera stays off', await texts(page, '.safe-level .safe-line'), [
    'The Safe is locked. The camera stays off until you open it again: click or press any key.',
  ]);
  await screenshot(page, 'safe-level-face-held');

  // A lock-out counts down.
  await page.evaluate(() => {
    window.__safeStub.lockout = 90000;
    window.__kelvarisEmit('safe://locked', 'null');
  });
  await name('heading', 'Paused for safety').waitFor();
  check(
    'the wait in words',
    /^You can try again in 1 min (29|30) s\.$/.test((await texts(page, '.safe-countdown'))[0]),
    (await texts(page, '.safe-countdown'))[0],
  );
  await page.evaluate(() => (window.__safeStub.lockout = 0));

  // The recovery, then the set-up again in its reset form.
  await name('button', 'Forgot a level? Use the recovery kit').click();
  await name('heading', 'Recover the Safe').waitFor();
  await name('textbox', 'Recovery code').fill(RECOVERY_CODE);
  await name('textbox', 'Authenticator code').fill('654321');
  await name('button', 'Recover').click();
  same('the kit first', await alerts(), ['Pick the kit file first.']);
  await name('button', 'Pick the kit file…').click();
  await page.getByText('Kit file: Kelvaris Safe recovery kit.txt', { exact: true }).waitFor();
  await screenshot(page, 'safe-recover');
  await name('button', 'Recover').click();
  await name('heading', 'Connect your authenticator').waitFor();
  same('the new entry replaces the old', await texts(page, '.safe-step > .safe-line'), [
    'This replaces the entry “Kelvaris · Blue Fox”. Keep that one until “Open my Safe” is done.',
  ]);
  same('recovered with both codes', (await calls('safe_recover')).at(-1), {
    code: RECOVERY_CODE,
    totpCode: '654321',
  });

  // Leaving the page tells the core, even in the middle of a set-up.
  await page.keyboard.press('Control+1');
  await page.locator('.page-home').waitFor();
  same('shown, then left', await calls('safe_page'), [{ visible: true }, { visible: false }]);
  check('activity was reported', (await calls('safe_touch')).length > 0);
  await page.close();
}

// The face module as the levels see it: a camera that opens and a capture that reports a blink at
// once, served in place of lib/face/face.js (everything else of it is the real module's).
const FACE_STAND_IN = `export * from './face.js?real';
export async function openCamera(video) {
  window.__cameraOpened = (window.__cameraOpened ?? 0) + 1;
  return { stream: null, video: video ?? document.createElement('video') };
}
export function teardown() {}
export function snapshotJpeg() { return '/9j/4AAQSkZJRgABAQ'; }
export async function captureForVerify(camera, options, progress) {
  window.__captureOptions = options;
  progress({ faceVisible: true, itsYou: null, blinked: true, turned: false, fps: 10 });
  return [{ t: 0, descriptor: null, ear: 0.3, yaw: 0, blink: true }];
}`;

// checkSafeLevels(context, watch, { base, check, same, texts, screenshot })
export async function checkSafeLevels(context, watch, { base, check, same, texts, screenshot }) {
  const page = await context.newPage();
  watch(page);
  await page.route(
    (url) => url.pathname === '/lib/face/face.js' && url.search === '',
    (route) => route.fulfill({ contentType: 'text/javascript', body: FACE_STAND_IN }),
  );
  await page.addInitScript(installSafeStub, {
    questions: QUESTIONS,
    generated: GENERATED,
    recoveryCode: RECOVERY_CODE,
  });
  await page.addInitScript(() => {
    const stub = window.__safeStub;
    stub.status.exists = true;
    const fail = (reason, more = {}) => ({
      ok: false,
      reason,
      message: null,
      captureIntruder: false,
      retryAfterMs: 0,
      ...more,
    });
    stub.answers.face = [fail('faceNoMatch', { captureIntruder: true })];
    stub.answers.code = [fail('codeUsed'), fail('codeWrong', { captureIntruder: true })];
    stub.answers.unlock = [
      fail('wrongAnswers', {
        message: 'One or more answers are wrong.',
        captureIntruder: true,
        retryAfterMs: 30000,
      }),
    ];
  });
  await page.bringToFront();
  await page.goto(`${base}/index.html`);
  const name = (role, n) => page.getByRole(role, { name: n, exact: true });
  const calls = async (cmd) =>
    (await page.evaluate(() => window.__stub.calls)).filter((c) => c.cmd === cmd).map((c) => c.args);
  const alerts = () => texts(page, '.safe-error:not([hidden])');
  const kicker = () => texts(page, '.safe-level .safe-kicker');

  await page.locator('.hero-title').waitFor();
  await name('button', 'Safe Ctrl+3').click();

  // Level 1: a face that does not match, then one that does.
  await name('button', 'Try again').waitFor();
  same('level 1 in the Safe’s words', await texts(page, '.safe-level .safe-line'), [
    "That didn't look like you.",
  ]);
  same('with the settings’ frames, no hints', await page.evaluate(() => window.__captureOptions), {
    required: 4,
    strict: false,
  });
  const attempt = 'sa-0123456789abcdef01234567';
  same(
    'the photo the core asked for',
    (await calls('safe_save_intruder')).map((a) => [a.id, a.level]),
    [[attempt, 'face']],
  );
  await name('button', 'Try again').click();

  // Level 2: a used code, then a wrong one, then a right one.
  await name('heading', 'Authenticator code').waitFor();
  same('level 2', await kicker(), ['Level 2 of 5']);
  await name('textbox', 'Authenticator code').fill('123456');
  await page.keyboard.press('Enter');
  await page
    .locator('.safe-error', { hasText: 'That code was already used. Wait for the next one.' })
    .waitFor();
  await name('textbox', 'Authenticator code').fill('654321');
  await name('button', 'Continue').click();
  await page.locator('.safe-error', { hasText: 'That code is not right.' }).waitFor();
  await name('textbox', 'Authenticator code').fill('111111');
  await name('button', 'Continue').click();

  // Levels 3 to 5.
  await name('heading', 'Password').waitFor();
  same('level 3', await texts(page, '.safe-level .safe-kicker, .safe-level .safe-line'), [
    'Level 3 of 5',
    'Nothing is checked yet: levels 3, 4 and 5 are checked together at the end.',
  ]);
  await name('textbox', 'Password').fill('mango rain on the 4th floor');
  await name('button', 'Continue').click();
  await name('heading', 'Your question').waitFor();
  await name('button', 'Continue').click();
  same('no question', await alerts(), ['Choose the question you picked at setup.']);
  await name('combobox', 'Your question').selectOption({ label: QUESTIONS[11] });
  await name('button', 'Continue').click();
  same('no answer', await alerts(), ['Type the answer.']);
  await name('textbox', 'Answer').fill('Sprouts');
  await name('button', 'Continue').click();
  await name('heading', 'Your three toys').waitFor();
  await screenshot(page, 'safe-level-toys');
  for (const toy of ['Rocket', 'Kite', 'Dice']) await name('button', toy).click();
  await name('button', 'Continue').click();

  // Wrong answers: nothing says which, a wait follows, a photo goes with level "answers".
  await name('heading', 'Not opened').waitFor();
  same('what the failure says', await texts(page, '.safe-failed .safe-kicker, .safe-failed .safe-line'), [
    'One or more answers are wrong.',
    'For safety the Safe never says which. Start again from level 1. Wait 30 s before the next try.',
  ]);
  same('levels 3 to 5 sent together', (await calls('safe_unlock')).at(-1), {
    id: attempt,
    password: 'mango rain on the 4th floor',
    question: 11,
    answer: 'Sprouts',
    toys: [3, 7, 23],
  });
  await page.waitForFunction(
    () => window.__stub.calls.filter((c) => c.cmd === 'safe_save_intruder').length === 3,
  );
  same(
    'photos for each failed level',
    (await calls('safe_save_intruder')).map((a) => a.level),
    ['face', 'code', 'answers'],
  );
  await screenshot(page, 'safe-not-opened');

  // Start again: every level passes and the contents show.
  await name('button', 'Start again').click();
  await name('heading', 'Authenticator code').waitFor();
  await name('textbox', 'Authenticator code').fill('222222');
  await name('button', 'Continue').click();
  await name('textbox', 'Password').fill('mango rain on the 4th floor');
  await name('button', 'Continue').click();
  await name('combobox', 'Your question').selectOption({ label: QUESTIONS[11] });
  await name('textbox', 'Answer').fill('Sprouts');
  await name('button', 'Continue').click();
  for (const toy of ['Rocket', 'Kite', 'Dice']) await name('button', toy).click();
  await name('button', 'Continue').click();
  await name('button', 'Lock the Safe').waitFor();
  check('open after the five levels', (await page.locator('.safe-open-line').count()) === 1);
  await page.close();
}
