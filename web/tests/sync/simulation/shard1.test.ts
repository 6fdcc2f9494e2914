// Shard 1 of the seeded sync simulation (see simulate.ts).
import { simulate } from './simulate'

simulate(1)
