// The real native side for the browser tests: the headless runner of the test
// build (`zelk-commands --serve`) on a temporary data folder and home, running
// the whole setup sequence, with its loopback bridge on 127.0.0.1. The page
// reaches the bridge through the static server, which forwards the bridge's
// paths to it (one origin, as in the desktop window); the test reaches the
// runner's control path directly for what a user does outside the page.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process'
import { mkdtemp, mkdir, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

const BUILD_BIN = resolve(import.meta.dirname, '../../build/bin')
const RUNNER = process.env.ZELK_RUNNER ?? join(BUILD_BIN, 'zelk-commands')
const TOKEN_HEADER = 'X-Zelk-Token'

/** What a user does outside the page, as the runner's headless window takes it. */
export interface Control {
  /** The next confirmation dialogs' answers. */
  confirm?: boolean[]
  /** The next file dialogs' picks (null: cancelled). */
  pick?: (string[] | null)[]
  /** Files dropped on the window, at a point in device pixels. */
  drop?: { paths: string[]; position?: { x: number; y: number } }
  /** Files from the desktop dragged over the window (true) or away from it (false). */
  dragOver?: boolean
  /** A second start of the program, handing over its arguments (a deep link). */
  secondStart?: string[]
  /** Answers the dialogs shown so far. */
  shown?: true
}

export interface ShownDialogs {
  messages: { title: string; message: string }[]
  files: { kind: 'open' | 'save'; title: string; directory: boolean; multiple: boolean }[]
}

export interface Runner {
  port: number
  token: string
  /** The runner's home folder: files a test hands the program live below it. */
  home: string
  /** The application data folder (zelk.db and the rest). */
  dataDir: string
  control(c: Control): Promise<unknown>
  shown(): Promise<ShownDialogs>
  /** Calls a command as the page would, straight on the bridge. */
  call(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  close(): Promise<void>
}

export interface RunnerOptions {
  /** The origin of the page that calls (the static server's). */
  pageOrigin: string
  /** The zone the native side runs in (the page's, when a test sets one). */
  timezoneId?: string
}

function firstLine(child: ChildProcessWithoutNullStreams, log: () => string): Promise<string> {
  return new Promise((resolveLine, reject) => {
    let text = ''
    const onData = (chunk: Buffer) => {
      text += chunk.toString('utf8')
      const nl = text.indexOf('\n')
      if (nl < 0) return
      child.stdout.off('data', onData)
      resolveLine(text.slice(0, nl))
    }
    child.stdout.on('data', onData)
    child.once('exit', (code) => reject(new Error(`zelk-commands ended (${code}) before its bridge was ready:\n${log()}`)))
  })
}

export async function startRunner(options: RunnerOptions): Promise<Runner> {
  const root = await mkdtemp(join(tmpdir(), 'zelk-runner-'))
  const home = join(root, 'home')
  const dataDir = join(root, 'data')
  const xdg = { XDG_CONFIG_HOME: '.config', XDG_DATA_HOME: '.local/share', XDG_CACHE_HOME: '.cache', XDG_STATE_HOME: '.local/state' }
  for (const sub of ['', ...Object.values(xdg)]) await mkdir(join(home, sub), { recursive: true })
  await mkdir(dataDir, { recursive: true })
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: home,
    ...Object.fromEntries(Object.entries(xdg).map(([k, v]) => [k, join(home, v)])),
    ...(options.timezoneId ? { TZ: options.timezoneId } : {}),
  }
  const child = spawn(RUNNER, ['--data-dir', dataDir, '--resource-dir', BUILD_BIN, '--serve', options.pageOrigin], {
    env,
    stdio: ['pipe', 'pipe', 'pipe'],
  })
  // The runner's log, kept short, for a start that fails.
  let log = ''
  child.stderr.on('data', (chunk: Buffer) => {
    log = (log + chunk.toString('utf8')).slice(-20000)
  })
  child.stdout.resume()
  const ready = JSON.parse(await firstLine(child, () => log)) as { bridge: number; token: string }
  const base = `http://127.0.0.1:${ready.bridge}`
  const post = async (path: string, body: unknown) => {
    const res = await fetch(base + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: ready.token },
      body: JSON.stringify(body),
    })
    const answer = (await res.json()) as { ok?: unknown; err?: unknown }
    if ('err' in answer) throw answer.err
    return answer.ok
  }
  const exited = new Promise<void>((r) => child.once('exit', () => r()))
  return {
    port: ready.bridge,
    token: ready.token,
    home,
    dataDir,
    control: (c) => post('/__zelk/test', c),
    shown: async () => (await post('/__zelk/test', { shown: true })) as ShownDialogs,
    call: (cmd, args = {}) => post('/__zelk/ipc', { cmd, args }),
    async close() {
      child.stdin.end()
      const timer = setTimeout(() => child.kill('SIGKILL'), 15000)
      await exited
      clearTimeout(timer)
      await rm(root, { recursive: true, force: true })
    },
  }
}
