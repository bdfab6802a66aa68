// The Safe's banners from safe_status: a move into the Safe cut short when it locked, and a
// set-up dropped before it finished. Each has "Got it", which tells the core it was seen.
import { errorText } from '../../../lib/bridge.js';
import { el } from '../../../lib/dom.js';
import { toast as showToast } from '../../../lib/toasts.js';
import { CONTENTS_TEXTS as T, cutShortText, droppedText } from './contents-texts.js';

// The banners a status asks for: [{ kind, text }], cut short first.
export function safeNotices(status) {
  const out = [];
  if (status?.cutShort && typeof status.cutShort === 'object')
    out.push({ kind: 'cutShort', text: cutShortText(status.cutShort) });
  if (status?.dropped && typeof status.dropped === 'object')
    out.push({ kind: 'dropped', text: droppedText(status.dropped) });
  return out;
}

// (host, { invoke, status, refreshStatus, toast }) → dispose
//   status: the last safe_status answer (or a function giving it). "Got it" hides the banner at
//   once, tells the core, then asks the page to read the status again.
export function buildSafeNotices(host, ctx) {
  const status = typeof ctx.status === 'function' ? ctx.status() : ctx.status;
  const toast = ctx.toast ?? showToast;
  let gone = false;
  const nodes = safeNotices(status).map((notice) => {
    const button = el('button', {
      class: 'btn safe-banner-action',
      text: T.gotIt,
      attrs: { type: 'button' },
    });
    const banner = el(
      'div',
      { class: `safe-banner safe-banner-${notice.kind}`, attrs: { role: 'note' } },
      el('p', { class: 'safe-banner-text', text: notice.text }),
      button,
    );
    button.addEventListener('click', async () => {
      banner.hidden = true;
      try {
        if (notice.kind === 'cutShort') await ctx.invoke('safe_cut_short_dismiss');
        else await ctx.invoke('safe_setup_dropped_seen');
      } catch (err) {
        if (!gone) {
          banner.hidden = false;
          toast(errorText(err), { kind: 'err' });
        }
        return;
      }
      if (!gone) await ctx.refreshStatus?.();
    });
    return banner;
  });
  const node = el('div', { class: 'safe-banners' }, ...nodes);
  host.append(node);
  return () => {
    gone = true;
    node.remove();
  };
}
