// The page's side of the command bridge. In the desktop window the shell injects
// `window.__ZELK_NATIVE__` into the top frame; commands then travel through its
// `post`, which sends a same-origin POST to the bridge path carrying the
// launch's token (held out of the page's reach), and native events arrive
// through `dispatch`. In an ordinary browser the browser mock (a separate
// chunk, loaded on first use) answers.
import type { CommandName, CommandResult, InvokeArgs } from './commands'
import type { NativeEventName, NativeEvents } from './events'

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

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err
  if (err instanceof Error) return err.message
  try {
    return JSON.stringify(err)
  } catch {
    return String(err)
  }
}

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

let mockBackend: Promise<Backend> | null = null
let overrideBackend: Backend | null = null

/** Replaces the backend (tests). `null` goes back to the automatic choice. */
export function setBackend(b: Backend | null): void {
  overrideBackend = b
}

function backend(): Promise<Backend> {
  if (overrideBackend) return Promise.resolve(overrideBackend)
  if (isNative()) return Promise.resolve(nativeBackend)
  mockBackend ??= import('./mock/index').then((m) => m.createMockBackend())
  return mockBackend
}

/**
 * Calls a command of the command map (./commands). Rejects with the native
 * error text (a string), as the callers compare and show it.
 */
export async function invoke<K extends CommandName>(cmd: K, ...args: InvokeArgs<K>): Promise<CommandResult<K>> {
  const b = await backend()
  return (await b.invoke(cmd, (args[0] ?? {}) as Args)) as CommandResult<K>
}
