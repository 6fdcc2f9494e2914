// The files view's multi-selection: operations over the ids in display
// order, and how the single selected id follows a result.
export interface MultiSelection {
  ids: string[]
  anchor: string | null
}

export interface SelectionState {
  /** The multi-selection (two or more ids) or null. */
  multi: MultiSelection | null
  selectedId: string | null
}

export type SelectionOp = { kind: 'all' } | { kind: 'toggle'; id: string } | { kind: 'range'; id: string } | { kind: 'toggleRange'; id: string }

/** The ids acted on: the multi-selection, else the selected item, else none. */
export const actedIds = (s: SelectionState): string[] => s.multi?.ids ?? (s.selectedId !== null ? [s.selectedId] : [])

const inOrder = (shown: readonly string[], set: ReadonlySet<string>) => shown.filter((id) => set.has(id))

function between(shown: readonly string[], a: string, b: string): string[] {
  const i = shown.indexOf(a)
  const j = shown.indexOf(b)
  if (i < 0 || j < 0) return j < 0 ? [] : [b]
  return shown.slice(Math.min(i, j), Math.max(i, j) + 1)
}

/** Applies an operation; `focused` stands in as the anchor when nothing else is (keys). */
export function applySelection(state: SelectionState, shown: readonly string[], op: SelectionOp, focused: string | null = null): SelectionState {
  const current = state.multi?.anchor ?? state.selectedId ?? focused
  let result: MultiSelection
  let preferred: string | null = null
  if (op.kind === 'all') result = { ids: [...shown], anchor: shown[0] ?? null }
  else if (op.kind === 'toggle') {
    const set = new Set(actedIds(state))
    if (set.has(op.id)) set.delete(op.id)
    else set.add(op.id)
    result = { ids: inOrder(shown, set), anchor: op.id }
    preferred = op.id
  } else {
    const anchor = current !== null && shown.includes(current) ? current : op.id
    const span = between(shown, anchor, op.id)
    const ids = op.kind === 'range' ? span : inOrder(shown, new Set([...actedIds(state), ...span]))
    result = { ids, anchor }
    preferred = op.id
  }
  const has = (id: string | null): id is string => id !== null && result.ids.includes(id)
  const selectedId = has(preferred) ? preferred : has(state.selectedId) ? state.selectedId : (result.ids[result.ids.length - 1] ?? null)
  return { multi: result.ids.length >= 2 ? result : null, selectedId }
}

/** After the shown ids changed: a multi-selection keeps the ids still shown (its anchor only if shown). */
export function pruneSelection(state: SelectionState, shown: readonly string[]): SelectionState {
  if (!state.multi) return state
  const set = new Set(shown)
  const ids = state.multi.ids.filter((id) => set.has(id))
  const anchor = state.multi.anchor !== null && set.has(state.multi.anchor) ? state.multi.anchor : null
  const selectedId = state.selectedId !== null && ids.includes(state.selectedId) ? state.selectedId : (ids[ids.length - 1] ?? (state.selectedId !== null && set.has(state.selectedId) ? state.selectedId : null))
  return { multi: ids.length >= 2 ? { ids, anchor } : null, selectedId }
}
