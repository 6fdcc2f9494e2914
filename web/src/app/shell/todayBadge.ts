// The Today button's badge: the open tasks due on or before today, read from
// the features' due readers of tasks. It is read again when the day changes
// or a feature owning such a reader wrote since the last read (checked every
// few seconds, and when a reader comes or goes), never on a timer alone.
import { onScopeDispose, ref, watch, type Ref } from 'vue'
import { writeRevision } from '@/native'
import { todayKey } from '@/services/dates'
import { collectDueItems, dueSources } from '@/plugins/extensions/dueItems'

export const TODAY_BADGE_CHECK_MS = 5000

export function useTodayBadge(): Ref<number> {
  const count = ref(0)
  let readFor = ''
  let reading = false
  let again = false

  async function read() {
    if (reading) {
      // Asked while a read runs (a reader came meanwhile): once more after it.
      again = true
      return
    }
    const owners = dueSources.owned().filter((o) => o.item.kind === 'task')
    const day = todayKey()
    const key = `${day}|${owners.map((o) => `${o.owner}:${writeRevision(o.owner)}`).join(',')}`
    if (key === readFor) return
    reading = true
    try {
      const items = await collectDueItems(null, day, ['task'], { avatars: false })
      count.value = items.filter((i) => !i.done).length
      readFor = key
    } catch {
      // Read again at the next check.
    } finally {
      reading = false
    }
    if (again) {
      again = false
      await read()
    }
  }

  watch(() => dueSources.list().length, () => void read(), { immediate: true })
  const timer = setInterval(() => void read(), TODAY_BADGE_CHECK_MS)
  onScopeDispose(() => clearInterval(timer))
  return count
}
