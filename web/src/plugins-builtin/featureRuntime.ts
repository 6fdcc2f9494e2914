// The runtime every built-in feature keeps its plugin context and its store's
// start in. The plugin's set-up hands over its context; the store module
// hands over its part (what starting needs) once it is evaluated, whether it
// was loaded at the set-up or on first use later (the feature's screen, a
// command, a search result, the sync engine, the trash); whichever comes
// second starts the store's services on that context, and what the start
// answers (the feature's services) is kept for the store and the views. A
// later set-up starts them again.
//
// A feature's runtime lives in a module of its own (runtime.ts) that the
// store, the views and the entry import; the module that loads the store on
// first need (storeLoader) is one the store does not import, so the two never
// import each other.
//
// The end-to-end tests seed data through the features' services: each start
// also lists what it started, by name, in window.__zelk_plugin_services.
// Nothing in the interface reads that list.
import type { PluginContext } from '@/plugins/context'

declare global {
  interface Window {
    __zelk_plugin_services?: Map<string, unknown>
  }
}

/** What a start answered, by the names the end-to-end tests take it under. */
export type TestNames<R> = (started: R) => Record<string, unknown>

function listForTests(named: Record<string, unknown>): void {
  if (typeof window === 'undefined') return
  window.__zelk_plugin_services ??= new Map()
  for (const [name, value] of Object.entries(named)) window.__zelk_plugin_services.set(name, value)
}

export interface FeatureRuntime<S, R = void> {
  /** The plugin's set-up ran with this context (null at tear-down). */
  setUp(ctx: PluginContext | null): void
  /** The context of the plugin's last set-up, if it is set up. */
  context(): PluginContext | null
  /** Called by the store module once it is evaluated, with its part. */
  storeLoaded(store: S): void
  /** The store module's part when it has loaded, without loading it. */
  store(): S | null
  /** What the last start answered (the feature's services); kept until the next start. */
  started(): R | null
}

export function featureRuntime<S, R = void>(start: (store: S, ctx: PluginContext) => R, testNames?: TestNames<R>): FeatureRuntime<S, R> {
  let ctx: PluginContext | null = null
  let store: S | null = null
  let started: R | null = null
  const run = () => {
    if (!ctx || !store) return
    const now = start(store, ctx)
    started = now
    if (testNames) listForTests(testNames(now))
  }
  return {
    setUp(next) {
      ctx = next
      run()
    },
    context: () => ctx,
    storeLoaded(s) {
      store = s
      run()
    },
    store: () => store,
    started: () => started,
  }
}

/**
 * The store's part, loading its module on first need: evaluating the module
 * hands its part to the runtime (and so starts its services).
 */
export function storeLoader<S, R>(runtime: FeatureRuntime<S, R>, importer: () => Promise<unknown>): () => Promise<S> {
  return async () => {
    const have = runtime.store()
    if (have) return have
    await importer()
    const loaded = runtime.store()
    if (!loaded) throw new Error('the store module did not hand its part to the feature runtime')
    return loaded
  }
}
