// Anonymous error reports and daily plugin usage, only with the user's
// consent (off by default): while off nothing is collected, queued or sent.
// Reports are scrubbed before they are stored (./scrub), grouped by
// fingerprint, at most 30 taken per minute and 50 kept; the queue and the
// usage counts wait in local storage until a send is accepted.
import { reactive, type App } from 'vue'
import { app as nativeApp, can, invoke } from '@/native'
import { CLOUD_API_BASE } from '@/services/cloud/client'
import { setLogHook } from '@/services/logger'
import { STORAGE_KEYS, readStored, removeStored, writeStored, type StorageKey } from '@/services/storage'
import { cleanStack, fingerprintOf, fingerprintSource, scrub } from './scrub'

export type ReportKind = 'js' | 'promise' | 'panic' | 'plugin' | 'sandbox'

export interface TelemetryReport {
  fingerprint: string
  kind: ReportKind
  message: string
  count: number
  stack?: string
  plugin_id?: string
  plugin_version?: string
}

export interface UsageEntry {
  date: string
  plugin_id: string
  plugin_version?: string
  sessions: number
}

export interface PluginContext {
  pluginId?: string
  pluginVersion?: string
}

export const MAX_QUEUE = 50
export const MAX_COUNT = 1000
export const MAX_SESSIONS = 10000
export const RATE_LIMIT = 30
export const RATE_WINDOW_MS = 60_000
const MESSAGE_CHARS = 500

function readJson<T>(key: StorageKey, fallback: T, valid: (v: unknown) => boolean): T {
  const text = readStored(key)
  if (text === null) return fallback
  try {
    const v: unknown = JSON.parse(text)
    return valid(v) ? (v as T) : fallback
  } catch {
    return fallback
  }
}

const isObject = (v: unknown) => typeof v === 'object' && v !== null && !Array.isArray(v)
const readQueue = () => readJson<TelemetryReport[]>(STORAGE_KEYS.telemetryQueue, [], Array.isArray)
const readUsage = () => readJson<Record<string, UsageEntry>>(STORAGE_KEYS.telemetryUsage, {}, isObject)
const readEnabled = () => readJson<boolean>(STORAGE_KEYS.telemetry, false, (v) => typeof v === 'boolean')
const readLastSent = () => readJson<string | null>(STORAGE_KEYS.telemetryLastSent, null, (v) => typeof v === 'string')

export const telemetryState = reactive({
  enabled: readEnabled(),
  queued: readQueue().length,
  lastSent: readLastSent(),
})

let recording = false
let sending = false
let windowStart: number | null = null
let windowCount = 0
// Reports are merged into the stored queue one after another.
let chain: Promise<void> = Promise.resolve()

interface Normalised {
  message: string
  stack: string
}

function normalise(error: unknown): Normalised {
  if (error instanceof Error) return { message: `${error.name}: ${error.message}`, stack: error.stack ?? '' }
  if (error && typeof error === 'object' && 'message' in error) {
    const e = error as { message: unknown; stack?: unknown }
    return { message: String(e.message), stack: typeof e.stack === 'string' ? e.stack : '' }
  }
  return { message: String(error), stack: '' }
}

/**
 * Queues one report of an error (when on). Answers when it is stored; never
 * throws.
 */
export function recordError(kind: ReportKind, error: unknown, context: PluginContext = {}, nowMs = Date.now()): Promise<void> {
  if (!telemetryState.enabled || recording) return chain
  recording = true
  try {
    if (windowStart === null || nowMs - windowStart > RATE_WINDOW_MS) {
      windowStart = nowMs
      windowCount = 0
    }
    if (windowCount >= RATE_LIMIT) return chain
    windowCount++
    const raw = normalise(error)
    const stack = cleanStack(raw.stack)
    const report: TelemetryReport = {
      fingerprint: '',
      kind,
      message: scrub(raw.message).slice(0, MESSAGE_CHARS),
      count: 1,
      ...(stack ? { stack } : {}),
      ...(context.pluginId ? { plugin_id: context.pluginId } : {}),
      ...(context.pluginVersion ? { plugin_version: context.pluginVersion } : {}),
    }
    const source = fingerprintSource(kind, context.pluginId, raw.message, stack)
    chain = chain
      .then(async () => {
        report.fingerprint = await fingerprintOf(source)
        if (!telemetryState.enabled) return
        const queue = readQueue()
        const same = queue.find((r) => r.fingerprint === report.fingerprint && r.plugin_version === report.plugin_version)
        if (same) same.count = Math.min(MAX_COUNT, (same.count || 1) + 1)
        else queue.push(report)
        const kept = queue.slice(-MAX_QUEUE)
        writeStored(STORAGE_KEYS.telemetryQueue, JSON.stringify(kept))
        telemetryState.queued = kept.length
      })
      .catch(() => {})
    return chain
  } catch {
    return chain
  } finally {
    recording = false
  }
}

function localDate(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`
}

/** Counts one session of a plugin for today (when on). */
export function recordPluginSession(pluginId: string, pluginVersion?: string, now = new Date()): void {
  if (!telemetryState.enabled) return
  try {
    const date = localDate(now)
    const key = `${date}|${pluginId}|${pluginVersion ?? ''}`
    const usage = readUsage()
    const entry = usage[key] ?? {
      date,
      plugin_id: pluginId,
      ...(pluginVersion ? { plugin_version: pluginVersion } : {}),
      sessions: 0,
    }
    entry.sessions = Math.min(MAX_SESSIONS, entry.sessions + 1)
    usage[key] = entry
    writeStored(STORAGE_KEYS.telemetryUsage, JSON.stringify(usage))
  } catch {
    /* usage counts are best effort */
  }
}

export function osName(userAgent: string): 'macos' | 'windows' | 'linux' | 'other' {
  if (userAgent.includes('Mac OS X') || userAgent.includes('Macintosh')) return 'macos'
  if (userAgent.includes('Windows')) return 'windows'
  if (userAgent.includes('Linux')) return 'linux'
  return 'other'
}

export function clearPending(): void {
  removeStored(STORAGE_KEYS.telemetryQueue, STORAGE_KEYS.telemetryUsage)
  telemetryState.queued = 0
}

export function pendingPayloadPreview(): { reports: TelemetryReport[]; usage: UsageEntry[] } {
  return { reports: readQueue(), usage: Object.values(readUsage()) }
}

export type FetchFn = (input: string, init: RequestInit) => Promise<Response>

/**
 * Sends what is pending; answers whether the service accepted it. An
 * accepted send or a refusal of the request itself (4xx but 429) clears
 * the pending data; 429, 5xx and network failures keep it for later.
 */
export async function flushTelemetry(fetchFn: FetchFn = (i, init) => fetch(i, init)): Promise<boolean> {
  if (!telemetryState.enabled || sending) return false
  const { reports, usage } = pendingPayloadPreview()
  if (reports.length === 0 && usage.length === 0) return false
  sending = true
  try {
    let appVersion = '0.0.0-dev'
    if (can('desktopApp')) {
      try {
        appVersion = (await nativeApp.getVersion()) || appVersion
      } catch {
        /* unreadable: the development version */
      }
    }
    const body = { app_version: appVersion, os: osName(navigator.userAgent), reports, usage }
    let res: Response
    try {
      res = await fetchFn(`${CLOUD_API_BASE}/telemetry`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
        body: JSON.stringify(body),
      })
    } catch {
      return false
    }
    if (res.ok) {
      clearPending()
      const at = new Date().toISOString()
      writeStored(STORAGE_KEYS.telemetryLastSent, JSON.stringify(at))
      telemetryState.lastSent = at
      return true
    }
    if (res.status >= 400 && res.status < 500 && res.status !== 429) clearPending()
    return false
  } finally {
    sending = false
  }
}

export function setTelemetryEnabled(enabled: boolean): void {
  writeStored(STORAGE_KEYS.telemetry, JSON.stringify(enabled))
  telemetryState.enabled = enabled
  if (!enabled) clearPending()
}

export const PANIC_DELAY_MS = 5000
export const FIRST_FLUSH_MS = 60_000
export const FLUSH_EVERY_MS = 3_600_000

/** The crash report of the last run, queued only while on; taken (and so deleted) either way. */
export async function takePanicReport(): Promise<void> {
  if (!can('desktopApp')) return
  let text: string | null = null
  try {
    text = await invoke('telemetry_take_panic')
  } catch {
    return
  }
  if (text && telemetryState.enabled) await recordError('panic', text)
}

/** Routes the interface's errors into reports and starts the sends; once, when the application is created. */
export function startTelemetry(app: App): void {
  app.config.errorHandler = (err, _instance, info) => {
    console.error(`[Vue] error (${info}):`, err)
    void recordError('js', err)
  }
  window.addEventListener('error', (e) => {
    if (e.message) void recordError('js', e.error ?? new Error(e.message))
  })
  window.addEventListener('unhandledrejection', (e) => void recordError('promise', e.reason))
  setLogHook((level, tag, args) => {
    if (level !== 'error') return
    const first = args.find((a) => a instanceof Error)
    void recordError('js', first ?? new Error(`[${tag}] ${args.map((a) => String(a)).join(' ')}`))
  })
  setTimeout(() => void takePanicReport(), PANIC_DELAY_MS)
  setTimeout(() => {
    void flushTelemetry()
    setInterval(() => void flushTelemetry(), FLUSH_EVERY_MS)
  }, FIRST_FLUSH_MS)
}
