// The files feature's entry: registers what it shows through its plugin context.
import { placeholderFeature } from '../placeholder'

export default placeholderFeature({ id: 'files', label: { vi: 'Tệp', en: 'Files' }, icon: 'lucide:Folder', order: 7, route: '/files' })
