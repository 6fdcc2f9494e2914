// The journal feature's entry: registers what it shows through its plugin context.
import { placeholderFeature } from '../placeholder'

export default placeholderFeature({ id: 'journal', label: { vi: 'Nhật ký', en: 'Journal' }, icon: 'lucide:BookOpen', order: 6, route: '/journal' })
