// Files dragged over the window: the page marks where they will go ("Drop to lock") while they
// hover. The drop itself is the shell's: it reads the paths and sends them as "shell://drop".

// How long after the last "dragover" the mark stays (the events repeat while the files hover).
export const DRAG_HOLD_MS = 250;

const carriesFiles = (ev) => {
  const types = ev.dataTransfer?.types;
  return types ? [...types].some((t) => t === 'Files' || t === 'text/uri-list') : false;
};

// Calls over(true) while files are dragged over the window and over(false) when they leave or are
// dropped; returns the function that stops watching.
export function watchDrops(over, target = document) {
  let timer = null;
  let shown = false;
  const set = (value) => {
    if (value !== shown) {
      shown = value;
      over(value);
    }
  };
  const onOver = (ev) => {
    if (!carriesFiles(ev)) return;
    ev.preventDefault();
    set(true);
    clearTimeout(timer);
    timer = setTimeout(() => set(false), DRAG_HOLD_MS);
  };
  const onEnd = (ev) => {
    if (ev.type === 'drop' && carriesFiles(ev)) ev.preventDefault();
    clearTimeout(timer);
    set(false);
  };
  target.addEventListener('dragenter', onOver);
  target.addEventListener('dragover', onOver);
  target.addEventListener('drop', onEnd);
  target.addEventListener('dragend', onEnd);
  return () => {
    clearTimeout(timer);
    target.removeEventListener('dragenter', onOver);
    target.removeEventListener('dragover', onOver);
    target.removeEventListener('drop', onEnd);
    target.removeEventListener('dragend', onEnd);
    set(false);
  };
}
