// The calendar feature's entry: its tables and their migrations, the event
// service, the subscribed-calendar service with its refresh scheduler, the
// store, the sync handlers, the "event" link type and the search provider,
// the "new event" command, the settings page and
// the occurrence cache that the native reminder pass reads, all through the
// plugin context.
import { defineAsyncComponent } from 'vue'
import type { PluginDefinition } from '@/plugins/loader'
import { t } from '@/i18n'
import { registerSyncHandler } from '@/services/sync/records'
import { EventService, EVENTS_ENTITY } from './engine/eventService'
import { migrateAllDayToFloating, setupCalendarTables } from './engine/schema'
import { CACHE_START_DELAY_MS, createCacheRefresher } from './engine/occurrenceCache'
import { ExternalCalendarService, SOURCES_ENTITY, startExternalRefresh } from './engine/externalService'
import { calendarRuntime, setCalendarRuntime } from './runtime'
import { useCalendarStore } from './store'
import { registerEventLinkType, registerEventSearch } from './links'
import { calendarTrash } from './trash'
import { calendarExportCard, calendarImportCard } from './dataCards'
import { calendarTodayCard } from './today'

export { CALENDAR_PLUGIN_ID, calendarRuntime } from './runtime'

const CalendarView = defineAsyncComponent(() => import('./views/CalendarView.vue'))
const CalendarSettingsPage = defineAsyncComponent(() => import('./views/CalendarSettingsPage.vue'))
const ICON = 'lucide:CalendarDays'
let offCreate: (() => void) | null = null
let stopRefresh: (() => void) | null = null
let offLinkType: (() => void) | null = null

const definition: PluginDefinition = {
  async setup(ctx) {
    ctx.logger.info('Setting up Calendar plugin...')
    ctx.ui.registerSidebarItem({ id: 'calendar', label: t('common.calendar'), icon: ICON, order: 3, route: '/calendar', component: CalendarView })
    ctx.ui.registerCommand({ id: 'calendar:new-event', label: t('calendar.newEvent'), icon: ICON, handler: () => ctx.events.emit('calendar:create') })
    ctx.ui.registerSettingsPage({ id: 'calendar-settings', label: t('common.calendar'), icon: ICON, component: CalendarSettingsPage })
    await setupCalendarTables(ctx.db, ctx.logger)
    await migrateAllDayToFloating(ctx.db, ctx.settings, ctx.logger)
    const service = new EventService(ctx.db)
    const external = new ExternalCalendarService(ctx.db)
    const cache = createCacheRefresher(() => calendarRuntime()?.service ?? null, ctx.logger)
    setCalendarRuntime({
      ctx,
      service,
      cache,
      external,
      fetchIcs: ({ url, etag, lastModified }) => ctx.http.fetchIcs(url, { etag, lastModified }),
      dueItems: (first, last) => ctx.dueItems.collect(first, last, ['task', 'card', 'birthday'], { avatars: false }),
    })
    const store = useCalendarStore()
    ctx.dataCards.registerImport(calendarImportCard({ importIcs: (text, progress) => store.importIcs(text, progress), reload: () => store.syncReload() }))
    store.markReady()
    ctx.trash.register(calendarTrash)
    ctx.syncSources.register({ order: 60, load: async () => (await import('./store')).useCalendarStore() })
    ctx.today.register(calendarTodayCard(ctx))
    ctx.dataCards.registerExport(calendarExportCard)
    await store.loadShowExternal()
    await external.purgeDeleted().catch((err) => ctx.logger.warn(`purging removed subscriptions failed: ${String(err)}`))
    const reloadSources = async () => {
      await store.loadSources()
      await store.loadExternal()
    }
    registerSyncHandler(SOURCES_ENTITY, {
      upsert: (obj) => external.upsertFromRemote(obj),
      softDelete: (id, at) => external.softDeleteFromRemote(id, at),
      reload: reloadSources,
    })
    registerSyncHandler(`${SOURCES_ENTITY}_purged`, {
      upsert: () => undefined,
      softDelete: (id) => external.purgeFromRemote(id),
      reload: reloadSources,
    })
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
    offLinkType?.()
    offLinkType = registerEventLinkType(ctx)
    registerEventSearch(ctx)
    offCreate?.()
    offCreate = ctx.events.on('calendar:create', () => {
      void (async () => {
        await ctx.ui.navigate('/calendar')
        await store.goToday()
        const d = new Date()
        await store.createEvent(`${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`)
      })()
    })
    // The first refresh waits for the start to settle: it reads and expands
    // every event and series of its window, which with thousands of them held
    // up the first rows of the start page; the cache the last run wrote
    // serves the reminders meanwhile.
    cache.start(CACHE_START_DELAY_MS)
    stopRefresh?.()
    stopRefresh = startExternalRefresh({
      listSources: () => external.listSources(),
      getStates: () => external.getStates(),
      refresh: (id) => store.refreshSource(id),
      isRefreshing: (id) => store.isRefreshing(id),
    })
    ctx.logger.info('✅ Calendar plugin ready')
  },
  teardown() {
    offCreate?.()
    offCreate = null
    offLinkType?.()
    offLinkType = null
    stopRefresh?.()
    stopRefresh = null
    calendarRuntime()?.cache.stop()
    setCalendarRuntime(null)
  },
}

export default definition
