// The backups module against a fake native side: labels, sizes, the
// "take one when the last is old enough" rule, the last restore record and
// what the card derives from it.
import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { setBackend } from '@/native'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import {
  describeSnapshot,
  formatBackupSize,
  parseLastRestore,
  recentRestoreFailure,
  restoredBackupLabel,
  snapshotIfStale,
  backupErrorText,
  backupFailure,
  workspaceDamaged,
  getLastRestore,
  listSnapshots,
  type BackupEntry,
} from '@/services/backups'

const NOW_MS = Date.UTC(2026, 11, 15, 12, 0, 0)
const HOUR = 3600

let snapshots: BackupEntry[]
let created: string[]
let failList: boolean
let lastRestore: string | null
let createFails: string | null

function entry(label: string, ageHours: number): BackupEntry {
  const at = NOW_MS / 1000 - ageHours * HOUR
  return { name: `zelk-${at}-${label}.db`, path: `/b/zelk-${at}-${label}.db`, label, createdAt: at, size: 1, custom: false }
}

beforeEach(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  snapshots = []
  created = []
  failList = false
  lastRestore = null
  createFails = null
  workspaceDamaged.value = false
  window.__ZELK_NATIVE__ = { version: 1 }
  setBackend({
    invoke: async (cmd, a) => {
      const args = (a ?? {}) as Record<string, unknown>
      switch (cmd) {
        case 'db_snapshot_list':
          if (failList) throw 'Không đọc được thư mục sao lưu'
          return { snapshots, pendingRestore: null, activeDir: null, defaultDir: '/b' }
        case 'db_snapshot':
          if (createFails) throw createFails
          created.push(String(args.label))
          return `/b/new-${String(args.label)}.db`
        case 'app_meta_get':
          return args.scope === 'backup' && args.key === 'last_restore' ? lastRestore : null
        default:
          throw `Command ${cmd} not found`
      }
    },
  })
})

afterEach(() => {
  setBackend(null)
  delete window.__ZELK_NATIVE__
})

describe('labels and sizes', () => {
  it.each([
    ['thu-cong', 'Created manually'],
    ['dong-bo', 'Before sync'],
    ['truoc-khoi-phuc', 'Before restore'],
    ['cap-nhat-plugin', 'Before plugin update'],
    ['e2ee-v2', 'Before encryption change'],
    ['cap-nhat-3.61.54', 'Before running version 3.61.54'],
    ['cap-nhat-', 'cap-nhat-'],
    ['something-else', 'something-else'],
  ])('%s is described as "%s"', (label, text) => {
    expect(describeSnapshot(label)).toBe(text)
  })

  it.each([
    [0, '1 KB'],
    [100, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [1024 * 1024, '1.0 MB'],
    [5.25 * 1024 * 1024, '5.3 MB'],
  ])('%d bytes read "%s"', (bytes, text) => {
    expect(formatBackupSize(bytes)).toBe(text)
  })
})

describe('snapshotIfStale', () => {
  it.each([
    ['a sync backup 11 hours old prevents another', [entry('dong-bo', 11)], false],
    ['one 13 hours old does not', [entry('dong-bo', 13)], true],
    ['only the newest of that label counts', [entry('thu-cong', 1), entry('dong-bo', 13), entry('dong-bo', 20)], true],
    ['no backup of that label yet', [entry('thu-cong', 1)], true],
    // Taken while the clock ran a year ahead: it says nothing of how old the data is.
    ['one stamped a year ahead counts as stale', [entry('dong-bo', -365 * 24)], true],
    ['the real one beside it still counts', [entry('dong-bo', -365 * 24), entry('dong-bo', 2)], false],
    ['a few minutes ahead (back-to-back backups) is fresh', [entry('dong-bo', -0.05)], false],
  ])('%s', async (_what, list, taken) => {
    snapshots = list
    expect(await snapshotIfStale('dong-bo', 12, NOW_MS)).toBe(taken)
    expect(created).toEqual(taken ? ['dong-bo'] : [])
  })

  it('answers false instead of failing its caller', async () => {
    failList = true
    await expect(snapshotIfStale('dong-bo', 12, NOW_MS)).resolves.toBe(false)
    expect(created).toEqual([])
  })

  it.each([
    ['a damaged copy marks the workspace as possibly damaged', 'Bản sao lưu vừa tạo bị hỏng nên đã bị xoá — dữ liệu hiện tại có thể đã hỏng: row 1 missing from index i', true],
    ['a full disk does not', 'database or disk is full', false],
  ])('%s', async (_what, error, damaged) => {
    createFails = error
    await expect(snapshotIfStale('dong-bo', 12, NOW_MS)).resolves.toBe(false)
    expect(workspaceDamaged.value).toBe(damaged)
    expect(backupErrorText(error)).toBe(damaged ? en['backups.damagedBackup'] : error)
  })

  // What a refused restore says: a sentence in the interface language, SQLite's report only as the details.
  it.each([
    ['backup_damaged: *** in database main *** Page 3: btreeInitPage() returns error code 11', en['backups.backupIsDamaged']],
    ['backup_damaged', en['backups.backupIsDamaged']],
    ['Không tìm thấy bản sao lưu', 'Không tìm thấy bản sao lưu'],
  ])('says %j as %j', (error, sentence) => {
    const f = backupFailure(error)
    expect(f.text).toBe(sentence)
    expect(f.text).not.toContain('btreeInitPage')
    expect(f.detail).toBe(error)
  })

  it('does nothing outside the desktop shell, where the list is empty', async () => {
    delete window.__ZELK_NATIVE__
    expect(await snapshotIfStale('dong-bo', 12, NOW_MS)).toBe(false)
    expect(await listSnapshots()).toEqual({ snapshots: [], pendingRestore: null, activeDir: null, defaultDir: '' })
    expect(await getLastRestore()).toBeNull()
  })
})

describe('the last restore', () => {
  it.each([
    ['{"ok":true,"name":"zelk-1700000000-thu-cong.db","at":1700000100}', { ok: true, name: 'zelk-1700000000-thu-cong.db', at: 1700000100 }],
    ['{"ok":false,"error":"hỏng","at":5}', { ok: false, error: 'hỏng', at: 5 }],
    ['not json', null],
    ['{"ok":"yes","at":1}', null],
    ['[1,2]', null],
    [null, null],
  ])('%s reads as %j', async (text, record) => {
    lastRestore = text
    expect(await getLastRestore()).toEqual(record)
  })

  it.each([
    ['a failure 6 days old is shown', { ok: false, error: 'x', at: NOW_MS / 1000 - 6 * 24 * HOUR }, true],
    ['one 8 days old is not', { ok: false, error: 'x', at: NOW_MS / 1000 - 8 * 24 * HOUR }, false],
    ['a success is no failure', { ok: true, name: 'n', at: NOW_MS / 1000 }, false],
  ])('%s', (_what, record, shown) => {
    expect(recentRestoreFailure(record, NOW_MS) !== null).toBe(shown)
  })

  it('names the restored backup by its label and time only when the name can be read', () => {
    const ok = parseLastRestore('{"ok":true,"name":"zelk-1700000000-dong-bo.db","at":1700000100}')
    expect(restoredBackupLabel(ok, 'en-GB')).toMatch(/^before sync \(.*2023.*\)$/)
    expect(restoredBackupLabel({ ok: true, name: 'other.db', at: 1 })).toBeNull()
    expect(restoredBackupLabel({ ok: false, error: 'x', at: 1 })).toBeNull()
  })
})
