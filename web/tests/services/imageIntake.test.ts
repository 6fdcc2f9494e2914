import { describe, it, expect } from 'vitest'
import { scalePlan } from '@/services/imageIntake'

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
