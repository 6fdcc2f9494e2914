// The counts on the sidebar's fixed buttons, read from what the features
// registered: on Today the open tasks due on or before today (the features'
// due readers of tasks), on the trash the items in it (the trash's sources).
// A count is read again when the day changes or a feature it reads from
// wrote since the last read (checked every few seconds, and when a source
// comes or goes), never on a timer alone.
import { onScopeDispose, ref, watch, type Ref } from 'vue'
import { writeRevision } from '@/native'
import { todayKey } from '@/services/dates'
import { collectDueItems, dueSources } from '@/plugins/extensions/dueItems'
import { trashSources } from '@/plugins/extensions/trash'

export const BADGE_CHECK_MS = 5000

/**
 * A count over the contributions of some features: read at once, then again
 * whenever the key (the day and each owner's write revision) changed.
 */
function useOwnedCount(owners: () => string[], read: () => Promise<{ n: number; complete: boolean }>): Ref<number> {
  const count = ref(0)
  let readFor = ''
  let reading = false
  let again = false

  async function check() {
    if (reading) {
      // Asked while a read runs (a source came meanwhile): once more after it.
      again = true
      return
    }
    const key = `${todayKey()}|${owners().map((o) => `${o}:${writeRevision(o)}`).join(',')}`
    if (key === readFor) return
    reading = true
    try {
      const got = await read()
      count.value = got.n
      // A part that could not be read yet is read again at the next check.
      if (got.complete) readFor = key
    } catch {
      // Read again at the next check.
    } finally {
      reading = false
    }
    if (again) {
      again = false
      await check()
    }
  }

  watch(() => owners().length, () => void check(), { immediate: true })
  const timer = setInterval(() => void check(), BADGE_CHECK_MS)
  onScopeDispose(() => clearInterval(timer))
  return count
}

/** The open tasks due on or before today. */
export function useTodayBadge(): Ref<number> {
  return useOwnedCount(
    () => dueSources.owned().filter((o) => o.item.kind === 'task').map((o) => o.owner),
    async () => ({ n: (await collectDueItems(null, todayKey(), ['task'], { avatars: false })).filter((i) => !i.done).length, complete: true }),
  )
}

/**
 * The items in the trash, as the trash view lists them: each source's
 * trashed list once its feature's service is there (a source not ready yet
 * counts nothing, and is asked again at the next check).
 */
export function useTrashBadge(): Ref<number> {
  return useOwnedCount(
    () => trashSources.owned().map((o) => o.owner),
    async () => {
      const counts = await Promise.all(
        trashSources.list().map(async (source) => {
          const list = await source.open()
          if (!list.ready()) return null
          await list.load()
          return list.items().length
        }),
      )
      return { n: counts.reduce<number>((a, b) => a + (b ?? 0), 0), complete: counts.every((c) => c !== null) }
    },
  )
}
