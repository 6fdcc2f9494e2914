// The notes feature's entry: registers what it shows through its plugin context.
import { placeholderFeature } from '../placeholder'

export default placeholderFeature({ id: 'notes', label: { vi: 'Ghi chú', en: 'Notes' }, icon: 'lucide:PenLine', order: 1, route: '/notes' })
