// The shared checklist's add field under fast typing: each Enter takes the
// field's text as it is at that key and clears it at once, the saves run one
// after another in order, text left when the owner changes goes to the old
// owner, a failed save gives its text back, and a paste of lines adds one
// item a line.
import { describe, it, expect, beforeAll, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import UiChecklist, { type ChecklistEntry } from '@/ui/UiChecklist.vue'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'

beforeAll(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
})
afterEach(() => {
  document.body.innerHTML = ''
})

/** A list whose adds wait until released, recording what each got and when it started. */
function slowList(owner = 'task-1') {
  const calls: { owner: string; text: string; release: (ok: boolean) => void }[] = []
  const items: ChecklistEntry[] = []
  const add = (o: string, text: string) =>
    new Promise<void>((resolve, reject) => {
      calls.push({ owner: o, text, release: (ok) => (ok ? (items.push({ id: `i${items.length}`, text, done: false }), resolve()) : reject(new Error('disk full'))) })
    })
  const noop = () => undefined
  const w = mount(UiChecklist, { props: { items, owner, add, toggle: noop, rename: noop, move: noop, remove: noop }, attachTo: document.body })
  const field = () => w.get<HTMLInputElement>('[data-testid="checklist-add"]')
  /** Types text key by key, as a user does, without waiting for anything. */
  const type = (text: string) => {
    for (const ch of text) {
      if (ch === '\n') field().element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
      else {
        field().element.value += ch
        field().element.dispatchEvent(new Event('input'))
      }
    }
  }
  return { w, calls, field, type }
}

describe('the checklist add field', () => {
  it('keeps each line of fast typing apart and saves them in order, one at a time', async () => {
    const { w, calls, field, type } = slowList()
    type('Số 1\nSố 2\nSố 3\nSố')
    await flushPromises()
    expect(calls.map((c) => c.text)).toEqual(['Số 1'])
    expect(field().element.value).toBe('Số')
    calls[0]!.release(true)
    await flushPromises()
    expect(calls.map((c) => c.text)).toEqual(['Số 1', 'Số 2'])
    calls[1]!.release(true)
    await flushPromises()
    calls[2]!.release(true)
    await flushPromises()
    expect(calls.map((c) => c.text)).toEqual(['Số 1', 'Số 2', 'Số 3'])
    expect(field().element.value).toBe('Số')
    w.unmount()
  })

  it.each([
    ['blank lines add nothing', '\n   \nA\n', ['A'], ''],
    ['a paste of lines adds one item a line', { paste: 'Mua gạo\r\nMua muối\n\nMua đường' }, ['Mua gạo', 'Mua muối', 'Mua đường'], ''],
  ])('%s', async (_what, input, want, left) => {
    const { w, calls, field, type } = slowList()
    if (typeof input === 'string') type(input)
    else {
      const e = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent
      Object.defineProperty(e, 'clipboardData', { value: { getData: () => input.paste } })
      field().element.dispatchEvent(e)
    }
    for (let i = 0; i < want.length; i++) {
      await flushPromises()
      calls[i]?.release(true)
    }
    await flushPromises()
    expect(calls.map((c) => c.text)).toEqual(want)
    expect(field().element.value).toBe(left)
    w.unmount()
  })

  it('adds text left in the field to the owner it was typed for', async () => {
    const { w, calls, type } = slowList('task-1')
    type('Gọi điện')
    await w.setProps({ owner: 'task-2' })
    await flushPromises()
    expect(calls.map((c) => [c.owner, c.text])).toEqual([['task-1', 'Gọi điện']])
    calls[0]!.release(true)
    type('Viết thư')
    w.unmount()
    await flushPromises()
    expect(calls.map((c) => [c.owner, c.text])).toEqual([['task-1', 'Gọi điện'], ['task-2', 'Viết thư']])
  })

  it('gives the text of a failed save back to an empty field, and goes on with the next', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { w, calls, field, type } = slowList()
    type('Một\nHai\n')
    await flushPromises()
    calls[0]!.release(false)
    await flushPromises()
    expect(field().element.value).toBe('Một')
    calls[1]!.release(true)
    await flushPromises()
    expect(calls.map((c) => c.text)).toEqual(['Một', 'Hai'])
    expect(logged).toHaveBeenCalledOnce()
    logged.mockRestore()
    w.unmount()
  })
})
