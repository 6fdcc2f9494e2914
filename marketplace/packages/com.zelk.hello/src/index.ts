// Hello: a page in the sidebar that greets the user for the time of day with
// today's date, its ISO week, the day of the year and the days left in it,
// and a command that answers with the same greeting.
//
// Built into dist/index.js as one classic script: Vue comes from the page's
// global (the plugin frame gives it its own copy), and the definition is
// handed over in __ZELK_PLUGIN_EXPORT__.
import { defineComponent, h } from 'vue'
import type { PluginContext } from '@/plugins/context'
import type { PluginDefinition } from '@/plugins/loader'
import { dayFacts } from './day'
import { GREETING, T, factsLine, longDate, type Pick } from './texts'

const STYLE = `
.hello { box-sizing: border-box; height: 100%; display: flex; flex-direction: column; justify-content: center; align-items: center; gap: 10px; padding: 24px; text-align: center; color: var(--fg); background: var(--bg); font: inherit; }
.hello__greeting { margin: 0; font-size: 2em; }
.hello__date { margin: 0; font-size: 1.1em; }
.hello__facts { margin: 0; color: var(--fg-soft); font-variant-numeric: tabular-nums; }
.hello__version { margin: 12px 0 0; font-size: 0.8em; color: var(--fg-soft); }
`

function addStyle(): void {
  if (document.querySelector('style[data-hello]')) return
  const el = document.createElement('style')
  el.dataset.hello = ''
  el.textContent = STYLE
  document.head.appendChild(el)
}

const plugin = {
  setup(ctx: PluginContext) {
    const pick: Pick = (t) => ctx.i18n.pick(t)
    const tag = ctx.i18n.localeTag

    const view = defineComponent({
      name: 'HelloView',
      setup() {
        addStyle()
        // Taken each time the page is drawn: no timer keeps the plugin awake.
        return () => {
          const now = new Date()
          const facts = dayFacts(now)
          return h('section', { class: 'hello', 'data-plugin': 'hello' }, [
            h('h1', { class: 'hello__greeting', 'data-field': 'greeting' }, pick(GREETING[facts.part])),
            h('p', { class: 'hello__date', 'data-field': 'date' }, longDate(now, tag)),
            h('p', { class: 'hello__facts', 'data-field': 'facts' }, factsLine(facts, pick)),
            h('p', { class: 'hello__version', 'data-field': 'version' }, `${pick(T.version)} ${ctx.version}`),
          ])
        }
      },
    })

    ctx.ui.registerSidebarItem({ id: 'main', label: pick(T.title), icon: 'lucide:Hand', component: view })
    ctx.ui.registerCommand({
      id: 'greet',
      label: pick(T.command),
      icon: 'lucide:Hand',
      handler: () => {
        const now = new Date()
        ctx.notify({ type: 'info', title: pick(GREETING[dayFacts(now).part]), message: longDate(now, tag) })
      },
    })
  },
} satisfies PluginDefinition

;(globalThis as { __ZELK_PLUGIN_EXPORT__?: unknown }).__ZELK_PLUGIN_EXPORT__ = plugin
