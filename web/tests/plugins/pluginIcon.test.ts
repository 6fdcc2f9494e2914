// The plugin icon view: each form a manifest may give an icon, drawn as its
// form says, and the puzzle piece for everything it cannot draw.
import { beforeAll, describe, it, expect, vi } from 'vitest'
import { loadIcon } from '@/ui/icons'
import { flushPromises, mount } from '@vue/test-utils'
import PluginIcon from '@/app/views/settings/plugins/PluginIcon.vue'

// The sanitiser and the icon set load on first use: loaded before the cases, so each case's drawing settles at once.
beforeAll(async () => {
  await import('dompurify')
  await loadIcon('lucide:Clock')
})

async function drawn(icon: unknown) {
  const w = mount(PluginIcon, { props: { icon: icon as never } })
  for (let i = 0; i < 5; i++) await flushPromises()
  return w
}

type Kind = 'named' | 'text' | 'svg' | 'image' | 'default'

function kindOf(w: Awaited<ReturnType<typeof drawn>>): Kind {
  if (w.find('.plugin-icon--default').exists()) return 'default'
  if (w.find('.plugin-icon--svg').exists()) return 'svg'
  if (w.find('img').exists()) return 'image'
  return w.find('svg').exists() ? 'named' : 'text'
}

describe('a plugin icon', () => {
  const cases: { icon: unknown; want: 'named' | 'text' | 'svg' | 'image' | 'default'; text?: string }[] = [
    { icon: 'lucide:Clock', want: 'named' },
    { icon: 'lucide:NoSuchIconAnywhere', want: 'default' },
    { icon: 'lni lni-rocket', want: 'default' },
    { icon: '📦', want: 'text', text: '📦' },
    { icon: '', want: 'default' },
    { icon: { type: 'svg', content: '<svg viewBox="0 0 4 4"><rect width="4" height="4"/></svg>' }, want: 'svg' },
    { icon: { type: 'svg', content: '<script>alert(1)</script>' }, want: 'default' },
    { icon: { type: 'image', path: 'icon.png' }, want: 'image' },
    { icon: { type: 'url', href: 'data:image/png;base64,AAAA' }, want: 'image' },
    { icon: { type: 'url', href: 'https://tracker.example/p.png' }, want: 'default' },
    { icon: { type: 'image', path: '//tracker.example/p.png' }, want: 'default' },
    { icon: { type: 'svg-file', path: 'javascript:alert(1)' }, want: 'default' },
    { icon: { type: 'gif', path: 'x' }, want: 'default' },
  ]
  it.each(cases)('$icon is drawn as $want', async (c) => {
    const w = await drawn(c.icon)
    // A named icon and an SVG arrive a moment later; a case drawn as the puzzle piece has had its moment too.
    if (c.want === 'default') await new Promise((r) => setTimeout(r, 30))
    await vi.waitFor(() => expect(kindOf(w), w.html()).toBe(c.want))
    if (c.text) expect(w.text()).toBe(c.text)
  })

  it('inlines an SVG without its scripts and event attributes', async () => {
    const w = await drawn({ type: 'svg', content: '<svg onload="alert(1)"><script>alert(2)</script><circle r="2" onclick="x()"/></svg>' })
    await vi.waitFor(() => expect(kindOf(w)).toBe('svg'))
    const html = w.find('.plugin-icon--svg').html()
    expect(html).toContain('<circle')
    expect(html).not.toMatch(/script|onload|onclick/)
  })

  it('inlines an SVG without what could restyle the page or reach another server', async () => {
    const w = await drawn({
      type: 'svg',
      content:
        '<svg><style>body { display: none }</style><rect width="4" height="4" style="position:fixed;inset:0"/>' +
        '<a href="https://elsewhere.example/"><circle r="1"/></a><image href="https://tracker.example/p.png"/>' +
        '<use href="https://tracker.example/s.svg#x"/><filter><feImage href="https://tracker.example/f.png"/></filter></svg>',
    })
    await vi.waitFor(() => expect(kindOf(w)).toBe('svg'))
    const html = w.find('.plugin-icon--svg').html()
    expect(html).toContain('<rect')
    expect(html).not.toMatch(/<style|display: none|position:fixed|<a |<image|<use|feimage|href|example/i)
  })

  it('is 20 pixels unless the caller says otherwise', async () => {
    expect((await drawn('📦')).find('span').attributes('style')).toContain('font-size: 20px')
  })
})

describe("a plugin's sidebar item", () => {
  it('shows its icon in every form a plugin may give: a named icon, an emoji, the puzzle piece for a name the set lacks', async () => {
    const { createPinia, setActivePinia } = await import('pinia')
    const { createAppRouter } = await import('@/app/router')
    const { useShellRegistryStore } = await import('@/stores/shellRegistry')
    const { installCatalogue, currentLanguage } = await import('@/i18n')
    const en = (await import('@/i18n/en')).default
    const Sidebar = (await import('@/app/shell/Sidebar.vue')).default
    installCatalogue('en', en)
    currentLanguage.value = 'en'
    const pinia = createPinia()
    setActivePinia(pinia)
    const registry = useShellRegistryStore()
    const items = { clock: 'lucide:Clock', parcel: '📦', odd: 'lucide:NoSuchIconAnywhere' }
    for (const [id, icon] of Object.entries(items)) registry.registerSidebarItem('com.acme.icons', { id, label: id, icon, route: '/plugin/com.acme.icons', order: 90 })
    const router = createAppRouter(true)
    await router.push('/notes')
    const w = mount(Sidebar, { global: { plugins: [pinia, router] } })
    const button = (id: string) => w.find(`[data-id="com.acme.icons:${id}"]`)
    await vi.waitFor(() => expect(button('clock').find('svg.lucide-clock').exists()).toBe(true))
    expect(button('parcel').text()).toBe('📦')
    expect(button('odd').find('.plugin-icon--default').exists()).toBe(true)
    w.unmount()
  })
})
