import { describe, it, expect } from 'vitest'
import { dataUrlToBlob, scalePlan } from '@/services/imageIntake'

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
