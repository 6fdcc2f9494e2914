// The scope rules of the calendar's editors: a non-recurring occurrence is
// saved for "all"; a recurring one asks once and the chosen scope is
// remembered for the occurrence (a remembered "this" is not reused for a rule
// change); draft saves typed while the question is open join the same save,
// and dismissing the question for drafts applies "this". Saves run one after
// another: a save that comes while another is asking or writing (the blur of
// the editor when the question closes) starts only when that one has
// finished and the range has reloaded, so it sees the override the first
// one made instead of making a second.
import type { EventPatch } from '../engine/eventService'
import type { Scope } from '../engine/recurringEdits'
import { askScope, type ScopePurpose } from './scopeDialog'

export interface SaveTarget {
  activeKey: string | null
  findOccurrence(key: string | null): { key: string; recurring: boolean } | null
  updateOccurrence(key: string, patch: EventPatch, scope: Scope): Promise<string | null>
}

export type SavePurpose = ScopePurpose | 'draft'

export function createSaver(store: SaveTarget) {
  let remembered: { key: string; scope: Scope } | null = null
  let pendingDraft: { key: string | null; patch: EventPatch } | null = null

  /** Keys that a save gave a new key (a series moved), so that saves queued with the old key reach the occurrence. */
  const renamed = new Map<string, string>()
  const current = (key: string | null) => {
    for (let i = 0; key && renamed.has(key) && i < 100; i++) key = renamed.get(key)!
    return key
  }

  /** The occurrence whose save is being written, and whether the selection moved meanwhile. */
  let writing: { key: string; moved: boolean } | null = null

  async function run(key: string, patch: EventPatch, scope: Scope): Promise<string | null> {
    remembered = { key, scope }
    const mine = { key, moved: false }
    writing = mine
    let next: string | null
    try {
      next = await store.updateOccurrence(key, patch, scope)
    } finally {
      if (writing === mine) writing = null
    }
    if (next && next !== key) renamed.set(key, next)
    // The save moves the selection to the occurrence that now stands for the
    // edited one (a series split by "this and following"): the scope follows
    // it. Had the user selected something else meanwhile, it is forgotten.
    const followed = !mine.moved || store.activeKey === next
    if (next && followed && remembered?.key === key) remembered = { key: next, scope }
    else if (!followed) remembered = null
    return next
  }

  let queue: Promise<unknown> = Promise.resolve()
  let waiting = 0

  function save(patch: EventPatch, purpose: SavePurpose = 'edit', key = store.activeKey): Promise<string | null> {
    if (purpose === 'draft' && pendingDraft && pendingDraft.key === key) {
      Object.assign(pendingDraft.patch, patch)
      return Promise.resolve(null)
    }
    waiting += 1
    const next = queue.then(() => saveNow(patch, purpose, key))
    queue = next.catch(() => undefined).then(() => {
      if (--waiting === 0) renamed.clear()
    })
    return next
  }

  async function saveNow(patch: EventPatch, purpose: SavePurpose, asked: string | null): Promise<string | null> {
    const key = current(asked)
    const occ = store.findOccurrence(key)
    if (!occ) return null
    if (!occ.recurring) {
      const next = await store.updateOccurrence(occ.key, patch, 'all')
      if (next && next !== occ.key) renamed.set(occ.key, next)
      return next
    }
    let scope = remembered?.key === occ.key ? remembered.scope : null
    if (scope === 'this' && purpose === 'rule') scope = null
    if (scope) return run(occ.key, patch, scope)
    if (purpose === 'draft') {
      const pending = { key, patch: { ...patch } }
      pendingDraft = pending
      const chosen = (await askScope('edit')) ?? 'this'
      pendingDraft = null
      return run(occ.key, pending.patch, chosen)
    }
    const chosen = await askScope(purpose)
    if (!chosen) return null
    return run(occ.key, patch, chosen)
  }

  return {
    save,
    /** Forgets the remembered scope (another occurrence or a day was selected). */
    forget() {
      remembered = null
    },
    /**
     * The selection changed to `key`: the remembered scope is forgotten,
     * unless the change is a save of the remembered occurrence moving the
     * selection to its new key (decided when that save ends).
     */
    selected(key: string | null) {
      if (!remembered || remembered.key === key) return
      if (writing && writing.key === remembered.key) writing.moved = true
      else remembered = null
    },
    rememberedFor: (key: string | null) => (remembered && remembered.key === key ? remembered.scope : null),
  }
}
