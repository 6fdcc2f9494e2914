// Every key the interface keeps in the browser's local storage, in one place,
// and the guarded reads and writes of them (storage can be unavailable or
// full: a read then finds nothing; a write that is refused answers false and
// is reported to the shell, which says so, so that no setting is lost in
// silence).
// A new stored value gets its key here; per-view keys that a component is
// given (a split view's pane widths) are prefixed by the feature's own name.
export const STORAGE_KEYS = {
  /** The application settings, as JSON. */
  settings: 'zelk:app-settings',
  /** The interface language, "vi" or "en". */
  locale: 'zelk:locale',
  /** Present once the onboarding has been finished or skipped. */
  onboardingDone: 'zelk:onboarding-done',
  /** "1" turns on debug logging. */
  debug: 'zelk:debug',
  /** The sidebar's pinned items (JSON list of item keys). */
  sidebarPins: 'zelk:sidebar-pins',
  /** The sidebar's recently opened items (JSON list, newest first). */
  sidebarRecent: 'zelk:sidebar-recent',
  /** "1" while the sidebar is collapsed. */
  sidebarCollapsed: 'zelk:sidebar-collapsed',
  /** The command palette's recent commands (JSON list, newest first). */
  commandRecent: 'zelk:cmd-recent',
  /** The trust center's map of plugin id → "trusted", "untrusted" or "blocked" (JSON). */
  pluginTrust: 'zelk:plugin-trust',
  /** "true" refuses unsigned plugins. */
  pluginRequireSigned: 'plugin.require_signed',
  /** Anything but "false" keeps installed plugins out of the page unless they are verified built-ins. */
  pluginRequireSandbox: 'plugin.require_sandbox',
  /** "true" turns automatic plugin updates on. */
  pluginAutoUpdate: 'plugin.auto_update',
  /** Anything but "false" lets sandboxed plugins start on first use. */
  pluginLazyStart: 'plugin.lazy_start',
  /** Minutes after which an idle sandboxed plugin is stopped: 0, 5, 10 or 30 (0 never). */
  pluginIdleUnloadMin: 'plugin.idle_unload_min',
  /** The notebook choice of the last saved web clip. */
  clipNotebook: 'zelk:clip-notebook',
  /** The automation rules (JSON list). */
  automationRules: 'zelk:automation-rules',
  /** The cloud session token of the browser mode; in the desktop window only a legacy one, imported once. */
  legacyToken: 'zelk_token',
  /** Mirror of the sync pull cursor (decimal text). */
  syncRevision: 'zelk_sync_revision',
  /** Mirror of the start time of the last complete sync (ISO text, empty after a reset). */
  lastSync: 'zelk_last_sync',
  /** The workspace id (app_meta workspace/id) the two mirrors above belong to. */
  syncWorkspace: 'zelk_sync_workspace',
  /** The update channel, "stable" or "beta". */
  updateChannel: 'zelk:update-channel',
  /** A random id of this installation, sent with update checks only while telemetry is on. */
  installId: 'zelk:install-id',
  /** The telemetry opt-in, JSON true or false (missing: off). */
  telemetry: 'zelk:telemetry',
  /** Queued error reports (JSON list, at most 50). */
  telemetryQueue: 'zelk:telemetry-queue',
  /** Daily plugin usage (JSON object keyed by date|plugin|version). */
  telemetryUsage: 'zelk:telemetry-usage',
  /** JSON ISO time of the last accepted telemetry send. */
  telemetryLastSent: 'zelk:telemetry-last-sent',
  /** The last full marketplace catalogue: JSON {data: entries, at: milliseconds}. */
  marketplaceCatalog: 'zelk:marketplace-catalog',
} as const

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS]

function store(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

/** The stored text, or null when absent or when storage cannot be read. */
export function readStored(key: StorageKey): string | null {
  try {
    return store()?.getItem(key) ?? null
  } catch {
    return null
  }
}

let refusedWrite: ((key: StorageKey) => void) | null = null

/** Hears every write the browser's storage refused (the shell shows a notice). */
export function onRefusedStorageWrite(listener: ((key: StorageKey) => void) | null): void {
  refusedWrite = listener
}

/** Stores the text; answers false, and reports it, when storage refused it. */
export function writeStored(key: StorageKey, value: string): boolean {
  try {
    const s = store()
    if (s) {
      s.setItem(key, value)
      return true
    }
  } catch {
    /* full or unavailable: reported below */
  }
  try {
    refusedWrite?.(key)
  } catch {
    /* a report never throws into the writer */
  }
  return false
}

export function removeStored(...keys: StorageKey[]): void {
  try {
    for (const key of keys) store()?.removeItem(key)
  } catch {
    /* storage unavailable */
  }
}

/** A stored JSON list of texts; anything else reads as an empty list. */
export function readStoredList(key: StorageKey): string[] {
  try {
    const v: unknown = JSON.parse(readStored(key) ?? '[]')
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []
  } catch {
    return []
  }
}

export function writeStoredList(key: StorageKey, list: readonly string[]): void {
  writeStored(key, JSON.stringify(list))
}
