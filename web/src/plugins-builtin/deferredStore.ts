// A feature's store loaded on first use instead of at its plugin's set-up
// (the store with its services is most of a feature's code): the set-up hands
// over its context, the store module announces itself once it is evaluated
// (the feature's screen, a command, a search result, the sync engine, the
// trash), and whichever comes second starts the store's services on that
// context; a later set-up starts them again.
import type { PluginContext } from '@/plugins/context'

export interface DeferredStore<M> {
  /** The plugin's set-up ran with this context (null at tear-down). */
  setUp(ctx: PluginContext | null): void
  /** The context of the plugin's last set-up, if it is set up. */
  context(): PluginContext | null
  /** Called by the store module once it is evaluated. */
  loaded(mod: M): void
  /** The store module when it has loaded, without loading it. */
  current(): M | null
  /** The store module, loading it (and so starting its services) on first need. */
  load(): Promise<M>
}

export function deferredStore<M>(importer: () => Promise<M>, start: (mod: M, ctx: PluginContext) => void): DeferredStore<M> {
  let ctx: PluginContext | null = null
  let mod: M | null = null
  const run = () => {
    if (ctx && mod) start(mod, ctx)
  }
  return {
    setUp(next) {
      ctx = next
      run()
    },
    context: () => ctx,
    loaded(m) {
      mod = m
      run()
    },
    current: () => mod,
    load: async () => mod ?? (await importer()),
  }
}
