// The contacts feature's entry: registers what it shows through its plugin context.
import { placeholderFeature } from '../placeholder'

export default placeholderFeature({ id: 'contacts', label: { vi: 'Danh bạ', en: 'Contacts' }, icon: 'lucide:Users', order: 5, route: '/contacts' })
