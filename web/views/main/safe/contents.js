// The open Safe's contents: the files tab (list, search, rename, delete), the logins tab, the
// password generator and the notices. Drawn by the Safe page while the Safe is open.
import { clear } from '../../../lib/dom.js';

// (host, { invoke, listen, toast, status, refreshStatus }) → dispose
//   status: the last safe_status answer; refreshStatus(): asks the page to read it again.
export function buildSafeContents(host, ctx) {
  void ctx;
  return () => clear(host);
}
