// The contacts feature's entry: registers what it shows through its plugin context.
import type { PluginDefinition } from '@/plugins/loader'
import { FeaturePlaceholder } from '../placeholder'

const plugin: PluginDefinition = {
  setup(ctx) {
    ctx.ui.registerSidebarItem({
      id: 'contacts',
      label: ctx.i18n.pick({ vi: 'Danh bạ', en: 'Contacts' }),
      icon: 'lucide:Users',
      order: 5,
      route: '/contacts',
      component: FeaturePlaceholder,
    })
  },
}

export default plugin
