// The loopback bridge, in e2e builds only: the browser tests run the page
// against the real native commands of the headless runner. Before any page
// script runs, the test hands the top frame the runner's launch token
// (`window.__ZELK_LOOPBACK__`); this module, imported first by the entry, then
// gives the page the global the desktop shell injects: `post` sends one
// same-origin POST of {cmd, args} to the bridge path with the token in its
// header (the test's static server forwards the path to the runner, so the
// page keeps the desktop window's same-origin road), and the events the
// native side sends arrive through `dispatch`, read from the runner's event
// stream. Without a token the page stays on the browser mock.
const IPC_PATH = '/__zelk/ipc'
const EVENTS_PATH = '/__zelk/events'
const TOKEN_HEADER = 'X-Zelk-Token'

declare global {
  interface Window {
    __ZELK_LOOPBACK__?: string
  }
}

type Dispatch = (event: string, payload: unknown) => void

/**
 * Chromium fails a page's requests beyond a few hundred outstanding ones
 * ("Failed to fetch"); the desktop bridge takes any number. The calls wait
 * here for a free place instead, answered as they come.
 */
const MAX_IN_FLIGHT = 64

function limited(send: () => Promise<Response>): Promise<Response> {
  return new Promise((resolve, reject) => {
    const run = () => {
      inFlight++
      send()
        .then(resolve, reject)
        .finally(() => {
          inFlight--
          waiting.shift()?.()
        })
    }
    if (inFlight < MAX_IN_FLIGHT) run()
    else waiting.push(run)
  })
}
let inFlight = 0
const waiting: (() => void)[] = []

/** Reads the event stream: one JSON object {event, payload} per frame of "data:" lines. */
async function readEvents(send: typeof fetch, token: string, dispatch: () => Dispatch): Promise<void> {
  const res = await send(EVENTS_PATH, { headers: { [TOKEN_HEADER]: token }, cache: 'no-store' })
  if (!res.ok || !res.body) throw new Error(`the event stream answered ${res.status}`)
  const reader = res.body.pipeThrough(new TextDecoderStream()).getReader()
  let buffer = ''
  for (;;) {
    const { value, done } = await reader.read()
    if (done) return
    buffer += value
    let end: number
    while ((end = buffer.indexOf('\n\n')) >= 0) {
      const frame = buffer.slice(0, end)
      buffer = buffer.slice(end + 2)
      const data = frame
        .split('\n')
        .filter((line) => line.startsWith('data: '))
        .map((line) => line.slice(6))
        .join('\n')
      if (!data) continue
      const { event, payload } = JSON.parse(data) as { event: string; payload: unknown }
      dispatch()(event, payload)
    }
  }
}

function install(token: string): void {
  const send = window.fetch.bind(window)
  const stringify = JSON.stringify
  const pending: [string, unknown][] = []
  let handler: Dispatch | null = null
  const queue: Dispatch = (event, payload) => {
    if (pending.length < 256) pending.push([event, payload])
  }
  const api = { version: 1 }
  Object.defineProperty(api, 'post', {
    enumerable: true,
    writable: true,
    value: (cmd: string, args: unknown) => {
      let body: string
      try {
        body = stringify({ cmd: String(cmd), args: args === undefined ? {} : args })
      } catch (err) {
        return Promise.reject(err)
      }
      return limited(() =>
        send(IPC_PATH, {
          method: 'POST',
          mode: 'same-origin',
          credentials: 'same-origin',
          cache: 'no-store',
          headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
          body,
        }),
      )
    },
  })
  Object.defineProperty(api, 'dispatch', {
    enumerable: true,
    get: () => handler ?? queue,
    set: (fn: unknown) => {
      if (typeof fn !== 'function') return
      handler = fn as Dispatch
      for (const [event, payload] of pending.splice(0)) handler(event, payload)
    },
  })
  Object.defineProperty(window, '__ZELK_NATIVE__', { value: api, writable: false, configurable: false })
  readEvents(send, token, () => handler ?? queue).catch((err: unknown) => console.error('[loopback] event stream ended:', err))
}

if (import.meta.env.MODE === 'e2e' && typeof window !== 'undefined' && window === window.top) {
  const token = window.__ZELK_LOOPBACK__
  delete window.__ZELK_LOOPBACK__
  if (typeof token === 'string' && token !== '' && !window.__ZELK_NATIVE__) install(token)
}

export {}
