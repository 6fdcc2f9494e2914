// A one-line entry field that adds an item per Enter without losing a key:
// the line sent leaves the field at once (so what is typed next starts a new
// line, however fast), and the lines wait in order for their saves, one at a
// time. A line whose save fails comes back into the field, in front of what
// was typed since, so that nothing the user typed is dropped.
import { ref, type Ref } from 'vue'

export interface EntryQueueOptions<T> {
  /** The field's text. */
  text: Ref<string>
  /** What a line stands for, taken when it is sent (null: nothing to add; the line stays). */
  prepare: (line: string) => T | null
  /** Saves one prepared line; false (or a thrown error) counts as a failure. */
  save: (item: T, line: string) => Promise<unknown>
  /** Told of each failure that threw. */
  onError?: (err: unknown) => void
  /** Runs after each save, e.g. to focus the field again. */
  afterSave?: () => unknown
}

export function useEntryQueue<T>(opts: EntryQueueOptions<T>) {
  const waiting: { item: T; line: string }[] = []
  /** Lines sent and not yet saved (the one being saved included). */
  const pending = ref(0)
  let running = false

  async function drain() {
    running = true
    while (waiting.length > 0) {
      const next = waiting[0]!
      let ok = false
      try {
        ok = (await opts.save(next.item, next.line)) !== false
      } catch (err) {
        opts.onError?.(err)
      }
      waiting.shift()
      pending.value = waiting.length
      // A line that was not saved comes back at once, in front of what was typed since.
      if (!ok) opts.text.value = [next.line, opts.text.value].filter((s) => s.trim()).join(' ')
      try {
        await opts.afterSave?.()
      } catch {
        /* focusing again is a courtesy; the queue goes on */
      }
    }
    running = false
  }

  /** Queues a prepared line (one not taken from the field: a pasted line, text left behind). */
  function push(item: T, line: string): void {
    waiting.push({ item, line })
    pending.value = waiting.length
    // The first line starts the saves; lines sent meanwhile join the run.
    if (!running) void drain()
  }

  /** Sends the field's line; answers false when there was nothing to send. */
  function submit(): boolean {
    const line = opts.text.value.trim()
    if (!line) return false
    const item = opts.prepare(line)
    if (item === null) return false
    opts.text.value = ''
    push(item, line)
    return true
  }

  return { submit, push, pending }
}
