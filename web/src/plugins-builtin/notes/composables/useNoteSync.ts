// The notes' side of sync: the records changed since a time, and the count of
// changes not yet pushed, which drops once a push took them.
import type { SyncRecord } from '@/services/sync/records'
import { collectSyncRecords } from '../sync'
import type { NotesState, ServiceOf } from './state'

export function useNoteSync(s: NotesState, service: ServiceOf) {
  async function getSyncRecords(sinceMs = 0): Promise<SyncRecord[] | null> {
    const svc = service()
    return svc ? collectSyncRecords(svc, sinceMs) : null
  }

  async function refreshUnpushedCount(): Promise<void> {
    const svc = service()
    if (svc) s.unpushedCount.value = await svc.getUnpushedCount()
  }

  async function dequeueAfterPush(noteIds: string[], notebookIds: string[], pushStartMs?: number): Promise<void> {
    const svc = service()
    if (!svc) return
    await svc.dequeueAfterPush(noteIds, notebookIds, pushStartMs)
    await refreshUnpushedCount()
  }

  return { getSyncRecords, refreshUnpushedCount, dequeueAfterPush }
}
