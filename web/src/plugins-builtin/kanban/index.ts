// The kanban feature's entry: registers what it shows through its plugin context.
import type { PluginDefinition } from '@/plugins/loader'
import { FeaturePlaceholder } from '../placeholder'

const plugin: PluginDefinition = {
  setup(ctx) {
    ctx.ui.registerSidebarItem({
      id: 'kanban',
      label: ctx.i18n.pick({ vi: 'Kanban', en: 'Kanban' }),
      icon: 'lucide:Trello',
      order: 4,
      route: '/kanban',
      component: FeaturePlaceholder,
    })
  },
}

export default plugin
