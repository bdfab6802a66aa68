// What the Activity page and home's Activity tile say about the failed attempts that intruder_list
// answers ({ id, at, method, context, image }, newest first), computed without the browser.
import { counted, plural } from './texts.js';

const PHOTO_PREFIX = 'data:image/jpeg;base64,';
const BASE64_BODY = /^[A-Za-z0-9+/]+={0,2}$/;

// The record's picture as an image address, or null. Only a JPEG data address in the form the core
// stores is ever used as a picture's source.
export function photoSource(record) {
  const image = record?.image;
  if (typeof image !== 'string' || !image.startsWith(PHOTO_PREFIX)) return null;
  return BASE64_BODY.test(image.slice(PHOTO_PREFIX.length)) ? image : null;
}

// What was being unlocked, in words.
export function attemptTitle(context) {
  const c = typeof context === 'string' ? context : '';
  switch (c) {
    case 'wake':
      return 'Someone tried to unlock your laptop';
    case 'main':
      return 'Someone tried to open Kelvaris';
    case 'quit':
      return 'Someone tried to quit Kelvaris';
    case 'pause':
      return 'Someone tried to pause Kelvaris';
    default:
      break;
  }
  // The Safe's own records name the level after "safe-".
  if (c === 'safe' || c.startsWith('safe-')) return 'Someone tried to open your Safe';
  if (c.startsWith('app:')) {
    const name = c.slice(4);
    return `Someone tried to open ${name === '' ? 'a locked app' : name}`;
  }
  return 'Someone tried to get past Kelvaris';
}

// How the wrong answer was given; "os" names the system's own check by its label.
export function methodText(method, osLabel) {
  switch (method) {
    case 'face':
    case 'safe-face':
      return 'Face didn’t match';
    case 'pin':
      return 'Wrong PIN';
    case 'recovery':
      return 'Wrong recovery key';
    case 'os':
      return `${typeof osLabel === 'string' && osLabel !== '' ? osLabel : 'The system check'} didn’t recognise them`;
    case 'safe-code':
      return 'Wrong authenticator code';
    case 'safe-answers':
      return 'Wrong password, answer or toys';
    default:
      return 'Wrong answer';
  }
}

// How long ago, rounded: "just now" under a minute, then minutes, hours and days. A time ahead of
// the clock (set back since) counts as now.
export function ageText(at, now) {
  const seconds = Math.max(0, (now - at) / 1000);
  if (seconds < 60) return 'just now';
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(seconds / 3600);
  if (hours < 24) return `${counted(hours, 'hour', 'hours')} ago`;
  return `${counted(Math.round(seconds / 86400), 'day', 'days')} ago`;
}

// The entry's two lines: { title, line }.
export function attemptLines(record, { osLabel, now, formatTime }) {
  const title = attemptTitle(record.context) + (photoSource(record) ? ' — photo taken' : '');
  const line = `${methodText(record.method, osLabel)} · ${formatTime(record.at)} · ${ageText(record.at, now)}`;
  return { title, line };
}

const dayStart = (ms) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};

// The day heading of a moment: "Today", "Yesterday" or the long date, by the local calendar.
export function dayLabel(at, now, formatDate) {
  const day = dayStart(at);
  const today = dayStart(now);
  if (day === today) return 'Today';
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (day === yesterday.getTime()) return 'Yesterday';
  return formatDate(at);
}

// The records that can be shown (an `at` that is a number), in runs of the same day:
// [{ label, records }], in the list's order.
export function groupByDay(records, now, formatDate) {
  const groups = [];
  for (const record of Array.isArray(records) ? records : []) {
    if (!record || typeof record !== 'object' || !Number.isFinite(record.at)) continue;
    const label = dayLabel(record.at, now, formatDate);
    const last = groups.at(-1);
    if (last && last.label === label) last.records.push(record);
    else groups.push({ label, records: [record] });
  }
  return groups;
}

// Home's Activity tile: { value, line }. `records` is null when the list could not be read.
export function activityTile(status, records, { osLabel, now, formatTime }) {
  if (!Array.isArray(records)) return { value: '—', line: '' };
  const unseen = Number.isInteger(status?.unseenIntruders) ? status.unseenIntruders : 0;
  const shown = records.filter((r) => r && typeof r === 'object' && Number.isFinite(r.at));
  let value = 'All quiet';
  if (unseen > 0) value = `${unseen} new ${plural(unseen, 'attempt', 'attempts')}`;
  else if (shown.length > 0) value = counted(shown.length, 'attempt', 'attempts');
  if (shown.length === 0) return { value, line: 'No failed attempts recorded' };
  const newest = shown[0];
  return {
    value,
    line: `Last: ${attemptLines(newest, { osLabel, now, formatTime }).title} · ${ageText(newest.at, now)}`,
  };
}

// The lead line(s) of the page by the intruderPhoto setting.
export function activityLead(settings) {
  if (settings?.intruderPhoto === false) {
    return {
      on: false,
      lines: [
        'Intruder photos are off, so failed attempts aren’t recorded.',
        'Turn on intruder photos to see who tried to get in.',
      ],
    };
  }
  return {
    on: true,
    lines: [
      'When someone gets it wrong twice, Kelvaris notes it here — with a photo when the camera is on. Everything is encrypted and never leaves this laptop.',
    ],
  };
}

// The viewer's next place among `count` photos: "newer" moves towards the front of the list.
export function viewerStep(index, count, direction) {
  const next = direction === 'newer' ? index - 1 : index + 1;
  return next >= 0 && next < count ? next : index;
}

// The long date of a moment, as the user's locale writes it.
export const formatDate = (ms) => new Date(ms).toLocaleDateString(undefined, { dateStyle: 'long' });
