// The journal feature's entry: registers what it shows through its plugin context.
import type { PluginDefinition } from '@/plugins/loader'
import { FeaturePlaceholder } from '../placeholder'

const plugin: PluginDefinition = {
  setup(ctx) {
    ctx.ui.registerSidebarItem({
      id: 'journal',
      label: ctx.i18n.pick({ vi: 'Nhật ký', en: 'Journal' }),
      icon: 'lucide:BookOpen',
      order: 6,
      route: '/journal',
      component: FeaturePlaceholder,
    })
  },
}

export default plugin
