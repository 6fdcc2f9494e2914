// A view's load: once as soon as its data source is ready, and again each
// time the (kept-alive) view is shown, when its caller wants a refresh.
import { onActivated, onMounted, watch } from 'vue'

export interface ViewLoadOptions {
  ready: () => boolean
  load: () => unknown
  refreshOnReturn?: boolean | (() => boolean)
  onEnter?: () => void
}

export function useViewLoad(opts: ViewLoadOptions) {
  let loaded = false
  let mounted = false
  let firstActivation = true
  const run = () => {
    loaded = true
    void Promise.resolve()
      .then(opts.load)
      .catch(() => {
        /* the store shows its own load error */
      })
  }
  const tryFirst = () => {
    if (!loaded && opts.ready()) run()
  }
  watch(() => opts.ready(), tryFirst, { immediate: true })
  onMounted(() => {
    mounted = true
    opts.onEnter?.()
  })
  onActivated(() => {
    if (!mounted) return
    // The first activation follows the mount directly; only later ones are returns.
    if (firstActivation) {
      firstActivation = false
      return
    }
    opts.onEnter?.()
    const refresh = typeof opts.refreshOnReturn === 'function' ? opts.refreshOnReturn() : (opts.refreshOnReturn ?? true)
    if (loaded) {
      if (refresh && opts.ready()) run()
    } else tryFirst()
  })
}
