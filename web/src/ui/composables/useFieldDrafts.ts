// Drafts of an item's text fields: edits are saved after a pause, when the
// item changes, and whenever the page may go away (hidden, page hide, before
// unload, the component unmounting), so typed text is never lost.
import { onBeforeUnmount, reactive, watch, type Ref } from 'vue'
import { plainText } from '@/services/text'
import { flushOnPageLeave } from '@/services/pageLeave'

export interface FieldDraftsOptions<T extends { id: string }, F extends keyof T & string> {
  source: Ref<T | null | undefined> | (() => T | null | undefined)
  fields: readonly F[]
  save: (id: string, patch: Partial<Record<F, string>>) => unknown
  normalize?: (field: F) => ((value: string, stored: string) => string) | undefined
  delay?: number
}

export function useFieldDrafts<T extends { id: string }, F extends keyof T & string>(opts: FieldDraftsOptions<T, F>) {
  const delay = opts.delay ?? 500
  const read = () => (typeof opts.source === 'function' ? opts.source() : opts.source.value)
  const draft = reactive({}) as Record<F, string>
  let pendingId: string | null = null
  let pending: Partial<Record<F, string>> = {}
  const stored = new Map<F, string>()
  let timer: ReturnType<typeof setTimeout> | null = null
  const text = (v: unknown) => plainText(v)

  function load(item: T | null | undefined) {
    for (const f of opts.fields) {
      draft[f] = text(item?.[f])
      stored.set(f, draft[f])
    }
  }

  function flush(): void {
    if (timer) clearTimeout(timer)
    timer = null
    const id = pendingId
    const patch = pending
    pendingId = null
    pending = {}
    if (id === null || Object.keys(patch).length === 0) return
    const out: Partial<Record<F, string>> = {}
    for (const f of Object.keys(patch) as F[]) {
      const norm = opts.normalize?.(f)
      const value = patch[f]!
      out[f] = norm ? norm(value, stored.get(f) ?? '') : value
      stored.set(f, out[f])
    }
    try {
      void Promise.resolve(opts.save(id, out)).catch((err: unknown) => console.error('[drafts] save failed:', err))
    } catch (err) {
      console.error('[drafts] save failed:', err)
    }
  }

  function edit(field: F, value: string) {
    const item = read()
    if (!item) return
    if (pendingId !== null && pendingId !== item.id) flush()
    draft[field] = value
    pendingId = item.id
    pending[field] = value
    if (timer) clearTimeout(timer)
    timer = setTimeout(flush, delay)
  }

  load(read())
  watch(
    () => read()?.id,
    () => {
      flush()
      load(read())
    },
  )
  // The same item changed from outside: fields without a pending edit follow it.
  watch(
    () => opts.fields.map((f) => text(read()?.[f])),
    (values) => {
      opts.fields.forEach((f, i) => {
        if (pendingId !== null && Object.hasOwn(pending, f)) return
        draft[f] = values[i]!
        stored.set(f, values[i]!)
      })
    },
  )

  const stopFlushing = flushOnPageLeave(flush)
  onBeforeUnmount(() => {
    flush()
    stopFlushing()
  })

  return { draft, edit, flush }
}
