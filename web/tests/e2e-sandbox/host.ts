// A page for the browser tests of the plugin sandbox (built only in the e2e
// mode): the real host, frame page and runtime over the native commands (the
// loopback bridge) or the browser mock, with plugins started from their code
// and an anchor to show each one in, and a small sidebar and search over the
// shell's registries for plugins started on first use.
import '@/native/loopback'
import { createApp, h, shallowRef, type Component } from 'vue'
import { createPinia } from 'pinia'
import '@/ui/theme.css'
import { initI18n } from '@/i18n'
import { plugInBrowserMock } from '@/app/browserMock'
import { attachFrame } from '@/plugins/sandbox/frames'
import { requestSandbox, sandboxFrame, startSandbox, stopSandbox } from '@/plugins/sandbox/host'
import { isSandboxStubbed, startSandboxLazily, takeDeepSearchSet, wakeForDeepSearch } from '@/plugins/sandbox/lazy'
import { runSearch } from '@/app/shell/searchRun'
import { useShellRegistryStore } from '@/stores/shellRegistry'

// The page takes an address in the site's root, as the interface has, so
// that "sandbox.html" resolves to the real frame page.
history.replaceState(null, '', '/sandbox-host')
plugInBrowserMock()
await initI18n()
/** The view of the sidebar item last clicked. */
const shown = shallowRef<Component | null>(null)
const Sidebar = {
  setup() {
    const ui = useShellRegistryStore()
    return () =>
      h('nav', { id: 'sidebar' }, [
        ...ui.sortedSidebarItems.map((item) =>
          h('button', { class: 'sb-item', 'data-key': item.id, onClick: () => (shown.value = item.component ?? null) }, item.label),
        ),
        h('button', { id: 'close-view', onClick: () => (shown.value = null) }, 'Close'),
      ])
  },
}
createApp({
  render: () => [h(Sidebar), h('section', { id: 'view', style: 'width:480px;height:320px' }, shown.value ? [h(shown.value)] : []), h('main', { id: 'anchors' })],
})
  .use(createPinia())
  .mount('#app')

const startOptions = (id: string, source: string, permissions: string[]) => ({ id, version: '1.0.0', source, permissions })

const api = {
  async start(id: string, source: string, permissions: string[]): Promise<string> {
    try {
      await startSandbox({ id, version: '1.0.0', source, permissions })
      return 'ok'
    } catch (err) {
      return err instanceof Error ? err.message : String(err)
    }
  },
  show(id: string): void {
    const el = document.createElement('div')
    el.id = `anchor-${id}`
    el.style.cssText = 'width:480px;height:320px;margin:8px'
    document.getElementById('anchors')!.appendChild(el)
    attachFrame(id, 'main', el)
  },
  request: (id: string, what: string, fields: Record<string, unknown>) => requestSandbox(id, what, fields),
  frameName: (id: string) => sandboxFrame(id)?.getAttribute('title') ?? null,
  stop: (id: string, keepUi = false) => stopSandbox(id, { keepUi }),
  async startLazily(id: string, source: string, permissions: string[]): Promise<string> {
    try {
      await startSandboxLazily(startOptions(id, source, permissions))
      return 'ok'
    } catch (err) {
      return err instanceof Error ? err.message : String(err)
    }
  },
  stubbed: (id: string) => isSandboxStubbed(id),
  /** One global search: the titles found, and the sleeping plugins that declined. */
  async search(q: string): Promise<{ titles: string[]; declined: string[] }> {
    const groups = await runSearch(useShellRegistryStore().allSearchProviders, q, () => {})
    return { titles: groups.flatMap((g) => g.items.map((i) => i.title)), declined: takeDeepSearchSet().sort() }
  },
  deepSearch: (ids: string[]) => wakeForDeepSearch(ids),
}
;(window as unknown as { __sbx: typeof api }).__sbx = api
