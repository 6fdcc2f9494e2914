import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { afterFirstFrame, FRAME_WAIT_MS, LOAD_WAIT_MS } from '@/app/idle'

describe('waiting for the first frame after the load', () => {
  let readyState: DocumentReadyState
  let frames: FrameRequestCallback[]
  const realFrame = Object.getOwnPropertyDescriptor(window, 'requestAnimationFrame')

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    frames = []
    window.requestAnimationFrame = (cb) => frames.push(cb)
    Object.defineProperty(document, 'readyState', { configurable: true, get: () => readyState })
  })
  afterEach(() => {
    vi.useRealTimers()
    if (realFrame) Object.defineProperty(window, 'requestAnimationFrame', realFrame)
    delete (document as { readyState?: unknown }).readyState
  })

  const paint = () => frames.splice(0).forEach((cb) => cb(performance.now()))
  const load = () => {
    readyState = 'complete'
    window.dispatchEvent(new Event('load'))
  }

  // Each step: what happens, then whether the wait is over.
  type Step = [string, () => unknown, boolean]
  const cases: { name: string; state: DocumentReadyState; steps: Step[] }[] = [
    {
      name: 'a loaded page goes on in the task after its next frame',
      state: 'complete',
      steps: [
        ['nothing yet', () => vi.advanceTimersByTimeAsync(0), false],
        ['the frame', () => (paint(), vi.advanceTimersByTimeAsync(0)), true],
      ],
    },
    {
      name: 'a page still loading waits for the load, then the frame',
      state: 'interactive',
      steps: [
        ['a frame before the load', () => (paint(), vi.advanceTimersByTimeAsync(FRAME_WAIT_MS)), false],
        ['the load', () => (load(), vi.advanceTimersByTimeAsync(0)), false],
        ['the frame', () => (paint(), vi.advanceTimersByTimeAsync(0)), true],
      ],
    },
    {
      name: 'a hidden window, which paints no frames, goes on a moment after the load',
      state: 'complete',
      steps: [
        ['just short of the frame wait', () => vi.advanceTimersByTimeAsync(FRAME_WAIT_MS - 1), false],
        ['the frame wait', () => vi.advanceTimersByTimeAsync(1), true],
      ],
    },
    {
      name: 'a load that never ends holds the start no longer than the load wait',
      state: 'loading',
      steps: [
        ['just short of the load wait', () => vi.advanceTimersByTimeAsync(LOAD_WAIT_MS - 1), false],
        ['the load wait', () => vi.advanceTimersByTimeAsync(1), true],
      ],
    },
  ]
  it.each(cases)('$name', async (c) => {
    readyState = c.state
    let over = false
    void afterFirstFrame().then(() => (over = true))
    for (const [what, step, want] of c.steps) {
      await step()
      expect({ what, over }).toEqual({ what, over: want })
    }
  })
})
