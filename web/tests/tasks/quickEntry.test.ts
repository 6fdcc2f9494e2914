// The quick-entry field's queue (tasks, kanban and calendar quick add): lines
// typed back to back while an earlier one is still saving.
import { describe, it, expect } from 'vitest'
import { ref } from 'vue'
import { useEntryQueue } from '@/ui/composables/useEntryQueue'

interface HeldSave {
  line: string
  finish: (ok: boolean) => void
  fail: (e: Error) => void
}
/** A save the test finishes by hand, one call at a time. */
function heldSaves() {
  const calls: HeldSave[] = []
  const save = (_item: string, line: string) =>
    new Promise<boolean>((resolve, reject) => calls.push({ line, finish: resolve, fail: reject }))
  return { calls, save }
}
const settle = () => new Promise((r) => setTimeout(r, 0))

describe('quick-entry queue', () => {
  it('keeps what is typed while a line saves, and saves the lines in order, one at a time', async () => {
    const text = ref('')
    const { calls, save } = heldSaves()
    const q = useEntryQueue({ text, prepare: (l) => l, save })
    text.value = 'Bulk 01'
    q.submit()
    // Typing goes on before the first save has answered, and the next Enter comes too.
    text.value = 'Bu'
    text.value = 'Bulk 02'
    q.submit()
    text.value = 'Bulk 0'
    expect(calls.map((c) => c.line)).toEqual(['Bulk 01'])
    expect(q.pending.value).toBe(2)
    calls[0]!.finish(true)
    await settle()
    expect(text.value).toBe('Bulk 0')
    expect(calls.map((c) => c.line)).toEqual(['Bulk 01', 'Bulk 02'])
    text.value = 'Bulk 03'
    q.submit()
    calls[1]!.finish(true)
    await settle()
    calls[2]!.finish(true)
    await settle()
    expect(calls.map((c) => c.line)).toEqual(['Bulk 01', 'Bulk 02', 'Bulk 03'])
    expect([text.value, q.pending.value]).toEqual(['', 0])
  })

  it.each([
    ['a save that throws', (c: HeldSave) => c.fail(new Error('disk full'))],
    ['a save that answers false', (c: HeldSave) => c.finish(false)],
  ])('%s puts its line back in front of what was typed since', async (_name, end) => {
    const text = ref('')
    const errors: unknown[] = []
    const { calls, save } = heldSaves()
    const q = useEntryQueue({ text, prepare: (l) => l, save, onError: (e) => errors.push(e) })
    text.value = 'call the bank'
    q.submit()
    text.value = 'next'
    end(calls[0]!)
    await settle()
    expect(text.value).toBe('call the bank next')
    expect(errors.length).toBeLessThanOrEqual(1)
  })

  it('sends nothing for a blank line or one that stands for nothing, and leaves the field as it is', () => {
    const text = ref('   ')
    const { calls, save } = heldSaves()
    const q = useEntryQueue({ text, prepare: (l) => (l === 'no date' ? null : l), save })
    expect(q.submit()).toBe(false)
    text.value = 'no date'
    expect(q.submit()).toBe(false)
    expect([text.value, calls.length]).toEqual(['no date', 0])
  })

  it('a line sent just as the last save ends is saved once, after it', async () => {
    const text = ref('')
    const saved: string[] = []
    let release: () => void = () => {}
    const q = useEntryQueue({
      text,
      prepare: (l) => l,
      save: async (l) => {
        saved.push(l)
      },
      // The field is focused again after each save; a line sent meanwhile must not run twice.
      afterSave: () =>
        new Promise<void>((r) => {
          release = r
        }),
    })
    text.value = 'one'
    q.submit()
    await settle()
    text.value = 'two'
    q.submit()
    release()
    await settle()
    release()
    await settle()
    expect(saved).toEqual(['one', 'two'])
  })
})
