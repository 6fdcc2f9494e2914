// What a built-in feature registers until its own views exist: its sidebar
// item, whose page is the welcome view (loaded on first use).
import { defineAsyncComponent } from 'vue'
import type { PluginDefinition } from '@/plugins/loader'

export const FeaturePlaceholder = defineAsyncComponent(() => import('@/app/views/WelcomeView.vue'))

export interface FeatureItem {
  id: string
  label: { vi: string; en: string }
  icon: string
  order: number
  route: string
}

/** A definition whose setup registers only the feature's sidebar item, through the context. */
export function placeholderFeature(item: FeatureItem): PluginDefinition {
  return {
    setup(ctx) {
      ctx.ui.registerSidebarItem({ ...item, label: ctx.i18n.pick(item.label), component: FeaturePlaceholder })
    },
  }
}
