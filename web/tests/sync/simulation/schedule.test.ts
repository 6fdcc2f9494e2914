// When the engine runs by itself after a failure: a failed run is tried
// again after a wait that doubles up to the poll interval, and once the
// network is seen again (the cloud answers the generation poll, or the page
// says it is back) the waiting change goes out at once.
import { describe, it, expect } from 'vitest'
import { useSimulatedPage } from './page'
import { GEN_POLL_MS } from '@/services/sync/engine'
import { RETRY_FIRST_MS, nextRetryWait } from '@/services/sync/plan'
import { createWorld, fireNextTimer, settle, syncRun, use, write, type SimDevice, type World } from './world'

useSimulatedPage()

const onCloud = (w: World) => w.cloud.spaceOf(w.email).records.size
const waits = (w: World, d: SimDevice) => d.timers.map((t) => t.at - w.now).sort((x, y) => x - y)

/** A device with one task waiting whose run failed offline; answers the timers set by the failure. */
async function failedOffline(schedule: boolean): Promise<{ w: World; a: SimDevice; retry: SimDevice['timers'] }> {
  const w = await createWorld(1)
  w.healed = true
  const a = w.devices[0]!
  use(w, a)
  if (schedule) {
    await a.engine.startSchedule()
    await settle(w, a)
  }
  await write(w, a, 'tasks', null, 'w1')
  a.online = false
  // The local change's own debounced run is left aside: only what the failure sets counts.
  a.timers = a.timers.filter((t) => t.at - w.now !== 3000)
  const before = new Set(a.timers)
  await syncRun(w, a)
  expect(a.engine.state.status.value).toBe('error')
  return { w, a, retry: a.timers.filter((t) => !before.has(t)) }
}

describe('after a failed run', () => {
  it.each([
    [0, RETRY_FIRST_MS],
    [RETRY_FIRST_MS, 2 * RETRY_FIRST_MS],
    [4 * RETRY_FIRST_MS, GEN_POLL_MS],
    [GEN_POLL_MS, GEN_POLL_MS],
  ])('the wait after %i ms is %i ms', (last, next) => {
    expect(nextRetryWait(last, GEN_POLL_MS)).toBe(next)
  })

  it('is tried again after growing waits while the network stays away, and not again once it went through', async () => {
    const { w, a, retry } = await failedOffline(false)
    expect(a.engine.state.networkDown.value).toBe(true)
    expect(retry.map((t) => t.at - w.now)).toEqual([RETRY_FIRST_MS])
    expect(await fireNextTimer(w, a)).toBe(RETRY_FIRST_MS)
    expect(waits(w, a)).toEqual([2 * RETRY_FIRST_MS])
    a.online = true
    await fireNextTimer(w, a)
    expect(onCloud(w)).toBe(1)
    expect(a.engine.state.status.value).toBe('synced')
    expect(a.engine.state.networkDown.value).toBe(false)
    expect(waits(w, a)).toEqual([])
  })

  it.each([
    ['the cloud answers the generation poll again', async (w: World, a: SimDevice) => {
      // Within one poll interval: the poll's next tick.
      const until = w.now + GEN_POLL_MS
      while (onCloud(w) === 0 && a.timers.some((t) => t.at <= until)) await fireNextTimer(w, a)
    }],
    ['the page says the network is back', async (w: World, a: SimDevice) => {
      a.timers = []
      a.onOnline?.()
      await settle(w, a)
    }],
  ])('runs at once when %s', async (_name, back) => {
    const { w, a, retry } = await failedOffline(true)
    // Without the retry, only the network's return can start the run.
    a.timers = a.timers.filter((t) => !retry.includes(t))
    a.online = true
    await back(w, a)
    expect(onCloud(w)).toBe(1)
  })
})
