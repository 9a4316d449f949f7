// Lists from the server that the page keys by one of their values: a key the server repeats would
// stop the keyed block that draws them, so each key is kept once, where the list is read.

/** The first item of each key, in order. */
export function uniqueBy<T, K>(items: readonly T[], key: (item: T) => K): T[] {
  const seen = new Set<K>();
  return items.filter((item) => {
    const value = key(item);
    return !seen.has(value) && (seen.add(value), true);
  });
}

/** The first of each id, in order. */
export const uniqueById = <T extends { id: unknown }>(items: readonly T[]): T[] =>
  uniqueBy(items, (item) => item.id);
