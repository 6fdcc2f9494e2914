// The seeded simulation of sync: for each seed, three devices make random
// edits, deletes and runs under random faults (offline spells, failed and
// lost requests, sign-outs, an ended session, quota refusals, kills mid-run,
// another device's run in the middle of a request), then every fault heals
// and the devices sync until nothing moves. After every seed: the devices
// agree, the last write of each item is what they hold or is kept as a
// conflict, and no queue keeps a record.
//
// ZELK_SYNC_SEED=123 replays one seed and prints its steps;
// ZELK_SYNC_SEEDS=100000 (npm run test:sync-long) runs that many seeds.
import { describe, it, expect, beforeAll, afterAll, vi } from 'vitest'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { setBackend } from '@/native'
import { createPinia, setActivePinia } from 'pinia'
import { appendFileSync } from 'node:fs'
import { runSeed } from './world'

const one = process.env.ZELK_SYNC_SEED
const count = Number(process.env.ZELK_SYNC_SEEDS ?? '150')
const first = Number(process.env.ZELK_SYNC_FIRST_SEED ?? '1')
/** A file to which each failing seed's verdict is appended, one JSON line each. */
const report = process.env.ZELK_SYNC_REPORT

beforeAll(() => {
  setActivePinia(createPinia())
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'info').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterAll(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  setBackend(null)
})

describe('the seeded sync simulation', () => {
  it(
    one ? `replays seed ${one}` : `keeps every edit over ${count} seeds`,
    async () => {
      const seeds = one ? [Number(one)] : Array.from({ length: count }, (_, i) => first + i)
      const failed: string[] = []
      const tally = { divergent: 0, lost: 0, stuck: 0 }
      for (const seed of seeds) {
        const { w, v } = await runSeed(seed)
        if (v.divergent.length) tally.divergent++
        if (v.lost.length) tally.lost++
        if (v.stuck.length) tally.stuck++
        const bad = [...v.divergent, ...v.lost, ...v.stuck]
        if (report && bad.length > 0) appendFileSync(report, JSON.stringify({ seed, ...v }) + '\n')
        if (one) process.stdout.write(`seed ${seed}\n${w.steps.join('\n')}\n${bad.join('\n') || 'clean'}\n`)
        if (bad.length > 0 && failed.length < 5) failed.push(`seed ${seed} (replay: ZELK_SYNC_SEED=${seed})\n  ${bad.join('\n  ')}\n steps:\n  ${w.steps.join('\n  ')}`)
      }
      if (!one) process.stdout.write(`sync simulation: ${seeds.length} seeds, ${tally.divergent} divergent, ${tally.lost} with a silent loss, ${tally.stuck} stuck\n`)
      expect(failed.join('\n\n')).toBe('')
    },
    30 * 60_000,
  )
})
