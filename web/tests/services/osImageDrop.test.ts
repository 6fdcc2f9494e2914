import { describe, it, expect, vi, beforeAll } from 'vitest'
import { ref } from 'vue'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { createOsImageDrop, dropPoint, extensionOf, sniffDroppedImageType, type OsDropDeps, type OsDropOwner } from '@/services/osImageDrop'

const bytes = (...parts: (string | number[])[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)))

describe('the type a dropped file begins with', () => {
  it.each([
    [bytes([137], 'PNG', [13, 10, 26, 10]), 'image/png'],
    [bytes([137], 'PNG', [13, 10]), null],
    [bytes([0xff, 0xd8, 0xff]), 'image/jpeg'],
    [bytes('GIF87a'), 'image/gif'],
    [bytes('GIF89a'), 'image/gif'],
    [bytes('GIF88a'), null],
    [bytes('RIFF', [0, 0, 0, 0], 'WEBP'), 'image/webp'],
    [bytes('RIFF', [0, 0, 0, 0], 'WAVE'), null],
    [bytes('BM', new Array(12).fill(0)), 'image/bmp'],
    [bytes('BM', [0, 0]), null],
    [bytes([0, 0, 0, 28], 'ftyp', 'avif'), 'image/avif'],
    [bytes([0, 0, 0, 28], 'ftyp', 'avis'), 'image/avif'],
    [bytes([0, 0, 0, 28], 'ftyp', 'heic'), null],
    [bytes('<svg xmlns="http://www.w3.org/2000/svg"/>'), null],
    [bytes(), null],
  ])('%#', (b, want) => expect(sniffDroppedImageType(b)).toBe(want))
})

describe('the extension of a dropped path', () => {
  it.each([
    ['/home/u/a.PNG', 'png'],
    ['/home/u/photo.final.jpeg', 'jpeg'],
    ['/home/u/.png', ''],
    ['/home/u.v2/readme', ''],
    ['C:\\Users\\u\\scan.JFIF', 'jfif'],
    ['/home/u/trailing.', ''],
  ])('%s', (path, ext) => expect(extensionOf(path)).toBe(ext))
})

describe('the drop point', () => {
  it.each([
    [{ x: 200, y: 100 }, 2, { x: 100, y: 50 }],
    [{ x: 10, y: 20 }, 1, { x: 10, y: 20 }],
    [{ x: 10, y: 20 }, 0, { x: 10, y: 20 }],
    [{ x: Number.NaN, y: 1 }, 1, null],
    [{ x: 1 }, 1, null],
    [null, 1, null],
    [undefined, 1, null],
  ])('%j at ratio %d', (raw, ratio, want) => expect(dropPoint(raw, ratio)).toEqual(want))
})

beforeAll(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
})

const PNG = bytes([137], 'PNG', [13, 10, 26, 10, 0, 0])

function setup(files: Record<string, Uint8Array | Error>) {
  let handler: ((p: unknown) => void) | null = null
  const offs: number[] = []
  const deps: OsDropDeps = {
    read: vi.fn(async (path: string) => {
      const f = files[path]
      if (!f || f instanceof Error) throw f ?? new Error('denied')
      return f.slice().buffer
    }),
    listen: vi.fn(async (h) => {
      handler = h
      const n = offs.length
      offs.push(0)
      return () => (offs[n] = 1)
    }),
    notify: vi.fn(),
    ratio: () => 1,
  }
  const drop = createOsImageDrop(deps)
  const owner = (pluginId: string, enabled = true) => {
    const got: { names: string[]; types: string[]; at: unknown }[] = []
    const o: OsDropOwner = {
      pluginId,
      enabled: () => enabled,
      onFiles: (fs, at) => void got.push({ names: fs.map((f) => f.name), types: fs.map((f) => f.type), at }),
      active: ref(false),
    }
    return { o, got }
  }
  return { drop, deps, owner, offs, fire: (p: unknown) => handler?.(p) }
}

const settle = () => new Promise((r) => setTimeout(r, 0))

describe('desktop drops', () => {
  it('hands the two images to the topmost owner and warns about the skipped file', async () => {
    const { drop, deps, owner } = setup({ '/d/a.png': PNG, '/d/b.jpg': bytes([0xff, 0xd8, 0xff, 0]) })
    const below = owner('com.zelk.notes')
    const top = owner('com.zelk.journal')
    drop.push(below.o)
    drop.push(top.o)
    await drop.onDrop({ paths: ['/d/a.png', '/d/notes.txt', '/d/b.jpg'], position: { x: 5, y: 6 } })
    expect(top.got).toEqual([{ names: ['a.png', 'b.jpg'], types: ['image/png', 'image/jpeg'], at: { x: 5, y: 6 } }])
    expect(below.got).toEqual([])
    expect(deps.notify).toHaveBeenCalledOnce()
    expect(deps.notify).toHaveBeenCalledWith(expect.objectContaining({ type: 'warning', title: 'Only images can be dropped here — skipped 1 file', pluginId: 'com.zelk.journal' }))
  })

  it('counts refused reads and bytes that are not the image they claim, and hands over the rest', async () => {
    const { drop, deps, owner } = setup({ '/d/ok.gif': bytes('GIF89a', [0]), '/d/fake.png': bytes('hello world!'), '/d/gone.webp': new Error('denied') })
    const o = owner('com.zelk.notes')
    drop.push(o.o)
    await drop.onDrop({ paths: ['/d/ok.gif', '/d/fake.png', '/d/gone.webp'] })
    expect(o.got).toEqual([{ names: ['ok.gif'], types: ['image/gif'], at: null }])
    expect(deps.notify).toHaveBeenCalledWith(
      expect.objectContaining({ title: 'Could not read 2 images', message: 'PNG, JPEG, WebP, GIF, BMP and AVIF images (no SVG), up to 25 MB each.' }),
    )
  })

  it('gives nothing to an owner that is not taking drops, and nothing when no image could be read', async () => {
    const { drop, deps, owner } = setup({ '/d/a.png': PNG })
    const off = owner('com.zelk.notes', false)
    drop.push(off.o)
    await drop.onDrop({ paths: ['/d/a.png'] })
    expect(off.got).toEqual([])
    expect(deps.read).not.toHaveBeenCalled()
    const on = owner('com.zelk.notes')
    drop.push(on.o)
    await drop.onDrop({ paths: ['/d/missing.png'] })
    expect(on.got).toEqual([])
  })

  it('ignores a drop that arrives while one is being read', async () => {
    let release!: () => void
    const { drop, deps, owner } = setup({})
    deps.read = vi.fn(() => new Promise<ArrayBuffer>((r) => (release = () => r(PNG.slice().buffer))))
    const o = owner('com.zelk.notes')
    drop.push(o.o)
    const first = drop.onDrop({ paths: ['/d/1.png'] })
    await drop.onDrop({ paths: ['/d/2.png'] })
    release()
    await first
    expect(o.got.map((g) => g.names)).toEqual([['1.png']])
  })

  it('gives the drops back to the owner below when the top one leaves', async () => {
    const { drop, owner } = setup({ '/d/a.png': PNG })
    const a = owner('com.zelk.notes')
    const b = owner('com.zelk.journal')
    drop.push(a.o)
    drop.push(b.o)
    drop.push(a.o)
    await drop.onDrop({ paths: ['/d/a.png'] })
    drop.remove(a.o)
    await drop.onDrop({ paths: ['/d/a.png'] })
    expect([a.got.length, b.got.length]).toEqual([1, 1])
    expect(drop.owners()).toEqual([b.o])
  })

  it('listens once while owners exist and stops with the last one, also when the listener arrives late', async () => {
    const { drop, deps, owner, offs, fire } = setup({ '/d/a.png': PNG })
    const a = owner('com.zelk.notes')
    const b = owner('com.zelk.journal')
    drop.push(a.o)
    drop.push(b.o)
    await settle()
    expect(deps.listen).toHaveBeenCalledOnce()
    fire({ paths: ['/d/a.png'] })
    await settle()
    expect(b.got).toHaveLength(1)
    drop.remove(a.o)
    drop.remove(b.o)
    expect(offs).toEqual([1])
    // The last owner leaves before the listener is set up: it is removed on arrival.
    drop.push(a.o)
    drop.remove(a.o)
    await settle()
    expect(offs).toEqual([1, 1])
    expect(drop.listening()).toBe(false)
  })
})
