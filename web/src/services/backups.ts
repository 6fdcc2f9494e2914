// Backups of the database taken before risky steps, through the native
// snapshot commands (outside the desktop shell there are none).
import { errorText, invoke, isNative } from '@/native'
import { createLogger } from '@/services/logger'

const log = createLogger('N-05')

/**
 * Takes a backup with the label unless the newest one with that label is
 * younger than `hours`; answers whether one was taken. Never fails.
 */
export async function snapshotIfStale(label: string, hours: number, now = Date.now()): Promise<boolean> {
  if (!isNative()) return false
  try {
    const list = await invoke('db_snapshot_list')
    const last = list.snapshots.find((s) => s.label === label)
    if (last && now / 1000 - last.createdAt < hours * 3600) return false
    await invoke('db_snapshot', { label })
    return true
  } catch (err) {
    log.warn(`Could not take the backup "${label}":`, errorText(err))
    return false
  }
}
