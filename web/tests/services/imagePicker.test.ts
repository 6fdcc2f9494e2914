import { describe, it, expect, vi, beforeEach } from 'vitest'
import { ref } from 'vue'
import type { DropPoint, OsDropOwner } from '@/services/osImageDrop'

// The desktop side is the shared drop stack's own (tested beside it); here only
// what the picker hands it and does with what comes back.
const osOwners: { pluginId: string; enabled: () => boolean; onFiles: OsDropOwner['onFiles'] }[] = []
const osActive = ref(false)
vi.mock('@/services/osImageDrop', async (actual) => ({
  ...(await actual<typeof import('@/services/osImageDrop')>()),
  useOsImageDrop: (o: (typeof osOwners)[number]) => {
    osOwners.push(o)
    return { active: osActive, owner: { ...o, active: osActive } }
  },
}))
const { useImagePicker } = await import('@/services/imagePicker')

const png = (name = 'a.png') => new File([new Uint8Array([1])], name, { type: 'image/png' })
const text = () => new File(['x'], 'notes.txt', { type: 'text/plain' })

function picker(opts: { multiple?: boolean; on?: boolean; target?: () => Element | null } = {}) {
  const got: { names: string[]; at: DropPoint | null }[] = []
  let on = opts.on ?? true
  const p = useImagePicker({
    multiple: opts.multiple,
    enabled: () => on,
    osDrop: { pluginId: 'com.zelk.test', target: opts.target },
    onFiles: (files, at) => void got.push({ names: files.map((f) => f.name), at }),
  })
  return { p, got, setOn: (v: boolean) => (on = v) }
}

/** A drag or clipboard event as the handlers read it. */
function ev(kind: 'files' | 'text', files: File[] = [], extra: Record<string, unknown> = {}) {
  let prevented = false
  const dataTransfer = { types: kind === 'files' ? ['Files'] : ['text/plain'], files, dropEffect: '' }
  return {
    dataTransfer,
    clipboardData: { files },
    clientX: 7,
    clientY: 9,
    preventDefault: () => (prevented = true),
    prevented: () => prevented,
    ...extra,
  } as unknown as DragEvent & ClipboardEvent & { prevented: () => boolean }
}

beforeEach(() => {
  osOwners.length = 0
  osActive.value = false
})

describe('the files a picker hands over', () => {
  it.each([
    ['one image of several when single', false, [png('a.png'), text(), png('b.png')], [['a.png']]],
    ['every image when multiple', true, [png('a.png'), text(), png('b.png')], [['a.png', 'b.png']]],
    ['nothing when none is an image', true, [text()], []],
  ])('%s', (_name, multiple, files, want) => {
    const { p, got } = picker({ multiple })
    const input = document.createElement('input')
    input.type = 'file'
    Object.defineProperty(input, 'files', { value: files })
    p.onInputChange({ target: input } as unknown as Event)
    expect(got.map((g) => g.names)).toEqual(want)
    expect(input.value).toBe('')
  })

  it('opens the registered file input', () => {
    const { p } = picker()
    const input = document.createElement('input')
    const click = vi.spyOn(input, 'click')
    p.open()
    p.setInput(input)
    p.open()
    expect(click).toHaveBeenCalledOnce()
  })
})

describe('paste and drops inside the page', () => {
  it.each([
    // handler, event kind, enabled, prevented, handed over
    ['paste of an image', 'paste', 'files', true, true, true],
    ['paste of an image while disabled', 'paste', 'files', false, true, false],
    ['paste of text', 'paste', 'text', true, false, false],
    ['drop of an image', 'drop', 'files', true, true, true],
    ['drop of an image while disabled', 'drop', 'files', false, true, false],
    ['drop of text', 'drop', 'text', true, false, false],
  ] as const)('%s', (_name, handler, kind, on, prevented, handed) => {
    const { p, got } = picker({ on })
    const e = ev(kind, kind === 'files' ? [png()] : [])
    if (handler === 'paste') p.onPaste(e)
    else p.onDrop(e)
    expect(e.prevented()).toBe(prevented)
    expect(got.length > 0).toBe(handed)
    if (handed && handler === 'drop') expect(got[0]?.at).toEqual({ x: 7, y: 9 })
  })

  it('paste without an image file is left to the page even when the clipboard holds files', () => {
    const { p, got } = picker()
    const e = ev('files', [text()])
    p.onPaste(e)
    expect([e.prevented(), got.length]).toEqual([false, 0])
  })

  it('shows a drag only for files, with the effect following enabled, and clears it on leave and drop', () => {
    const { p, setOn } = picker()
    const textDrag = ev('text')
    p.onDragOver(textDrag)
    expect([textDrag.prevented(), p.htmlDrag.value]).toEqual([false, false])

    const over = ev('files')
    p.onDragOver(over)
    expect([over.prevented(), over.dataTransfer?.dropEffect, p.dragActive.value]).toEqual([true, 'copy', true])

    const box = document.createElement('div')
    const child = box.appendChild(document.createElement('span'))
    p.onDragLeave(ev('files', [], { currentTarget: box, relatedTarget: child }))
    expect(p.htmlDrag.value).toBe(true)
    p.onDragLeave(ev('files', [], { currentTarget: box, relatedTarget: document.body }))
    expect(p.htmlDrag.value).toBe(false)

    p.onDragOver(ev('files'))
    p.onDrop(ev('text'))
    expect(p.htmlDrag.value).toBe(false)

    setOn(false)
    const refused = ev('files')
    p.onDragOver(refused)
    expect([refused.prevented(), refused.dataTransfer?.dropEffect, p.htmlDrag.value]).toEqual([true, 'none', false])
  })

  it('counts a desktop drag as a drag only while enabled', () => {
    const { p, setOn } = picker()
    osActive.value = true
    expect(p.dragActive.value).toBe(true)
    setOn(false)
    osActive.value = false
    osActive.value = true
    expect(p.dragActive.value).toBe(false)
  })
})

describe('desktop drops', () => {
  function box(): Element {
    const el = document.createElement('div')
    el.getBoundingClientRect = () => ({ left: 10, top: 10, right: 50, bottom: 50, width: 40, height: 40, x: 10, y: 10, toJSON: () => ({}) })
    return el
  }

  it.each([
    ['inside the target', box, { x: 20, y: 20 }, true],
    ['outside the target', box, { x: 60, y: 20 }, false],
    ['on a target that yields no element', () => null, { x: 20, y: 20 }, false],
    ['without a drop point', box, null, true],
    ['without a target', undefined, { x: 500, y: 500 }, true],
  ])('a drop %s', async (_name, target, at, handed) => {
    const { got } = picker({ target })
    expect(osOwners.map((o) => o.pluginId)).toEqual(['com.zelk.test'])
    await osOwners[0]?.onFiles([png()], at)
    expect(got).toEqual(handed ? [{ names: ['a.png'], at }] : [])
  })

  it('shares its enabled test with the desktop owner, and asks for no desktop drops without osDrop', () => {
    const { setOn } = picker()
    setOn(false)
    expect(osOwners[0]?.enabled()).toBe(false)
    useImagePicker({ onFiles: () => {} })
    expect(osOwners).toHaveLength(1)
  })
})
