// What every view shows of a plugin's state, from its registry row and the
// loader's one load state: on while its code runs, off while disabled,
// failed with the loader's error, loading while a load or action runs, and
// waiting while it is enabled but its code does not run (not loaded yet, or
// skipped). The plugin manager's cards, the trust center and the sidebar all
// read it here, so they cannot disagree.
import type { PluginLoad } from './loadState'

export type ShownState = { kind: 'on' | 'off' | 'loading' | 'waiting' } | { kind: 'failed'; error: string }

export function shownState(enabled: boolean, load: PluginLoad | undefined): ShownState {
  if (load?.status === 'loading') return { kind: 'loading' }
  if (load?.status === 'failed') return { kind: 'failed', error: load.error ?? '' }
  if (!enabled) return { kind: 'off' }
  return load?.running !== undefined ? { kind: 'on' } : { kind: 'waiting' }
}
