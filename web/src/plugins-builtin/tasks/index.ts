// The tasks feature's entry: registers what it shows through its plugin context.
import { placeholderFeature } from '../placeholder'

export default placeholderFeature({ id: 'tasks', label: { vi: 'Công việc', en: 'Tasks' }, icon: 'lucide:CheckCircle2', order: 2, route: '/tasks' })
