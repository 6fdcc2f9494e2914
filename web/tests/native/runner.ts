// The test build's headless runner (`zelk-commands`) for the checks that hold
// the interface to the native commands: the whole setup sequence on a
// temporary data folder and home, one JSON request per line in and one answer
// per line out, in order.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process'
import { existsSync } from 'node:fs'
import { mkdtemp, mkdir, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'

const BIN = resolve(import.meta.dirname, '../../../build/bin')
const RUNNER = join(BIN, 'zelk-commands')

/** The native test build comes first in the test command; without it (the interface alone) these checks are skipped. */
export const hasRunner = existsSync(RUNNER)

export type Answer = { ok: unknown } | { err: string }

export interface LineRunner {
  call(cmd: string, args: object): Promise<Answer>
  close(): Promise<void>
}

export async function startLineRunner(): Promise<LineRunner> {
  const root = await mkdtemp(join(tmpdir(), 'zelk-native-'))
  const home = join(root, 'home')
  await mkdir(join(home, '.config'), { recursive: true })
  const child: ChildProcessWithoutNullStreams = spawn(RUNNER, ['--data-dir', join(root, 'data'), '--resource-dir', BIN], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'), XDG_CACHE_HOME: join(home, '.cache') },
    stdio: ['pipe', 'pipe', 'pipe'],
  })
  child.stderr.resume()
  const waiting: ((a: Answer) => void)[] = []
  createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.(JSON.parse(line) as Answer))
  const exited = new Promise<void>((r) => child.once('exit', () => r()))
  return {
    call: (cmd, args) =>
      new Promise((answer) => {
        waiting.push(answer)
        child.stdin.write(JSON.stringify({ cmd, args }) + '\n')
      }),
    async close() {
      child.stdin.end()
      await exited
      await rm(root, { recursive: true, force: true })
    },
  }
}
