// The tasks in the trash, each with its project's name, as the trash's source
// of this feature.
import { CheckSquare } from 'lucide-vue-next'
import { t } from '@/i18n'
import type { TrashItem, TrashSource } from '@/plugins/extensions/trash'
import type { Task } from './taskService'

export const taskTrashItem = (x: Pick<Task, 'id' | 'title' | 'deletedAt' | 'projectId'>, projectName: (id: string | null) => string): TrashItem => ({
  id: x.id,
  title: x.title.trim() || t('common.untitledTask'),
  deletedAt: x.deletedAt,
  after: projectName(x.projectId),
})

export const tasksTrash: TrashSource = {
  id: 'tasks',
  label: 'trash.tasks',
  icon: CheckSquare,
  order: 20,
  async open() {
    const tasks = (await import('./store')).useTasksStore()
    const projectName = (id: string | null) => (id ? (tasks.projects.find((p) => p.id === id)?.name ?? '') : '')
    return {
      ready: () => tasks.serviceReady,
      load: () => Promise.all([tasks.loadTrashed(), tasks.projects.length > 0 ? null : tasks.loadProjects()]).then(() => undefined),
      items: () => tasks.trashedTasks.map((x) => taskTrashItem(x, projectName)),
      restore: (id) => tasks.restoreTask(id),
      purge: (id) => tasks.permanentDeleteTask(id),
    }
  },
}
