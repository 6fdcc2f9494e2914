// What a user does outside the page, for either backend: files on the disk
// picked in a file dialog or dropped on the window, answers to the program's
// own dialogs, and a second start handing over a link. On the native side
// the files are real, written below the runner's home folder, and the
// runner's headless window takes the picks, drops and starts; on the browser
// mock its stand-in disk and hooks do. Tests name files as in a user's home
// ("/home/u/…"); `homePath` gives the path the session's program sees.
import { mkdir, utimes, writeFile } from 'node:fs/promises'
import { dirname } from 'node:path'
import type { Session } from './browser'

/** A file on the user's disk. */
export interface DiskFile {
  path: string
  size: number
  /** Milliseconds since the Unix epoch; null: unknown (the mock only; real files have one). */
  mtime: number | null
  dir?: boolean
  /** The file's text; without it the file holds `size` bytes of numbered lines. */
  text?: string
  /** The file's bytes (an image), in place of a text. */
  bytes?: Uint8Array | number[]
  /** How long a preview read of it takes (the mock's slow disk only). */
  readDelayMs?: number
}

const HOME = '/home/u'

/** The path of a file of the user's home ("/home/u/…") as the session's program sees it. */
export function homePath(s: Session, path: string): string {
  if (!s.native || !(path === HOME || path.startsWith(HOME + '/'))) return path
  return s.native.home + path.slice(HOME.length)
}

/** Numbered lines up to `size` bytes, as the mock's stand-in disk answers a file without a text. */
function numberedLines(size: number): string {
  const lines: string[] = []
  for (let line = 1, at = 0; at < size; line++) {
    const l = `line ${line}\n`
    lines.push(l)
    at += l.length
  }
  return lines.join('').slice(0, size)
}

/** Writes the files below the runner's home; answers their paths there. */
export async function writeDiskFiles(s: Session, files: DiskFile[]): Promise<string[]> {
  const out: string[] = []
  for (const f of files) {
    const path = homePath(s, f.path)
    if (f.dir) {
      await mkdir(path, { recursive: true })
    } else {
      await mkdir(dirname(path), { recursive: true })
      const content = f.bytes ? Buffer.from(f.bytes) : Buffer.from(f.text ?? numberedLines(f.size), 'utf8')
      await writeFile(path, content)
      if (f.mtime !== null) await utimes(path, new Date(f.mtime), new Date(f.mtime))
    }
    out.push(path)
  }
  return out
}

/** The next file dialog picks these files (written first on the native side). */
export async function queuePick(s: Session, files: DiskFile[]): Promise<void> {
  if (s.native) {
    await s.native.control({ pick: [await writeDiskFiles(s, files)] })
    return
  }
  const mockFiles = files.map(({ bytes: _bytes, ...f }) => f)
  await s.page.evaluate((list) => void ((window as unknown as { __zelkMockPick: unknown }).__zelkMockPick = list), mockFiles)
}

/** The next file dialog is cancelled. */
export async function queueCancelledPick(s: Session): Promise<void> {
  if (s.native) await s.native.control({ pick: [null] })
  else await s.page.evaluate(() => void delete (window as unknown as { __zelkMockPick?: unknown }).__zelkMockPick)
}

/**
 * Files dropped on the window from the desktop, at a point in CSS pixels of
 * the page: each with its bytes (an image), or null for a file that is not
 * one (a short text).
 */
export async function desktopDrop(s: Session, files: Record<string, number[] | null>, at?: { x: number; y: number }): Promise<void> {
  const ratio = await s.page.evaluate(() => window.devicePixelRatio)
  const position = at ? { x: at.x * ratio, y: at.y * ratio } : undefined
  if (s.native) {
    const paths = await writeDiskFiles(
      s,
      Object.entries(files).map(([path, bytes]) => (bytes ? { path, size: bytes.length, mtime: null, bytes } : { path, size: 0, mtime: null, text: 'not an image\n' })),
    )
    await s.native.control({ drop: { paths, ...(position ? { position } : {}) } })
    return
  }
  await s.page.evaluate(
    ([f, p]) => {
      const drop = (window as unknown as { __zelkMockDesktopDrop: (f: Record<string, number[] | null>, at?: { x: number; y: number }) => void }).__zelkMockDesktopDrop
      drop(f, p ?? undefined)
    },
    [files, position ?? null] as [Record<string, number[] | null>, { x: number; y: number } | null],
  )
}

/** Files from the desktop dragged over the window (true) or away from it (false); native only. */
export async function desktopDragOver(s: Session, over: boolean): Promise<void> {
  if (s.native) await s.native.control({ dragOver: over })
}

/** The program's next confirmation dialogs answer these (native only; the mock asks the page's confirm()). */
export async function answerDialogs(s: Session, answers: boolean[]): Promise<void> {
  if (s.native) await s.native.control({ confirm: answers })
}

/**
 * The machine's network going away and coming back, as the page sees it. On
 * the mock the browser goes offline; on the native side the page's bridge is
 * not the network (in the desktop window it never leaves the process), so
 * the page is told what the system would tell it.
 */
export async function setOnline(s: Session, online: boolean): Promise<void> {
  if (!s.native) {
    await s.context.setOffline(!online)
    return
  }
  await s.page.evaluate((on) => {
    Object.defineProperty(Navigator.prototype, 'onLine', { configurable: true, get: () => on })
    window.dispatchEvent(new Event(on ? 'online' : 'offline'))
  }, online)
}
