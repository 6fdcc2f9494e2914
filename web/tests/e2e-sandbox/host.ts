// A page for the browser tests of the plugin sandbox (built only in the e2e
// mode): the real host, frame page and runtime over the browser mock, with
// plugins started from their code and an anchor to show each one in.
import { createApp, h } from 'vue'
import { createPinia } from 'pinia'
import '@/ui/theme.css'
import { initI18n } from '@/i18n'
import { attachSandbox, requestSandbox, sandboxFrame, startSandbox, stopSandbox } from '@/plugins/sandbox/host'

// The page takes an address in the site's root, as the interface has, so
// that "sandbox.html" resolves to the real frame page.
history.replaceState(null, '', '/sandbox-host')
await initI18n()
createApp({ render: () => h('main', { id: 'anchors' }) })
  .use(createPinia())
  .mount('#app')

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
    attachSandbox(id, 'main', el)
  },
  request: (id: string, what: string, fields: Record<string, unknown>) => requestSandbox(id, what, fields),
  frameName: (id: string) => sandboxFrame(id)?.getAttribute('title') ?? null,
  stop: (id: string) => stopSandbox(id),
}
;(window as unknown as { __sbx: typeof api }).__sbx = api
