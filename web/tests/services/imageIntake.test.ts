import { describe, it, expect } from 'vitest'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { dataUrlToBlob, ImageIntakeError, imageFileToDataUrl, readImageHeader, scalePlan, type ImageIntakeCode } from '@/services/imageIntake'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'

installCatalogue('en', en)
currentLanguage.value = 'en'

describe('downscaling arithmetic', () => {
  it.each([
    [800, 600, 1920, false, { width: 800, height: 600, unscaled: true }],
    [4000, 1000, 1920, false, { width: 1920, height: 480, unscaled: false }],
    [1000, 4000, 1920, false, { width: 480, height: 1920, unscaled: false }],
    [1921, 1081, 1920, false, { width: 1920, height: 1080, unscaled: false }],
    [1920, 1920, 1920, false, { width: 1920, height: 1920, unscaled: true }],
    [3, 2000, 1920, false, { width: 3, height: 1920, unscaled: false }],
  ])('%i × %i within %i', (w, h, max, square, want) => expect(scalePlan(w, h, max, square)).toMatchObject(want))

  it.each([
    [400, 300, 256, { sx: 50, sy: 0, sw: 300, sh: 300, width: 256, height: 256 }],
    [100, 200, 256, { sx: 0, sy: 50, sw: 100, sh: 100, width: 100, height: 100 }],
  ])('a centred square of %i × %i at most %i', (w, h, max, want) => expect(scalePlan(w, h, max, true)).toMatchObject(want))
})

describe('data URLs decoded without a fetch', () => {
  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', 'image/png', [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]],
    ['data:image/svg+xml;charset=utf-8,%3Csvg%2F%3E', 'image/svg+xml', [...'<svg/>'].map((c) => c.charCodeAt(0))],
    ['data:,a%20b', 'text/plain', [97, 32, 98]],
  ])('%s', async (src, type, bytes) => {
    const blob = dataUrlToBlob(src)
    expect(blob.type).toBe(type)
    const buf = await new Promise<ArrayBuffer>((resolve) => {
      const r = new FileReader()
      r.onload = () => resolve(r.result as ArrayBuffer)
      r.readAsArrayBuffer(blob)
    })
    expect([...new Uint8Array(buf)]).toEqual(bytes)
  })

  it('refuses what is not a data URL', () => expect(() => dataUrlToBlob('https://x/a.png')).toThrow('Not a data URL'))
})

describe('picture headers, read before anything is decoded', () => {
  const bytes = (...parts: (number[] | string)[]) => new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)))
  const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255]
  const le16 = (n: number) => [n & 255, (n >>> 8) & 255]
  const le24 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255]
  const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255]
  const png = (w: number, h: number) => bytes([137], 'PNG\r\n\x1a\n', [0, 0, 0, 13], 'IHDR', be32(w), be32(h), [8, 6, 0, 0, 0])
  const vp8l = (w: number, h: number) => {
    const bits = ((w - 1) & 0x3fff) | (((h - 1) & 0x3fff) << 14)
    return bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8L', [0, 0, 0, 0], [0x2f], le32(bits), [0, 0, 0, 0, 0])
  }
  it.each<[string, Uint8Array, { type: string; width: number; height: number } | null]>([
    ['PNG', png(20000, 20000), { type: 'image/png', width: 20000, height: 20000 }],
    ['JPEG, size in the frame after an APP0 segment', bytes([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 17, 8], [0x0b, 0xb8], [0x0f, 0xa0], [3, 0, 0, 0]), { type: 'image/jpeg', width: 4000, height: 3000 }],
    ['GIF', bytes('GIF89a', le16(640), le16(480)), { type: 'image/gif', width: 640, height: 480 }],
    ['WebP (lossy)', bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8 ', [0, 0, 0, 0], [0, 0, 0, 0x9d, 0x01, 0x2a], le16(1024), le16(768), [0]), { type: 'image/webp', width: 1024, height: 768 }],
    ['WebP (lossless)', vp8l(300, 200), { type: 'image/webp', width: 300, height: 200 }],
    ['WebP (extended)', bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8X', [10, 0, 0, 0], [0x10, 0, 0, 0], le24(7999), le24(5999)), { type: 'image/webp', width: 8000, height: 6000 }],
    ['BMP, stored bottom-up', bytes('BM', new Array(16).fill(0), le32(50), le32(-40)), { type: 'image/bmp', width: 50, height: 40 }],
    ['AVIF', bytes([0, 0, 0, 24], 'ftypavif', [0, 0, 0, 0], [0, 0, 0, 20], 'ispe', [0, 0, 0, 0], be32(1200), be32(900)), { type: 'image/avif', width: 1200, height: 900 }],
    ['a text file', bytes('hello, I am not a picture\n'), null],
    ['half a PNG signature', bytes([137], 'PNG'), null],
  ])('%s', (_name, b, want) => expect(readImageHeader(b)).toEqual(want))
})

describe('pictures refused with a reason', () => {
  const file = (parts: BlobPart[], name: string, type: string) => new File(parts, name, { type })
  const pngHeader = (w: number, h: number) => {
    const b = new Uint8Array(33)
    b.set([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82])
    new DataView(b.buffer).setUint32(16, w)
    new DataView(b.buffer).setUint32(20, h)
    return b
  }
  it.each<[string, File, ImageIntakeCode, string]>([
    ['a text file named .png', file(['just some notes\n'], 'notes.png', 'image/png'), 'notDecodable', '“notes.png” is not a picture that can be read'],
    ['20,000 × 20,000 pixels, told by the header alone', file([pngHeader(20000, 20000), new Uint8Array(1000)], 'huge.png', 'image/png'), 'tooManyPixels', '“huge.png” is too large to take in (20000 × 20000 pixels; at most 50 megapixels)'],
    ['a file that is no picture', file(['x'], 'a.txt', 'text/plain'), 'notImage', 'This file is not a picture.'],
    ['an SVG that holds no drawing', file(['plain text'], 'x.svg', 'image/svg+xml'), 'notDecodable', '“x.svg” is not a picture that can be read'],
  ])('%s', async (_name, f, code, text) => {
    const err = await imageFileToDataUrl(f).then(
      () => null,
      (e: unknown) => e,
    )
    expect(err).toBeInstanceOf(ImageIntakeError)
    expect((err as ImageIntakeError).code).toBe(code)
    expect((err as ImageIntakeError).message).toContain(text)
  })

  it('keeps a small picture that needs no scaling as it is, under the type its bytes show', async () => {
    const shot = readFileSync(join(import.meta.dirname, '../notes/fixtures/markdown-folder/img/shot.png'))
    const url = await imageFileToDataUrl(file([new Uint8Array(shot)], 'shot.png', 'image/png'))
    expect(url).toBe(`data:image/png;base64,${shot.toString('base64')}`)
  })
})
