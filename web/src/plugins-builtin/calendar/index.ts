// The calendar feature's entry: its tables and their migrations, the event
// service, the store, the sync handlers, the "new event" command and the
// occurrence cache that the native reminder pass reads, all through the
// plugin context.
import { defineAsyncComponent } from 'vue'
import type { PluginDefinition } from '@/plugins/loader'
import { t } from '@/i18n'
import { registerSyncHandler } from '@/services/sync/records'
import { collectDueItems } from '@/services/dueItems'
import { EventService, EVENTS_ENTITY } from './engine/eventService'
import { migrateAllDayToFloating, setupCalendarTables } from './engine/schema'
import { createCacheRefresher } from './engine/occurrenceCache'
import { calendarRuntime, setCalendarRuntime } from './runtime'
import { useCalendarStore } from './store'

export { CALENDAR_PLUGIN_ID, calendarRuntime } from './runtime'

const CalendarView = defineAsyncComponent(() => import('./views/CalendarView.vue'))
const ICON = 'lucide:CalendarDays'
let offCreate: (() => void) | null = null

const definition: PluginDefinition = {
  async setup(ctx) {
    ctx.logger.info('Setting up Calendar plugin...')
    ctx.ui.registerSidebarItem({ id: 'calendar', label: t('common.calendar'), icon: ICON, order: 3, route: '/calendar', component: CalendarView })
    ctx.ui.registerCommand({ id: 'calendar:new-event', label: t('cal.newEvent'), icon: ICON, handler: () => ctx.events.emit('calendar:create') })
    await setupCalendarTables(ctx.db, ctx.logger)
    await migrateAllDayToFloating(ctx.db, ctx.settings, ctx.logger)
    const service = new EventService(ctx.db)
    const cache = createCacheRefresher(() => calendarRuntime()?.service ?? null, ctx.logger)
    setCalendarRuntime({ ctx, service, cache, dueItems: (first, last) => collectDueItems(first, last, ['task', 'card', 'birthday'], { avatars: false }) })
    const store = useCalendarStore()
    store.markReady()
    registerSyncHandler(EVENTS_ENTITY, {
      upsert: (obj) => service.upsertFromRemote(obj),
      softDelete: (id, at) => service.softDeleteFromRemote(id, at),
      reload: () => store.syncReload(),
    })
    registerSyncHandler(`${EVENTS_ENTITY}_purged`, {
      upsert: () => undefined,
      softDelete: (id) => service.purgeFromRemote(id),
      reload: () => (store.isTrashLoaded() ? store.loadTrashed() : undefined),
    })
    offCreate?.()
    offCreate = ctx.events.on('calendar:create', () => {
      void (async () => {
        await ctx.ui.navigate('/calendar')
        await store.goToday()
        const d = new Date()
        await store.createEvent(`${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`)
      })()
    })
    cache.start()
    ctx.logger.info('✅ Calendar plugin ready')
  },
  teardown() {
    offCreate?.()
    offCreate = null
    calendarRuntime()?.cache.stop()
    setCalendarRuntime(null)
  },
}

export default definition
