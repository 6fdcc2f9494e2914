// The scope rules of the calendar's editors: a non-recurring occurrence is
// saved for "all"; a recurring one asks once and the chosen scope is
// remembered for the occurrence (a remembered "this" is not reused for a rule
// change); draft saves typed while the question is open join the same save,
// and dismissing the question for drafts applies "this".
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
  let pendingDraft: EventPatch | null = null

  async function run(key: string, patch: EventPatch, scope: Scope): Promise<string | null> {
    remembered = { key, scope }
    const next = await store.updateOccurrence(key, patch, scope)
    if (next && remembered.key === key) remembered = { key: next, scope }
    return next
  }

  async function save(patch: EventPatch, purpose: SavePurpose = 'edit', key = store.activeKey): Promise<string | null> {
    const occ = store.findOccurrence(key)
    if (!occ) return null
    if (!occ.recurring) return store.updateOccurrence(occ.key, patch, 'all')
    let scope = remembered?.key === occ.key ? remembered.scope : null
    if (scope === 'this' && purpose === 'rule') scope = null
    if (scope) return run(occ.key, patch, scope)
    if (purpose === 'draft') {
      if (pendingDraft) {
        Object.assign(pendingDraft, patch)
        return null
      }
      pendingDraft = { ...patch }
      const chosen = (await askScope('edit')) ?? 'this'
      const merged = pendingDraft
      pendingDraft = null
      return run(occ.key, merged, chosen)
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
    rememberedFor: (key: string | null) => (remembered && remembered.key === key ? remembered.scope : null),
  }
}
