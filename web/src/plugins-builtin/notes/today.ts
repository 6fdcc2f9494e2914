// The notes' card of the Today page: up to six pinned notes, the latest
// changed first (shown only when there are some).
import { defineAsyncComponent } from 'vue'
import { t } from '@/i18n'
import type { PluginContext } from '@/plugins/context'
import type { TodayCard } from '@/plugins/extensions/today'

export interface PinnedNote {
  id: string
  title: string
}

export function pinnedTodayCard(ctx: PluginContext): TodayCard<PinnedNote[]> {
  return {
    id: 'pinned-notes',
    order: 60,
    component: defineAsyncComponent(() => import('./views/PinnedTodayCard.vue')),
    async load() {
      const rows = await ctx.db.query<{ id: string; title: string }>(
        'SELECT id, title, updated_at FROM notes WHERE is_pinned = 1 AND COALESCE(is_deleted, 0) = 0 ORDER BY updated_at DESC LIMIT 6',
      )
      return rows.map((r) => ({ id: r.id, title: r.title || t('common.untitled') }))
    },
  }
}
