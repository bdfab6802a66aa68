// What the Safe page says outside its open contents: the page's states, the set-up steps, the
// five levels, the recovery and the lock-out. Pure, so that node can check every text.

// The 25 toys of level 5, by id; each picture is assets/toys/{id two digits}-{slug}.svg.
export const TOYS = Object.freeze(
  [
    ['Teddy bear', 'teddy-bear'],
    ['Rubber duck', 'rubber-duck'],
    ['Robot', 'robot'],
    ['Rocket', 'rocket'],
    ['Train', 'train'],
    ['Car', 'car'],
    ['Dinosaur', 'dinosaur'],
    ['Kite', 'kite'],
    ['Ball', 'ball'],
    ['Yo-yo', 'yo-yo'],
    ['Spinning top', 'spinning-top'],
    ['Drum', 'drum'],
    ['Doll', 'doll'],
    ['Sailboat', 'sailboat'],
    ['Airplane', 'airplane'],
    ['Blocks', 'blocks'],
    ['Rocking horse', 'rocking-horse'],
    ['Puzzle piece', 'puzzle-piece'],
    ['Xylophone', 'xylophone'],
    ['Jack-in-the-box', 'jack-in-the-box'],
    ['Toy soldier', 'toy-soldier'],
    ['Whistle', 'whistle'],
    ['Balloon', 'balloon'],
    ['Dice', 'dice'],
    ['Wind-up mouse', 'wind-up-mouse'],
  ].map(([name, slug], id) =>
    Object.freeze({ id, name, picture: `assets/toys/${String(id).padStart(2, '0')}-${slug}.svg` }),
  ),
);

export const PAGE = Object.freeze({
  title: 'Safe',
  notAvailable: 'The Safe is not available',
  leftoverKicker: 'Safe data found on this computer.',
  leftoverTitle: 'This Safe needs its recovery kit',
  leftoverLine:
    "Its settings file is missing, but the Safe's data is here. Your recovery kit + code + authenticator open it again. A new Safe is never made over existing data.",
  useKit: 'Use the recovery kit',
  noFaceLine: 'First, your face. It is level 1 of the Safe. Seven quick angles in good light, right here.',
  setUpFace: 'Set up my face now',
  introTitle: 'Set up Kelvaris Safe',
  introLine:
    'A separate, stronger place for photos, videos, files and passwords, behind five levels: face, authenticator code, password, a question and three toys.',
  introLevels: [
    'Your face',
    'A code from your authenticator app',
    'A password',
    'A security question',
    'Three toys, in order',
  ],
  introTime:
    'Takes about three minutes. Have your phone ready, and paper and a pen for the recovery code at the end.',
  introMove:
    'Moving a Safe from another laptop? Copy its folder here first, then open this page again: the recovery kit opens it.',
  begin: 'Set up my Safe',
  cancel: 'Cancel',
  otherTitle: 'This Safe was set up on another computer',
  otherLine:
    "Its key is bound to that computer's keychain (or this keychain was reset). Your recovery kit + code + authenticator open it here.",
  openLine: 'Open. It locks after 2 minutes without use, on minimise, sleep or the panic key.',
  lock: 'Lock the Safe',
  cameraOff: 'The Safe is locked. The camera stays off until you open it again: click or press any key.',
  finishing: 'Re-encrypting the Safe under its new key…',
  finishingSetup: 'Opening your new Safe…',
  continue: 'Continue',
  undo: 'Undo',
  startAgain: 'Start again',
  tryAgain: 'Try again',
});

export const SETUP = Object.freeze({
  codeTitle: 'Connect your authenticator',
  scanLine: (entry) => `Scan this code with your authenticator app. It adds the entry “Kelvaris · ${entry}”.`,
  resetLine: (oldEntry) =>
    oldEntry
      ? `This replaces the entry “Kelvaris · ${oldEntry}”. Keep that one until “Open my Safe” is done.`
      : '',
  unusedLine: (names) =>
    `Entries from earlier setups that were never finished can be deleted from the app: ${names
      .map((n) => `“Kelvaris · ${n}”`)
      .join(', ')}.`,
  qrName: 'QR code for your authenticator app',
  typeKey: "Can't scan? Type a key instead",
  account: (entry) => `Account: Kelvaris · ${entry}. Time-based, 6 digits.`,
  codeLabel: 'Authenticator code',
  codeWanted: 'Type the 6 digits.',
  passwordTitle: 'Choose a password',
  passwordLine: 'At least 10 characters. A short sentence works well, like “mango rain on the 4th floor”.',
  passwordLabel: 'Password',
  againLabel: 'Type the password again',
  strongEnough: 'Strong enough to use.',
  match: 'They match',
  differ: 'The two passwords differ',
  generate: 'Make a strong random password',
  questionTitle: 'Pick a security question',
  questionLabel: 'Security question',
  questionPlaceholder: 'Choose a question…',
  answerLabel: 'Answer',
  answerAgainLabel: 'Type the answer again',
  answerLine: "Capitals and extra spaces don't matter; spelling does.",
  chooseQuestion: 'Choose a question.',
  typeAnswer: 'Type an answer.',
  longerAnswer: 'Use a longer answer (at least 3 characters).',
  answersDiffer: 'The two answers differ.',
  toysTitle: 'Three toys, in order',
  picked: (n) => `${n} of 3 picked`,
  pickAgain: 'Pick them again',
  toysDiffer: 'That was not the same three, in the same order. Pick three toys again, then repeat them.',
  sealTitle: 'Sealing your Safe…',
  sealLine:
    'Turning levels 3, 4 and 5 into one key (256 MiB of memory-hard work) and binding it to this computer.',
  backToPassword: 'Back to the password',
  codeShownTitle: 'Your recovery code',
  codeShownLine: 'Shown once, never again. The kit file does NOT contain it, so keep the two apart.',
  toysInOrder: 'Your toys, in order:',
  writeDown: 'Write the code on paper',
  lastFourLabel: 'Last four characters of the code',
  lastFourWrong: 'Those are not the last four characters of the code.',
  saveKit: 'Save the kit file…',
  kitSaved: 'Kit saved',
  openSafe: 'Open my Safe',
});

export const UNLOCK = Object.freeze({
  level: (n) => `Level ${n} of 5`,
  forgot: 'Forgot a level? Use the recovery kit',
  pausedTitle: 'Paused for safety',
  pausedKicker: 'Too many attempts',
  pausedLine: 'Every wrong try makes the wait longer, up to an hour. The count survives a restart.',
  pausedLeft: (wait) => `You can try again in ${wait}.`,
  faceTitle: 'Your face',
  turnOnCamera: 'Turn on the camera',
  startingCamera: 'Starting the camera…',
  lookAndBlink: 'Look at the camera and blink once.',
  turnHead: 'Now turn your head to one side, then back.',
  checking: 'Checking…',
  thatsYou: "That's you.",
  notYou: "That didn't look like you.",
  cameraFailures: Object.freeze({
    denied: 'Camera access was denied.',
    none: 'No camera found. The Safe needs the camera for level 1.',
    busy: 'The camera is busy in another app. Close it, then try again.',
    models: "Face models couldn't load.",
    other: "The camera couldn't start.",
  }),
  codeTitle: 'Authenticator code',
  codeUsed: 'That code was already used. Wait for the next one.',
  codeFormat: 'Type the 6 digits.',
  notThisComputerCode: 'This Safe was made on another computer. Use the recovery kit.',
  codeWrong: 'That code is not right.',
  passwordTitle: 'Password',
  passwordLine: 'Nothing is checked yet: levels 3, 4 and 5 are checked together at the end.',
  questionTitle: 'Your question',
  questionLine:
    "Pick the same question you chose at setup and type its answer. Capitals and extra spaces don't matter.",
  answerLabel: 'Answer',
  chooseQuestion: 'Choose the question you picked at setup.',
  typeAnswer: 'Type the answer.',
  toysTitle: 'Your three toys',
  toysLine: 'Tap your three toys in the order you chose. The grid is shuffled every time.',
  openingTitle: 'Opening the Safe…',
  openingLine: 'Checking levels 3, 4 and 5 together. This takes a second on purpose.',
  notChecked: 'Not checked',
  notOpened: 'Not opened',
  ranOut: 'This try ran out of time',
  ranOutLine:
    'A try must go from your face to the toys within 5 minutes, and the Safe must not lock meanwhile. Nothing was checked and nothing counts against you: start again from level 1.',
  otherComputer: 'This Safe was made on another computer.',
  otherComputerLine: 'Your recovery kit + code + authenticator open it here: use the recovery kit below.',
  wrongAnswers: 'One or more answers are wrong.',
  wrongAnswersLine: 'For safety the Safe never says which. Start again from level 1.',
  waitBefore: (wait) => ` Wait ${wait} before the next try.`,
  couldNotOpen: 'The Safe could not be opened.',
  fromLevelOne: 'Start again from level 1.',
});

export const RECOVER = Object.freeze({
  title: 'Recover the Safe',
  line: 'You need all three: the kit file, the 24-character recovery code, and a current code from your authenticator app.',
  pickKit: 'Pick the kit file…',
  pickFirst: 'Pick the kit file first.',
  picked: (name) => `Kit file: ${name}`,
  codeLabel: 'Recovery code',
  codePlaceholder: 'XXXX-XXXX-XXXX-XXXX-XXXX-XXXX',
  totpLabel: 'Authenticator code',
  recover: 'Recover',
});

// A wait in words: "45 s" under a minute, "4 min 5 s" or "60 min" above.
export function formatWait(ms) {
  const seconds = Math.max(0, Math.ceil((Number.isFinite(ms) ? ms : 0) / 1000));
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  return rest === 0 ? `${minutes} min` : `${minutes} min ${rest} s`;
}
