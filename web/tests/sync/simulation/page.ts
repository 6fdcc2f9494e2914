// The page every simulation file runs on: a fresh Pinia, the English
// catalogue, the clock's Date under the simulation's control, the engine's
// console lines kept out of the report, and the backend let go at the end.
// The page's own timers are held too and never fire: a feature's delayed
// work (the notes' version prune, 3 s after a version is written) would
// otherwise run at a moment of real time, in whichever device and seed is
// running then, so that a seed in a long run did not run as its replay.
// The engine's timers are the world's own (see world.ts).
//
// Two costs of the test page (jsdom) that the real page does not have are
// kept from growing with the number of seeds:
// - every document jsdom makes (the notes' sanitiser makes one for each
//   HTML text it cleans) adds nine listeners to the window that nothing
//   ever removes, and each new listener is compared with all before it: a
//   shard's run slowed down with every seed and its memory grew. The
//   listeners a seed added to the window are removed once it ends
//   (`endSeedPage`).
// - the sanitiser's answer for a text is kept and given again for the same
//   text under the same rules: it is a pure function of the two, and in
//   jsdom each call builds a whole document.
// - a hash of the page's crypto is answered at once from the same bytes
//   instead of from a thread of the pool (the engine hashes every payload
//   it compares, and each wait for the pool left the process idle).
import { createHash } from 'node:crypto'
import { beforeAll, afterAll, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { setBackend } from '@/native'

type Added = [EventTarget, string, EventListenerOrEventListenerObject | null, boolean | AddEventListenerOptions | undefined]

/** The listeners added to the window since the current seed began. */
const added: Added[] = []
let restoreAdd: (() => void) | null = null

/** Records what is added to the window, so that the seed's end can take it away again. */
function trackWindowListeners(): void {
  const proto = EventTarget.prototype
  const own = Object.getOwnPropertyDescriptor(proto, 'addEventListener')!
  const add = own.value as (this: EventTarget, ...a: Parameters<EventTarget['addEventListener']>) => void
  proto.addEventListener = function (this: EventTarget, type, listener, options) {
    if (Object.prototype.toString.call(this) === '[object Window]') added.push([this, type, listener, options])
    add.call(this, type, listener, options)
  }
  restoreAdd = () => {
    Object.defineProperty(proto, 'addEventListener', own)
  }
}

/**
 * Takes away what the seed that ended left on the page: its window
 * listeners, its held timers (each moves with every change of the clock)
 * and what the spies kept of its calls.
 */
export function endSeedPage(): void {
  for (const [target, type, listener, options] of added.splice(0)) target.removeEventListener(type, listener, options)
  vi.clearAllTimers()
  vi.clearAllMocks()
}

const HASHES: Record<string, string> = { 'SHA-1': 'sha1', 'SHA-256': 'sha256', 'SHA-384': 'sha384', 'SHA-512': 'sha512' }

/** SubtleCrypto's digest, computed on the spot: the same bytes, no wait for a thread. */
function digestAtOnce(real: SubtleCrypto['digest']): SubtleCrypto['digest'] {
  return (algorithm, data) => {
    const name = HASHES[typeof algorithm === 'string' ? algorithm.toUpperCase() : String(algorithm.name).toUpperCase()]
    if (!name) return real.call(crypto.subtle, algorithm, data)
    const bytes = ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : new Uint8Array(data)
    const out = createHash(name).update(bytes).digest()
    return Promise.resolve(out.buffer.slice(out.byteOffset, out.byteOffset + out.byteLength))
  }
}

/** Answers kept by input and rules; bounded, as a shard's texts are few and repeat from seed to seed. */
const SANITIZED_KEPT = 20_000

interface Sanitizer {
  sanitize(input: string, cfg?: Record<string, unknown>): unknown
}

/** The sanitiser library with each instance's string answers kept by text and rules. */
async function keptSanitizer(real: () => Promise<{ default: (w: Window) => Sanitizer }>) {
  const mod = await real()
  const make = (win: Window) => {
    const inner = mod.default(win)
    const kept = new Map<string, string>()
    const sanitize = (input: string, cfg?: Record<string, unknown>): unknown => {
      if (typeof input !== 'string') return inner.sanitize(input, cfg)
      const key = `${JSON.stringify(cfg ?? null)}\u0000${input}`
      const have = kept.get(key)
      if (have !== undefined) return have
      const out = inner.sanitize(input, cfg)
      // Answers that are nodes belong to one document: never shared.
      if (typeof out !== 'string') return out
      if (kept.size >= SANITIZED_KEPT) kept.clear()
      kept.set(key, out)
      return out
    }
    return new Proxy(inner, {
      get: (t, k, r) => {
        if (k === 'sanitize') return sanitize
        // A hook or a new setting changes what the rules give: answers kept before no longer hold.
        if (k === 'addHook' || k === 'removeHook' || k === 'removeHooks' || k === 'removeAllHooks' || k === 'setConfig' || k === 'clearConfig') {
          kept.clear()
        }
        const v = Reflect.get(t, k, r) as unknown
        return typeof v === 'function' ? (v as (...a: unknown[]) => unknown).bind(t) : v
      },
    })
  }
  return { ...mod, default: make }
}

export function useSimulatedPage(): void {
  beforeAll(() => {
    setActivePinia(createPinia())
    installCatalogue('en', en)
    currentLanguage.value = 'en'
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'info').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.doMock('dompurify', keptSanitizer)
    vi.spyOn(crypto.subtle, 'digest').mockImplementation(digestAtOnce(crypto.subtle.digest.bind(crypto.subtle)))
    trackWindowListeners()
  })
  afterAll(() => {
    endSeedPage()
    restoreAdd?.()
    restoreAdd = null
    vi.doUnmock('dompurify')
    vi.useRealTimers()
    vi.restoreAllMocks()
    setBackend(null)
  })
}
