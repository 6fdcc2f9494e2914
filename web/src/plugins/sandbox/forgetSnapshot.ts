// Forgets what the sandbox remembered of a plugin between runs: its
// registration snapshot and its search-probe state. Called when the plugin is
// removed, so a reinstall starts from nothing.
export const SANDBOX_SNAPSHOT_PREFIX = 'zelk:sandbox-snap:'
export const SANDBOX_SEARCH_PREFIX = 'zelk:sandbox-search:'

export function forgetSandboxSnapshot(id: string): void {
  for (const key of [SANDBOX_SNAPSHOT_PREFIX + id, SANDBOX_SEARCH_PREFIX + id]) {
    try {
      localStorage.removeItem(key)
    } catch {
      /* storage unavailable: nothing was kept either */
    }
  }
}
