// The notes feature's entry: registers what it shows through its plugin context.
import type { PluginDefinition } from '@/plugins/loader'
import { FeaturePlaceholder } from '../placeholder'

const plugin: PluginDefinition = {
  setup(ctx) {
    ctx.ui.registerSidebarItem({
      id: 'notes',
      label: ctx.i18n.pick({ vi: 'Ghi chú', en: 'Notes' }),
      icon: 'lucide:PenLine',
      order: 1,
      route: '/notes',
      component: FeaturePlaceholder,
    })
  },
}

export default plugin
