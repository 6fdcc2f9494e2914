// The scope question of recurring edits: one dialog at a time, further
// requests wait in turn; each answers a scope or null (cancelled).
import { reactive } from 'vue'
import type { Scope } from '../engine/recurringEdits'

export type ScopePurpose = 'edit' | 'delete' | 'rule'

interface Request {
  purpose: ScopePurpose
  resolve: (s: Scope | null) => void
}

export const scopeState = reactive<{ current: Request | null; queue: Request[] }>({ current: null, queue: [] })

export function askScope(purpose: ScopePurpose): Promise<Scope | null> {
  return new Promise((resolve) => {
    const req = { purpose, resolve }
    if (scopeState.current) scopeState.queue.push(req)
    else scopeState.current = req
  })
}

export function answerScope(scope: Scope | null): void {
  const cur = scopeState.current
  scopeState.current = scopeState.queue.shift() ?? null
  cur?.resolve(scope)
}

/** The scopes offered for a purpose: rule changes only for this and following, or all. */
export const scopesFor = (purpose: ScopePurpose): Scope[] => (purpose === 'rule' ? ['following', 'all'] : ['this', 'following', 'all'])
