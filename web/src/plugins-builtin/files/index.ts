// The files feature's entry: registers what it shows through its plugin context.
import type { PluginDefinition } from '@/plugins/loader'
import { FeaturePlaceholder } from '../placeholder'

const plugin: PluginDefinition = {
  setup(ctx) {
    ctx.ui.registerSidebarItem({
      id: 'files',
      label: ctx.i18n.pick({ vi: 'Tệp', en: 'Files' }),
      icon: 'lucide:Folder',
      order: 7,
      route: '/files',
      component: FeaturePlaceholder,
    })
  },
}

export default plugin
