// The message protocol between the sandbox host (the interface) and the
// runtime inside a plugin's frame: the envelope, the kinds each side sends,
// the remote-call whitelist, the limits and the shape checks of the
// registration messages. Both sides import this module (the runtime bundles
// its own copy), so the whitelist is one list.

/** The envelope marker: every message of the protocol carries it set to 1. */
export const MARKER = '__zelk_sandbox'

export const LIMITS = {
  /** Arguments of one remote call, as JSON text. */
  rpcArgsChars: 33554432,
  /** A local-storage key of the frame. */
  lsKeyChars: 512,
  lsValueChars: 2097152,
  download: 104857600,
  setupError: 500,
  crashMessage: 1000,
  crashStack: 8000,
  /** Crash reports per plugin and window. */
  crashesPerWindow: 20,
  crashWindowMs: 60000,
  /** Messages a frame may send per second (a flood beyond it is dropped). */
  messagesPerSecond: 2000,
  searchResults: 20,
  /** The data of one event a frame emits, as JSON text. */
  eventDataChars: 1048576,
  /** A link type's own name: the longest the name rule allows. */
  linkTypeName: 22,
  /** Shell keys a frame may pass on per second. */
  shellKeysPerSecond: 10,
} as const

/**
 * The shell's own keys a frame passes on to the page that hosts it: Mod+K
 * (command palette), Mod+P (search), Mod+B (sidebar), Mod+/ (shortcut table)
 * and Escape. Nothing else: a plugin cannot press another plugin's command
 * shortcuts or any key of the page's own fields through this.
 */
export const SHELL_KEYS = ['k', 'p', 'b', '/', 'Escape'] as const
export type ShellKey = (typeof SHELL_KEYS)[number]

export const isShellKey = (v: unknown): v is ShellKey => typeof v === 'string' && (SHELL_KEYS as readonly string[]).includes(v)

/** The shell key a key press stands for, or null: Escape alone, or Mod with K, P, B or "/" and no other modifier. */
export function shellKeyOf(e: { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }): ShellKey | null {
  const mod = e.ctrlKey || e.metaKey
  if (e.key === 'Escape') return mod || e.shiftKey || e.altKey ? null : 'Escape'
  if (!mod || e.shiftKey || e.altKey) return null
  const k = e.key.toLowerCase()
  return k !== 'Escape' && isShellKey(k) ? k : null
}

export const TIMEOUTS = {
  readyMs: 15000,
  setupMs: 60000,
  requestMs: 8000,
  /** How long a frame that loaded another document has to answer before it counts as gone. */
  pingMs: 5000,
  removeFrameMs: 200,
} as const

export type Envelope = { [MARKER]: 1; kind: string; [field: string]: unknown }

/** Whether a received value is a protocol message (the marker exactly 1 and a text kind). */
export function isEnvelope(v: unknown): v is Envelope {
  return typeof v === 'object' && v !== null && (v as Record<string, unknown>)[MARKER] === 1 && typeof (v as { kind?: unknown }).kind === 'string'
}

export function envelope(kind: string, fields: Record<string, unknown> = {}): Envelope {
  return { ...fields, [MARKER]: 1, kind }
}

/**
 * A value as it may cross the frame boundary: byte arrays unchanged, else a
 * structured clone, else a JSON round trip, else undefined. Functions and
 * host objects never pass.
 */
export function copyValue(v: unknown): unknown {
  if (v instanceof Uint8Array || v instanceof ArrayBuffer) return v
  try {
    return structuredClone(v)
  } catch {
    try {
      const text = JSON.stringify(v)
      return text === undefined ? undefined : (JSON.parse(text) as unknown)
    } catch {
      return undefined
    }
  }
}

// ---- registrations (runtime → host) ------------------------------------------------

const isText = (v: unknown, min: number, max: number): v is string => typeof v === 'string' && v.length >= min && v.length <= max
const iconOf = (v: unknown): string => (isText(v, 1, 80) ? v : 'lucide:Puzzle')
const cutText = (v: unknown, max: number): string => (typeof v === 'string' ? v.slice(0, max) : '')
const field = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {})

export interface SidebarRegistration {
  id: string
  label: string
  icon: string
  order?: number
  hasBadge: boolean
}

/** A sidebar item: id 1-64 and label 1-80 characters, else null. */
export function readSidebarItem(v: unknown): SidebarRegistration | null {
  const o = field(v)
  if (!isText(o.id, 1, 64) || !isText(o.label, 1, 80)) return null
  const item: SidebarRegistration = { id: o.id, label: o.label, icon: iconOf(o.icon), hasBadge: o.hasBadge === true }
  if (typeof o.order === 'number' && Number.isFinite(o.order)) item.order = o.order
  return item
}

export interface SettingsRegistration {
  id: string
  label: string
  icon: string
}

export function readSettingsPage(v: unknown): SettingsRegistration | null {
  const o = field(v)
  if (!isText(o.id, 1, 64) || !isText(o.label, 1, 80)) return null
  return { id: o.id, label: o.label, icon: iconOf(o.icon) }
}

export interface CommandRegistration {
  id: string
  label: string
  icon?: string
  shortcut?: string
}

export function readCommand(v: unknown): CommandRegistration | null {
  const o = field(v)
  if (!isText(o.id, 1, 96) || !isText(o.label, 1, 120)) return null
  const cmd: CommandRegistration = { id: o.id, label: o.label }
  if (isText(o.icon, 1, 80)) cmd.icon = o.icon
  if (isText(o.shortcut, 1, 40)) cmd.shortcut = o.shortcut
  return cmd
}

export function readSearchProvider(v: unknown, pluginId: string): { label: string; icon: string } {
  const o = field(v)
  const label = cutText(o.label, 80)
  const icon = cutText(o.icon, 80)
  return { label: label === '' ? pluginId : label, icon: icon === '' ? 'lucide:Puzzle' : icon }
}

export function readLinkType(v: unknown): { name: string; label: string; icon: string } | null {
  const o = field(v)
  if (typeof o.name !== 'string' || o.name === '' || o.name.length > LIMITS.linkTypeName) return null
  return { name: o.name, label: cutText(o.label, 40), icon: cutText(o.icon, 80) }
}

/** A badge value: null, a finite number, or a text of at most 16 characters; anything else is refused (undefined). */
export function readBadge(v: unknown): null | number | string | undefined {
  if (v === null) return null
  if (typeof v === 'number') return Number.isFinite(v) ? v : undefined
  if (typeof v === 'string') return v.length <= 16 ? v : undefined
  return undefined
}

/** Whether a badge value keeps the plugin busy in the background. */
export const badgeIsActive = (v: null | number | string): boolean => v !== null && v !== '' && v !== 0

// ---- remote calls --------------------------------------------------------------------

/** Every method a plugin may call through `rpc`; host and runtime hold this one list. */
export const RPC_METHODS = [
  'db.migrate', 'db.query', 'db.execute', 'db.ftsSearch', 'db.ftsRebuild',
  'storage.getItem', 'storage.setItem', 'storage.removeItem',
  'settings.get', 'settings.set', 'settings.setSecret', 'settings.getSecret', 'settings.deleteSecret',
  'externalDb.query',
  'fs.readFile', 'fs.readDir', 'fs.writeFile',
  'files.pick', 'files.requestAccess', 'files.granted', 'files.forget', 'files.list', 'files.read', 'files.readText',
  'files.mkdir', 'files.reveal', 'files.listArchive', 'files.writeText', 'files.readArchiveEntry',
  'ui.confirm', 'ui.navigate', 'ui.openExternal', 'ui.download',
  'clipboard.writeText',
  'notify', 'notifications.send',
  'http.fetch',
  'email.send',
  'oauth.getToken', 'oauth.isConnected', 'oauth.listAccounts',
  'logger.info', 'logger.warn', 'logger.error',
  'health.setStatus', 'health.clearStatus',
  'audit.write',
  'sync.register',
  'links.list', 'links.pick', 'links.remove', 'links.open',
  'notes.importBatch',
  'ls.setItem', 'ls.removeItem', 'ls.clear',
] as const

export type RpcMethod = (typeof RPC_METHODS)[number]
const METHOD_SET: ReadonlySet<string> = new Set(RPC_METHODS)
export const isRpcMethod = (m: unknown): m is RpcMethod => typeof m === 'string' && METHOD_SET.has(m)

/** Any value as text, the way String() makes it. */
export const asText = (v: unknown): string => String(v)
/** An argument made text: missing (undefined or null) is the empty text. */
export const argText = (v: unknown): string => (v === undefined || v === null ? '' : asText(v))
/** Text or none. */
export const argOptText = (v: unknown): string | undefined => (v === undefined || v === null ? undefined : asText(v))
export const argCut = (v: unknown, n: number): string => argText(v).slice(0, n)
export const argOptCut = (v: unknown, n: number): string | undefined => (v === undefined || v === null ? undefined : asText(v).slice(0, n))
export const argArray = (v: unknown): unknown[] => (Array.isArray(v) ? v : [])

/** Bytes from a byte array, an array buffer or an array of numbers; null for anything else. */
export function argBytes(v: unknown): Uint8Array | null {
  if (v instanceof Uint8Array) return v
  if (v instanceof ArrayBuffer) return new Uint8Array(v)
  if (Array.isArray(v)) return Uint8Array.from(v.map((n) => Number(n) & 255))
  return null
}

/** The JSON length of remote-call arguments, or Infinity when they cannot be measured. */
export function argsLength(args: unknown[]): number {
  try {
    let n = 0
    for (const a of args) {
      if (a instanceof Uint8Array || a instanceof ArrayBuffer) n += a.byteLength * 4
      else n += (JSON.stringify(a) ?? '').length
      if (n > LIMITS.rpcArgsChars) return n
    }
    return n
  } catch {
    return Infinity
  }
}

/** A fixed-window counter: `take()` is false once `max` events fell in the current window. */
export function windowCounter(max: number, windowMs: number, now: () => number = () => Date.now()) {
  let start = -Infinity
  let count = 0
  return {
    take(): boolean {
      const t = now()
      if (t - start > windowMs) {
        start = t
        count = 0
      }
      count++
      return count <= max
    },
  }
}
