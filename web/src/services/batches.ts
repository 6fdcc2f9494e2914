// Long lists go to SQLite in batches (a statement binds a bounded number of
// parameters): the batches of a list and the parameter marks of one batch.
// A leaf module: the sync services and the features' services share it.

/** The list cut into consecutive batches of at most n items (none for an empty list). */
export function chunks<T>(list: readonly T[], n: number): T[][] {
  const out: T[][] = []
  for (let i = 0; i < list.length; i += n) out.push(list.slice(i, i + n))
  return out
}

/** n parameter marks for an IN list or a VALUES row: "?, ?, ?". */
export const marks = (n: number): string => Array.from({ length: n }, () => '?').join(', ')
