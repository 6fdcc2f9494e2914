// The calendar feature's entry: registers what it shows through its plugin context.
import type { PluginDefinition } from '@/plugins/loader'
import { FeaturePlaceholder } from '../placeholder'

const plugin: PluginDefinition = {
  setup(ctx) {
    ctx.ui.registerSidebarItem({
      id: 'calendar',
      label: ctx.i18n.pick({ vi: 'Lịch', en: 'Calendar' }),
      icon: 'lucide:CalendarDays',
      order: 3,
      route: '/calendar',
      component: FeaturePlaceholder,
    })
  },
}

export default plugin
