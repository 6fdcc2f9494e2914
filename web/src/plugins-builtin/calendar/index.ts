// The calendar feature's entry: registers what it shows through its plugin context.
import { placeholderFeature } from '../placeholder'

export default placeholderFeature({ id: 'calendar', label: { vi: 'Lịch', en: 'Calendar' }, icon: 'lucide:CalendarDays', order: 3, route: '/calendar' })
