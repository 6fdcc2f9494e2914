// The events in the trash, each with its start date, as the trash's source of
// this feature.
import { CalendarDays } from 'lucide-vue-next'
import { t } from '@/i18n'
import type { TrashItem, TrashSource } from '@/plugins/extensions/trash'
import type { CalendarEvent } from './engine/model'

export const eventTrashItem = (e: Pick<CalendarEvent, 'id' | 'title' | 'startAt' | 'deletedAt'>): TrashItem => ({
  id: e.id,
  title: e.title.trim() || t('common.untitledEvent'),
  deletedAt: e.deletedAt,
  before: (e.startAt ?? '').slice(0, 10),
})

export const calendarTrash: TrashSource = {
  id: 'calendar',
  label: 'trash.events',
  icon: CalendarDays,
  order: 60,
  async open() {
    const calendar = (await import('./store')).useCalendarStore()
    return {
      ready: () => calendar.serviceReady,
      load: () => calendar.loadTrashed(),
      items: () => calendar.trashedEvents.map(eventTrashItem),
      restore: (id) => calendar.restoreEvent(id),
      purge: (id) => calendar.permanentDeleteEvent(id),
    }
  },
}
