// The calendar feature's runtime (../featureRuntime.ts): what the calendar's
// set-up made (its plugin context, the event service and the occurrence-cache
// refresher), kept for the store and views of the feature. The set-up makes
// these services itself and hands them over with its context. Null until the
// plugin has started.
import type { PluginContext } from '@/plugins/context'
import { featureRuntime } from '../featureRuntime'
import type { EventService } from './engine/eventService'
import type { ExternalCalendarService, FetchIcs } from './engine/externalService'
import type { CacheRefresher } from './engine/occurrenceCache'
import type { DueItem } from '@/services/dueItems'

export const CALENDAR_PLUGIN_ID = 'com.zelk.calendar'

export type { DueItem }

export interface CalendarRuntime {
  ctx: PluginContext
  service: EventService
  cache: CacheRefresher
  /** The subscribed calendars' data service and the feed download. */
  external?: ExternalCalendarService
  fetchIcs?: FetchIcs
  /** The due items of a range of days (inclusive), when a source for them exists. */
  dueItems?: (first: string, last: string) => Promise<DueItem[]>
}

const feature = featureRuntime<CalendarRuntime, CalendarRuntime>(
  (made) => made,
  (made) => ({ calendar: made.service, 'calendar-ext': made.external }),
)

export const calendarRuntime = (): CalendarRuntime | null => (feature.context() ? feature.started() : null)

/** The set-up hands over what it made (null at tear-down). */
export function setCalendarRuntime(r: CalendarRuntime | null): void {
  if (r) feature.storeLoaded(r)
  feature.setUp(r?.ctx ?? null)
}
