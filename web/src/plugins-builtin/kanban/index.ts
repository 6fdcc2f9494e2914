// The kanban feature's entry: registers what it shows through its plugin context.
import { placeholderFeature } from '../placeholder'

export default placeholderFeature({ id: 'kanban', label: { vi: 'Kanban', en: 'Kanban' }, icon: 'lucide:Trello', order: 4, route: '/kanban' })
