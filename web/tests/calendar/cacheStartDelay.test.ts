// The occurrence cache's first refresh at the plugin's start waits the delay
// it is given (the start page's rows come first), and a stop meanwhile
// leaves it unrun.
import { describe, it, expect, afterEach, vi } from 'vitest'
import { createCacheRefresher } from '@/plugins-builtin/calendar/engine/occurrenceCache'
import type { EventService } from '@/plugins-builtin/calendar/engine/eventService'

const logger = { info: vi.fn(), warn: vi.fn() }

afterEach(() => vi.useRealTimers())

/** A service whose reads are counted; the refresh fails after its first read, which is all these cases look at. */
function counted() {
  const reads = { n: 0 }
  const service = {
    getRecurringRows: () => {
      reads.n++
      return Promise.reject(new Error('not read in these cases'))
    },
  } as unknown as EventService
  return { reads, service }
}

describe('the occurrence cache at the start', () => {
  it.each([
    ['at once without a delay', 0, 0, 1],
    ['not before its delay', 5000, 4999, 0],
    ['once its delay is over', 5000, 5000, 1],
  ])('refreshes %s', async (_, delay, elapsed, expected) => {
    vi.useFakeTimers()
    const { reads, service } = counted()
    const refresher = createCacheRefresher(() => service, logger)
    refresher.start(delay)
    await vi.advanceTimersByTimeAsync(elapsed)
    expect(reads.n).toBe(expected)
    refresher.stop()
  })

  it('never runs the delayed refresh after a stop', async () => {
    vi.useFakeTimers()
    const { reads, service } = counted()
    const refresher = createCacheRefresher(() => service, logger)
    refresher.start(5000)
    refresher.stop()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(reads.n).toBe(0)
  })
})
