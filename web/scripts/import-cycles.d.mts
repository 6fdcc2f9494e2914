// The types of import-cycles.mjs, for the test that runs it on small trees.
export interface CycleReport {
  modules: number
  /** Each circle as one path through it, the first module again at the end. */
  cycles: string[][]
  /** The imports among the circles' modules. */
  edges: [string, string][]
}
export function findCycles(src: string): CycleReport
