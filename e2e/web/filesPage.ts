// What the files browser cases share: a session on the files screen of the
// mock build, and picking files from the mock's stand-in disk.
import { markOnboarded, openSession, type Session } from './browser'

export interface Picked {
  path: string
  size: number
  mtime: number | null
  /** The file's text (else the stand-in disk answers numbered lines). */
  text?: string
  /** How long a preview read of it takes, in milliseconds. */
  readDelayMs?: number
}

/** A new browser on the files screen, onboarding done in English. */
export async function openFilesSession(): Promise<Session> {
  const s = await openSession()
  await markOnboarded(s)
  await s.page.goto(`${s.server.url}/index.html#/files`)
  await s.page.reload()
  return s
}

/** Queues the next pick on the mock's stand-in disk and presses "Import files". */
export async function importFiles(s: Session, files: Picked[]): Promise<void> {
  await s.page.evaluate((list) => void ((window as unknown as { __zelkMockPick: unknown }).__zelkMockPick = list), files)
  await s.page.locator('button[name="importFiles"]').click()
}

/** The item (grid cell or list row) with this name. */
export const itemNamed = (s: Session, name: string) => s.page.locator(`[role="option"][data-item-name="${name}"]`)
