// The calendar feature's entry: its tables and their migrations, the event
// service, sync handlers and the occurrence cache that the native reminder
// pass reads, all through the plugin context.
import type { PluginDefinition } from '@/plugins/loader'
import type { PluginContext } from '@/plugins/context'
import { registerSyncHandler } from '@/services/sync/records'
import { FeaturePlaceholder } from '../placeholder'
import { EventService, EVENTS_ENTITY } from './engine/eventService'
import { migrateAllDayToFloating, setupCalendarTables } from './engine/schema'
import { createCacheRefresher, type CacheRefresher } from './engine/occurrenceCache'

export const CALENDAR_PLUGIN_ID = 'com.zelk.calendar'

/** What the calendar's set-up made, for the store and views of the feature. */
export interface CalendarRuntime {
  ctx: PluginContext
  service: EventService
  cache: CacheRefresher
}

let runtime: CalendarRuntime | null = null

export const calendarRuntime = (): CalendarRuntime | null => runtime

const definition: PluginDefinition = {
  async setup(ctx) {
    ctx.logger.info('Setting up Calendar plugin...')
    ctx.ui.registerSidebarItem({ id: 'calendar', label: ctx.i18n.pick({ vi: 'Lịch', en: 'Calendar' }), icon: 'lucide:CalendarDays', order: 3, route: '/calendar', component: FeaturePlaceholder })
    await setupCalendarTables(ctx.db, ctx.logger)
    await migrateAllDayToFloating(ctx.db, ctx.settings, ctx.logger)
    const service = new EventService(ctx.db)
    const cache = createCacheRefresher(() => runtime?.service ?? null, ctx.logger)
    runtime = { ctx, service, cache }
    registerSyncHandler(EVENTS_ENTITY, {
      upsert: (obj) => service.upsertFromRemote(obj),
      softDelete: (id, at) => service.softDeleteFromRemote(id, at),
      reload: () => cache.schedule(),
    })
    registerSyncHandler(`${EVENTS_ENTITY}_purged`, {
      upsert: () => undefined,
      softDelete: (id) => service.purgeFromRemote(id),
      reload: () => undefined,
    })
    cache.start()
    ctx.logger.info('✅ Calendar plugin ready')
  },
  teardown() {
    runtime?.cache.stop()
    runtime = null
  },
}

export default definition
