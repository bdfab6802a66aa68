// Popups and dialogs register a closer. Navigating closes them all; locking closes them all and
// counts a lock, so that work started before can tell that the page was locked meanwhile and drop
// its result.

export function createClosers() {
  const closers = new Set();
  let locks = 0;

  // Registers a closer; the returned function removes it again (call it when the popup closes by
  // itself).
  function add(close) {
    const entry = () => close();
    closers.add(entry);
    return () => {
      closers.delete(entry);
    };
  }

  function closeAll() {
    const all = [...closers];
    closers.clear();
    for (const close of all) {
      try {
        close();
      } catch (err) {
        setTimeout(() => {
          throw err;
        });
      }
    }
  }

  function lock() {
    locks += 1;
    closeAll();
  }

  // A token taken before asynchronous work; still(token) is false once the page was locked since.
  const token = () => locks;
  const still = (t) => t === locks;

  return {
    add,
    closeAll,
    lock,
    token,
    still,
    get size() {
      return closers.size;
    },
  };
}

export const closers = createClosers();
