// The tasks feature's entry: registers what it shows through its plugin context.
import type { PluginDefinition } from '@/plugins/loader'
import { FeaturePlaceholder } from '../placeholder'

const plugin: PluginDefinition = {
  setup(ctx) {
    ctx.ui.registerSidebarItem({
      id: 'tasks',
      label: ctx.i18n.pick({ vi: 'Công việc', en: 'Tasks' }),
      icon: 'lucide:CheckCircle2',
      order: 2,
      route: '/tasks',
      component: FeaturePlaceholder,
    })
  },
}

export default plugin
