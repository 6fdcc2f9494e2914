// Opening a due item shown in the calendar: through the link registry by the
// item's link type (else its kind), so the feature shows that item; the
// feature's screen when no type of that name is registered.
import { getLinkType } from '@/services/links/linkTypes'
import type { DueItem } from '@/services/dueItems'

const SCREENS: Record<DueItem['kind'], string> = { task: '/tasks', card: '/kanban', birthday: '/contacts' }

export async function openDueItem(item: Pick<DueItem, 'kind' | 'id' | 'linkType'>, navigate: (route: string) => Promise<unknown>): Promise<void> {
  const type = getLinkType(item.linkType ?? item.kind)
  if (type) await type.open(item.id)
  else await navigate(SCREENS[item.kind])
}
