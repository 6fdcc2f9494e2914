// What the files browser cases share: a session on the files screen, and
// importing files picked in the file dialog.
import { markOnboarded, openSession, type Session, type SessionOptions } from './browser'
import { queuePick, type DiskFile } from './desktop'

export type Picked = DiskFile

/** A new browser on the files screen, onboarding done in English. */
export async function openFilesSession(options: SessionOptions = {}): Promise<Session> {
  const s = await openSession(options)
  await markOnboarded(s)
  await s.page.goto(`${s.server.url}/index.html#/files`)
  await s.page.reload()
  return s
}

/** Puts the files on the disk, queues them as the next pick and presses "Import files". */
export async function importFiles(s: Session, files: Picked[]): Promise<void> {
  await queuePick(s, files)
  await s.page.locator('button[name="importFiles"]').click()
}

/** The item (grid cell or list row) with this name. */
export const itemNamed = (s: Session, name: string) => s.page.locator(`[role="option"][data-item-name="${name}"]`)
