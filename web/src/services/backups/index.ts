// Local backups of the database, driven through the native backup commands:
// listing, taking (also "when the last one of this kind is old enough"),
// scheduling a restore for the next start, deleting, the backup folder, and
// the outcome of the last restore. Outside the desktop shell there are no
// backups: every answer is empty.
import { ref } from 'vue'
import { can, dialog, errorText, invoke, process } from '@/native'
import type { BackupDir, BackupEntry, BackupList } from '@/native/commands'
import { t, type MessageKey } from '@/i18n'
import { createLogger } from '@/services/logger'
import { formatDate } from '@/services/dates/format'
import type { FailureView } from '@/services/failures'

const log = createLogger('N-05')

export type { BackupDir, BackupEntry, BackupList }

/** The outcome the native start-up recorded for the last restore. */
export interface LastRestore {
  ok: boolean
  /** The restored backup's file name (on success). */
  name?: string
  /** Why it failed. */
  error?: string
  /** Unix seconds. */
  at: number
}

export const MANUAL_LABEL = 'thu-cong'
/** Backups taken back to back may be stamped a little ahead of the clock; beyond this the clock was wrong. */
const FUTURE_SLACK_S = 300
/** The start of the native error of a backup whose copy came out damaged. */
const DAMAGED_BACKUP_PREFIX = 'Bản sao lưu vừa tạo bị hỏng'
const APP_UPDATE_PREFIX = 'cap-nhat-'
const LABEL_KEYS: Record<string, MessageKey> = {
  'thu-cong': 'backups.kindManual',
  'dong-bo': 'backups.kindSync',
  'truoc-khoi-phuc': 'backups.kindBeforeRestore',
  'cap-nhat-plugin': 'backups.kindPluginUpdate',
  'e2ee-v2': 'backups.kindE2ee',
}

export function snapshotsAvailable(): boolean {
  return can('snapshots')
}

export async function listSnapshots(): Promise<BackupList> {
  if (!snapshotsAvailable()) return { snapshots: [], pendingRestore: null, activeDir: null, defaultDir: '' }
  return invoke('db_snapshot_list')
}

/** Answers the new backup's path. */
export function createSnapshot(label: string): Promise<string> {
  return invoke('db_snapshot', { label })
}

/**
 * Takes a backup labelled `label` unless the newest one of that label is
 * younger than `hours`; answers whether one was taken. Never throws: a
 * failure is logged and answers false, so the caller's own work goes on.
 */
export async function snapshotIfStale(label: string, hours: number, nowMs: number = Date.now()): Promise<boolean> {
  if (!snapshotsAvailable()) return false
  try {
    const { snapshots } = await listSnapshots()
    const nowS = nowMs / 1000
    // A backup stamped in the future was taken while the clock ran ahead: it
    // says nothing of how old the data it holds is, so it counts as stale
    // (otherwise it would look fresh until the clock caught up with it).
    const last = snapshots.find((s) => s.label === label && s.createdAt <= nowS + FUTURE_SLACK_S)
    if (last && nowS - last.createdAt < hours * 3600) return false
    await createSnapshot(label)
    return true
  } catch (err) {
    log.warn(`Could not take the backup "${label}":`, err)
    noteDamage(errorText(err))
    return false
  }
}

/**
 * Set once a backup came out damaged (the database itself may be): the shell
 * shows a notice that leads to the backups, whichever step took the backup.
 */
export const workspaceDamaged = ref(false)

function noteDamage(text: string): void {
  if (text.startsWith(DAMAGED_BACKUP_PREFIX)) workspaceDamaged.value = true
}

/** Schedules the restore and restarts the program, which applies it at start. */
export async function restoreSnapshot(path: string): Promise<void> {
  await invoke('db_snapshot_restore', { path })
  await process.restart()
}

export function cancelPendingRestore(): Promise<null> {
  return invoke('db_snapshot_cancel_restore')
}

export function deleteSnapshot(path: string): Promise<null> {
  return invoke('db_snapshot_delete', { path })
}

/** The code the native side answers for a backup that fails its integrity check, SQLite's report after ": ". */
const BACKUP_DAMAGED_CODE = 'backup_damaged'

/**
 * A backup command's failure as the user reads it: a sentence in the
 * interface language where the failure has one, with the native report
 * (SQLite's check text) only as its details.
 */
export function backupFailure(text: string): FailureView {
  noteDamage(text)
  const view = (sentence: string): FailureView => ({ kind: 'unknown', text: sentence, detail: text, status: null })
  if (text.startsWith(DAMAGED_BACKUP_PREFIX)) return view(t('backups.damagedBackup'))
  if (text === BACKUP_DAMAGED_CODE || text.startsWith(`${BACKUP_DAMAGED_CODE}:`)) return view(t('backups.backupIsDamaged'))
  return view(text)
}

/** A backup command's error in the interface language where it has words of its own. */
export function backupErrorText(text: string): string {
  return backupFailure(text).text
}

/** Null returns to the default folder. */
export function setBackupDir(dir: string | null): Promise<BackupDir> {
  return invoke('db_snapshot_set_dir', { dir })
}

export async function pickBackupDir(): Promise<string | null> {
  const picked = await dialog.open({ directory: true, multiple: false, title: t('backups.pickDir') })
  return typeof picked === 'string' ? picked : null
}

/** Reads a stored last-restore record; anything else is null. */
export function parseLastRestore(text: string | null): LastRestore | null {
  if (!text) return null
  try {
    const v: unknown = JSON.parse(text)
    if (!v || typeof v !== 'object') return null
    const r = v as Record<string, unknown>
    if (typeof r.ok !== 'boolean' || typeof r.at !== 'number') return null
    return {
      ok: r.ok,
      at: r.at,
      ...(typeof r.name === 'string' ? { name: r.name } : {}),
      ...(typeof r.error === 'string' ? { error: r.error } : {}),
    }
  } catch {
    return null
  }
}

export async function getLastRestore(): Promise<LastRestore | null> {
  if (!snapshotsAvailable()) return null
  try {
    return parseLastRestore(await invoke('app_meta_get', { scope: 'backup', key: 'last_restore' }))
  } catch {
    return null
  }
}

/** The description of a backup's label; an unknown label is shown as it is. */
export function describeSnapshot(label: string): string {
  const key = LABEL_KEYS[label]
  if (key) return t(key)
  if (label.startsWith(APP_UPDATE_PREFIX) && label.length > APP_UPDATE_PREFIX.length)
    return t('backups.kindAppUpdate', { v: label.slice(APP_UPDATE_PREFIX.length) })
  return label
}

// ---- what the card shows -------------------------------------------------------

const MIB = 1024 * 1024

/** "3.4 MB" from 1 MiB up, else whole KB (at least 1). */
export function formatBackupSize(bytes: number): string {
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`
  return `${Math.max(1, Math.round(bytes / 1024))} KB`
}

/** Local date and time: two-digit hour, minute, day and month, and the year. */
export function formatBackupTime(unixSeconds: number, locale?: string): string {
  return formatDate(unixSeconds * 1000, 'dateTime', locale)
}

const RESTORED_NAME = /^zelk-(\d+)-(.+)\.db$/

/**
 * The restored backup as the paused-sync note names it: its description in
 * lower case and its time; null when the last restore failed or its name
 * cannot be read.
 */
export function restoredBackupLabel(last: LastRestore | null, locale?: string): string | null {
  if (!last?.ok || !last.name) return null
  const m = RESTORED_NAME.exec(last.name)
  if (!m) return null
  return `${describeSnapshot(m[2]!).toLowerCase()} (${formatBackupTime(Number(m[1]), locale)})`
}

const WEEK_S = 7 * 24 * 3600

/** A failed restore is shown for 7 days. */
export function recentRestoreFailure(last: LastRestore | null, nowMs: number = Date.now()): LastRestore | null {
  if (!last || last.ok) return null
  return nowMs / 1000 - last.at < WEEK_S ? last : null
}
