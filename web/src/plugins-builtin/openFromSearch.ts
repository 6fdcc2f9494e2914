// Opening an item found by search or a link: navigate to the feature's
// route, then run the opener once the current task ends.
import type { PluginContext } from '@/plugins/context'

export function openFromSearch(ctx: Pick<PluginContext, 'ui'>, route: string, opener: () => unknown): void {
  void ctx.ui.navigate(route).catch((err: unknown) => console.warn('[openFromSearch] navigate:', err))
  setTimeout(() => {
    void Promise.resolve()
      .then(opener)
      .catch((err: unknown) => console.warn('[openFromSearch] open:', err))
  }, 0)
}
