// Word-by-word comparison of a version with the current note: both HTML
// texts become plain text, then a bounded shortest edit script (Myers) over
// whitespace and word tokens, or over lines when that gives up.

export interface DiffPart {
  type: 'eq' | 'add' | 'del'
  text: string
}

export const MAX_EDIT_STEPS = 1500
export const MAX_TOKENS = 60000

const CLOSING = /<\/(p|h[1-6]|li|div|blockquote|pre|tr|figure|figcaption)\s*>/gi

/** The plain text the comparison works on; images become the given label. */
export function diffPlainText(html: string, imageLabel: string): string {
  return String(html ?? '')
    .replace(/<img\b[^>]*>/gi, ` ${imageLabel} `)
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(CLOSING, '\n')
    .replace(/<(td|th)\b[^>]*>/gi, '\t')
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;/g, ' ')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&')
    .replace(/[ \t]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim()
}

const words = (s: string) => s.match(/\s+|[^\s]+/g) ?? []
const lines = (s: string) => s.match(/[^\n]*\n|[^\n]+$/g) ?? []

/** The shortest edit script between two token lists, or null when it needs too many steps or tokens. */
function script(a: string[], b: string[]): DiffPart[] | null {
  let pre = 0
  while (pre < a.length && pre < b.length && a[pre] === b[pre]) pre++
  let suf = 0
  while (suf < a.length - pre && suf < b.length - pre && a[a.length - 1 - suf] === b[b.length - 1 - suf]) suf++
  const x = a.slice(pre, a.length - suf)
  const y = b.slice(pre, b.length - suf)
  const n = x.length
  const m = y.length
  if (n + m > MAX_TOKENS) return null
  const max = Math.min(MAX_EDIT_STEPS, n + m)
  const offset = max + 1
  const v = new Int32Array(2 * max + 3)
  const trace: Int32Array[] = []
  let found = -1
  for (let d = 0; d <= max && found < 0; d++) {
    trace.push(v.slice())
    for (let k = -d; k <= d; k += 2) {
      let px: number
      if (k === -d || (k !== d && v[offset + k - 1]! < v[offset + k + 1]!)) px = v[offset + k + 1]!
      else px = v[offset + k - 1]! + 1
      let py = px - k
      while (px < n && py < m && x[px] === y[py]) {
        px++
        py++
      }
      v[offset + k] = px
      if (px >= n && py >= m) {
        found = d
        break
      }
    }
  }
  if (found < 0) return null
  // Walk back from the end through the saved diagonals.
  const mid: DiffPart[] = []
  let px = n
  let py = m
  for (let d = found; d > 0; d--) {
    const vd = trace[d]!
    const k = px - py
    const down = k === -d || (k !== d && vd[offset + k - 1]! < vd[offset + k + 1]!)
    const prevK = down ? k + 1 : k - 1
    const prevX = vd[offset + prevK]!
    const prevY = prevX - prevK
    while (px > prevX + (down ? 0 : 1) && py > prevY + (down ? 1 : 0)) {
      mid.push({ type: 'eq', text: x[--px]! })
      py--
    }
    if (down) mid.push({ type: 'add', text: y[--py]! })
    else mid.push({ type: 'del', text: x[--px]! })
  }
  while (px > 0 && py > 0) {
    mid.push({ type: 'eq', text: x[--px]! })
    py--
  }
  mid.reverse()
  return [
    ...a.slice(0, pre).map((text) => ({ type: 'eq' as const, text })),
    ...mid,
    ...a.slice(a.length - suf).map((text) => ({ type: 'eq' as const, text })),
  ]
}

function merge(parts: DiffPart[]): DiffPart[] {
  const out: DiffPart[] = []
  for (const p of parts) {
    const last = out[out.length - 1]
    if (last && last.type === p.type) last.text += p.text
    else out.push({ ...p })
  }
  return out
}

/** The parts of the comparison of two plain texts, or null when they are too different. */
export function diffTexts(oldText: string, newText: string): DiffPart[] | null {
  if (oldText === newText) return oldText === '' ? [] : [{ type: 'eq', text: oldText }]
  const parts = script(words(oldText), words(newText)) ?? script(lines(oldText), lines(newText))
  return parts ? merge(parts) : null
}

export function diffHtmlNow(oldHtml: string, newHtml: string, imageLabel: string): DiffPart[] | null {
  return diffTexts(diffPlainText(oldHtml, imageLabel), diffPlainText(newHtml, imageLabel))
}

// ---- where the comparison runs ---------------------------------------------------

export const WORKER_FROM_CHARS = 30000
export const WORKER_TIMEOUT_MS = 8000

let worker: Worker | null = null
let nextId = 0
const pending = new Map<number, { resolve: (p: DiffPart[] | null) => void; timer: ReturnType<typeof setTimeout> }>()

/** Ends the worker and answers every pending comparison with null (a timeout, an error, the dialog closing). */
export function stopDiffWorker(): void {
  worker?.terminate()
  worker = null
  for (const p of pending.values()) {
    clearTimeout(p.timer)
    p.resolve(null)
  }
  pending.clear()
}

function startWorker(): Worker | null {
  if (worker) return worker
  if (typeof Worker === 'undefined') return null
  try {
    worker = new Worker(new URL('./diffWorker.ts', import.meta.url), { type: 'module' })
  } catch {
    return null
  }
  worker.onmessage = (e: MessageEvent<{ id: number; parts: DiffPart[] | null }>) => {
    const p = pending.get(e.data.id)
    if (!p) return
    clearTimeout(p.timer)
    pending.delete(e.data.id)
    p.resolve(e.data.parts)
  }
  worker.onerror = () => stopDiffWorker()
  return worker
}

/** Compares on the spot when both texts are short, else in a background worker with a hard time limit. */
export function diffHtml(oldHtml: string, newHtml: string, imageLabel: string): Promise<DiffPart[] | null> {
  if (oldHtml.length + newHtml.length < WORKER_FROM_CHARS) return Promise.resolve(diffHtmlNow(oldHtml, newHtml, imageLabel))
  const w = startWorker()
  if (!w) return Promise.resolve(diffHtmlNow(oldHtml, newHtml, imageLabel))
  const id = ++nextId
  return new Promise((resolve) => {
    const timer = setTimeout(stopDiffWorker, WORKER_TIMEOUT_MS)
    pending.set(id, { resolve, timer })
    w.postMessage({ id, oldHtml, newHtml, imageLabel })
  })
}
