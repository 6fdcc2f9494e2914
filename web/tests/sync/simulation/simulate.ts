// Runs a share of the simulation's seeds as one test: shard `shard` of
// `SHARDS` takes every seed whose remainder by SHARDS is its number, so the
// shard files run side by side and together cover seeds 1..ZELK_SYNC_SEEDS.
//
// ZELK_SYNC_SEED=123 replays one seed (in shard 0 alone) and prints its
// steps; ZELK_SYNC_SEEDS sets how many seeds in all (the long run:
// npm run test:sync-long); ZELK_SYNC_REPORT names a file to which each
// failing seed's verdict is appended, one JSON line each, and a shard's
// tally every 500 seeds.
import { describe, it, expect } from 'vitest'
import { appendFileSync } from 'node:fs'
import { useSimulatedPage } from './page'
import { runSeed } from './world'

export const SHARDS = 12
const DEFAULT_SEEDS = 2400

export function simulate(shard: number): void {
  const one = process.env.ZELK_SYNC_SEED
  const total = Number(process.env.ZELK_SYNC_SEEDS ?? DEFAULT_SEEDS)
  const report = process.env.ZELK_SYNC_REPORT
  const seeds = one ? (shard === 0 ? [Number(one)] : []) : Array.from({ length: total }, (_, i) => i + 1).filter((s) => s % SHARDS === shard)

  useSimulatedPage()

  describe('the seeded sync simulation', () => {
    it.runIf(seeds.length > 0)(
      one ? `replays seed ${one}` : `keeps every edit over ${seeds.length} seeds (shard ${shard} of ${SHARDS})`,
      async () => {
        const failed: string[] = []
        const tally = { divergent: 0, lost: 0, stuck: 0 }
        let done = 0
        for (const seed of seeds) {
          const { w, v } = await runSeed(seed)
          if (v.divergent.length) tally.divergent++
          if (v.lost.length) tally.lost++
          if (v.stuck.length) tally.stuck++
          const bad = [...v.divergent, ...v.lost, ...v.stuck]
          if (report && bad.length > 0) appendFileSync(report, JSON.stringify({ seed, ...v }) + '\n')
          if (one) process.stdout.write(`seed ${seed}\n${w.steps.join('\n')}\n${bad.join('\n') || 'clean'}\n`)
          if (report && ++done % 500 === 0) appendFileSync(report, JSON.stringify({ shard, done, ...tally }) + '\n')
          if (bad.length > 0 && failed.length < 5) failed.push(`seed ${seed} (replay: ZELK_SYNC_SEED=${seed})\n  ${bad.join('\n  ')}\n steps:\n  ${w.steps.join('\n  ')}`)
        }
        if (!one) process.stdout.write(`sync simulation shard ${shard}: ${seeds.length} seeds, ${tally.divergent} divergent, ${tally.lost} with a silent loss, ${tally.stuck} stuck\n`)
        expect(failed.join('\n\n')).toBe('')
      },
      24 * 3600_000,
    )
  })
}
