// What the Vault page's filters and search leave of the list.

// The list needs its search field and filters from this many items on.
export const TOOLS_FROM = 5;

const MATCHES = {
  all: () => true,
  photos: (item) => item.isImage === true,
  folders: (item) => item.kind === 'folder',
  files: (item) => item.kind === 'file' && item.isImage !== true,
};

// The items that the filter ("all", "photos", "folders", "files") and the search text (a part of
// the name, in any letter case) let through, in their order. Without the tools nothing is hidden.
export function visibleItems(items, { filter = 'all', search = '' } = {}) {
  const list = Array.isArray(items) ? items.filter((i) => i && typeof i === 'object') : [];
  if (list.length < TOOLS_FROM) return list;
  const match = MATCHES[filter] ?? MATCHES.all;
  const needle = String(search ?? '')
    .trim()
    .toLowerCase();
  return list.filter(
    (item) =>
      match(item) &&
      (needle === '' ||
        String(item.name ?? '')
          .toLowerCase()
          .includes(needle)),
  );
}
