// The page's side of the command bridge. In the desktop window the shell injects
// `window.__ZELK_NATIVE__` into the top frame; commands then travel through its
// `post`, which sends a same-origin POST to the bridge path carrying the
// launch's token (held out of the page's reach), and native events arrive
// through `dispatch`. In an ordinary browser the browser mock (a separate
// chunk, loaded on first use) answers.
import { errorText } from '@/services/errors'
import type { CommandName, CommandResult, InvokeArgs } from './commands'
import type { NativeEventName, NativeEvents } from './events'
import { noteCallEnded } from './writeRevisions'

export const APP_ORIGIN = 'zelkapp://localhost'
export const IPC_URL = `${APP_ORIGIN}/__zelk/ipc`

export type Args = Record<string, unknown>

export interface NativeEvent<E extends NativeEventName = NativeEventName> {
  event: E
  /** As the native side sent it: a listener checks what it reads. */
  payload: NativeEvents[E]
}
export type EventHandler<E extends NativeEventName = NativeEventName> = (event: NativeEvent<E>) => void
export type UnlistenFn = () => void

interface NativeGlobal {
  version: number
  /** One bridge call; answers the bridge's HTTP response. */
  post?: (cmd: string, args: Args) => Promise<Response>
  dispatch?: (event: string, payload: unknown) => void
  /** Test builds only: the loopback marketplace stand-in the program was pointed at. */
  marketplaceBase?: string
}

declare global {
  interface Window {
    __ZELK_NATIVE__?: NativeGlobal
  }
}

/** A command backend: the native bridge or the browser mock. */
export interface Backend {
  invoke(cmd: string, args: Args): Promise<unknown>
}

export function isNative(): boolean {
  return typeof window !== 'undefined' && typeof window.__ZELK_NATIVE__ === 'object' && window.__ZELK_NATIVE__ !== null
}

// ---- events ---------------------------------------------------------------

type AnyEventHandler = (event: { event: string; payload: unknown }) => void

const listeners = new Map<string, Set<AnyEventHandler>>()

/** Delivers one event to every page listener; a throwing listener does not stop the others. */
export function deliver(event: string, payload: unknown): void {
  const set = listeners.get(event)
  if (!set) return
  for (const handler of [...set]) {
    try {
      handler({ event, payload })
    } catch (err) {
      console.error(`[native] listener of ${event} failed:`, err)
    }
  }
}

function installDispatch(): void {
  const g = typeof window !== 'undefined' ? window.__ZELK_NATIVE__ : undefined
  if (g && g.dispatch !== deliver) g.dispatch = deliver
}
installDispatch()

export async function listen<E extends NativeEventName>(event: E, handler: EventHandler<E>): Promise<UnlistenFn> {
  installDispatch()
  let set = listeners.get(event)
  if (!set) {
    set = new Set()
    listeners.set(event, set)
  }
  const h = handler as AnyEventHandler
  set.add(h)
  return () => {
    const s = listeners.get(event)
    if (!s) return
    s.delete(h)
    if (s.size === 0) listeners.delete(event)
  }
}

/**
 * Sends an event to the native side, which delivers it back to every page
 * listener. Without the native side the event is delivered on this page only.
 */
export async function emit<E extends NativeEventName>(event: E, payload: NativeEvents[E]): Promise<void> {
  if (isNative()) {
    await invoke('plugin:event|emit', { event, payload: payload ?? null })
  } else {
    deliver(event, payload ?? null)
  }
}

// ---- commands -------------------------------------------------------------

export { errorText }

/** Reads one bridge answer: {"ok": v}, {"err": "text"} or raw bytes. */
export async function readAnswer(res: Response): Promise<unknown> {
  const type = res.headers.get('Content-Type') ?? ''
  if (type.startsWith('application/octet-stream')) {
    if (!res.ok) throw new Error(`bridge answered ${res.status}`)
    return res.arrayBuffer()
  }
  const text = await res.text()
  let body: unknown
  try {
    body = JSON.parse(text)
  } catch {
    throw new Error(`bridge answered ${res.status} with no JSON`)
  }
  if (body !== null && typeof body === 'object') {
    const o = body as Record<string, unknown>
    if ('err' in o) throw errorText(o.err)
    if ('ok' in o) return o.ok
  }
  throw new Error('bridge answer has neither ok nor err')
}

const nativeBackend: Backend = {
  async invoke(cmd, args) {
    const post = window.__ZELK_NATIVE__?.post
    if (typeof post !== 'function') throw new Error('the native bridge offers no post')
    return readAnswer(await post(cmd, args))
  },
}

// ---- what the backend can do ----------------------------------------------

/**
 * What a backend can do beyond answering the commands of the command map:
 * the screens ask these instead of whether they run in the desktop shell.
 */
export interface Capabilities {
  /** A desktop program around the page: its window's theme and zoom, the tray, autostart, its version, log file and crash reports. */
  desktopApp: boolean
  /** The system's notifications and their permission. */
  systemNotifications: boolean
  /** The native reminder pass (its settings, its "reminder:fired" events). */
  reminders: boolean
  /** Plugin packages: the registry seeded with the built-ins, installed packages checked, read and run, downloads installed. */
  pluginPackages: boolean
  /** Snapshots of the database. */
  snapshots: boolean
  /** Requests to the cloud through the native proxy, the session token in the system keyring. */
  nativeNetwork: boolean
  /** The system's file dialogs, and writing or reading the files they pick. */
  fileDialogs: boolean
  /** Folders on the disk watched for changes. */
  folderWatch: boolean
  /** Reading the notes of the system's own notes program. */
  systemNotes: boolean
}

export type Capability = keyof Capabilities

/** The desktop shell does all of it. */
const NATIVE_CAPABILITIES: Capabilities = {
  desktopApp: true,
  systemNotifications: true,
  reminders: true,
  pluginPackages: true,
  snapshots: true,
  nativeNetwork: true,
  fileDialogs: true,
  folderWatch: true,
  systemNotes: true,
}

export const NO_CAPABILITIES: Capabilities = {
  desktopApp: false,
  systemNotifications: false,
  reminders: false,
  pluginPackages: false,
  snapshots: false,
  nativeNetwork: false,
  fileDialogs: false,
  folderWatch: false,
  systemNotes: false,
}

let browserCapabilities: Capabilities = NO_CAPABILITIES

/** Whether the backend in use can do this: the desktop shell's, else what the plugged-in browser backend declared. */
export function can(what: Capability): boolean {
  return (isNative() ? NATIVE_CAPABILITIES : browserCapabilities)[what]
}

// ---- the backend in use -----------------------------------------------------

let browserLoad: (() => Promise<Backend>) | null = null
let browserBackend: Promise<Backend> | null = null
let overrideBackend: Backend | null = null

/** Replaces the backend (tests). `null` goes back to the automatic choice. */
export function setBackend(b: Backend | null): void {
  overrideBackend = b
}

/**
 * Plugs in the backend used outside the desktop shell, made on the first
 * command, with what it can do (main.ts plugs in the browser mock; this
 * module never imports it).
 */
export function useBrowserBackend(load: () => Promise<Backend>, capabilities: Capabilities = NO_CAPABILITIES): void {
  browserLoad = load
  browserBackend = null
  browserCapabilities = capabilities
}

function backend(): Promise<Backend> {
  if (overrideBackend) return Promise.resolve(overrideBackend)
  if (isNative()) return Promise.resolve(nativeBackend)
  if (!browserLoad) return Promise.reject(new Error('no backend outside the desktop shell'))
  browserBackend ??= browserLoad()
  return browserBackend
}

/**
 * Calls a command of the command map (./commands). Rejects with the native
 * error text (a string), as the callers compare and show it.
 */
export async function invoke<K extends CommandName>(cmd: K, ...args: InvokeArgs<K>): Promise<CommandResult<K>> {
  const b = await backend()
  const given = (args[0] ?? {}) as Args
  let answer: unknown
  try {
    answer = await b.invoke(cmd, given)
  } catch (err) {
    noteCallEnded(cmd, given, false)
    throw err
  }
  noteCallEnded(cmd, given, true, answer)
  return answer as CommandResult<K>
}
