// Word count: a page in the sidebar where the user pastes or types a text and
// sees its words, characters and reading time as it changes, and a command
// that answers with the count of the text kept there. The text is kept in the
// plugin's own storage, so it is there again after a restart.
//
// Built into dist/index.js as one classic script: Vue comes from the page's
// global (the plugin frame gives it its own copy), and the definition is
// handed over in __ZELK_PLUGIN_EXPORT__.
import { computed, defineComponent, h, onBeforeUnmount, ref } from 'vue'
import type { PluginContext } from '@/plugins/context'
import type { PluginDefinition } from '@/plugins/loader'
import { countText } from './count'
import { T, minutesText, summary, type Pick, type Texts } from './texts'

const TEXT_KEY = 'text'
const SAVE_DELAY_MS = 400

const STYLE = `
.wc { box-sizing: border-box; height: 100%; display: flex; flex-direction: column; gap: 12px; padding: 20px 24px; color: var(--fg); background: var(--bg); font: inherit; }
.wc__title { margin: 0; font-size: 1.3em; }
.wc__text { flex: 1; min-height: 160px; resize: none; padding: 10px 12px; border: 1px solid var(--border); border-radius: var(--radius, 6px); background: var(--bg-elev, var(--bg)); color: var(--fg); font: inherit; line-height: 1.5; }
.wc__text:focus-visible { outline: 2px solid var(--accent); outline-offset: 1px; }
.wc__stats { display: grid; grid-template-columns: repeat(auto-fit, minmax(150px, 1fr)); gap: 8px; margin: 0; }
.wc__stat { padding: 8px 12px; border: 1px solid var(--border); border-radius: var(--radius, 6px); background: var(--bg-soft); }
.wc__stat dt { font-size: 0.8em; color: var(--fg-soft); }
.wc__stat dd { margin: 2px 0 0; font-size: 1.3em; font-variant-numeric: tabular-nums; }
.wc__bar { display: flex; justify-content: flex-end; }
.wc__clear { padding: 5px 12px; border: 1px solid var(--border); border-radius: var(--radius, 6px); background: var(--bg-soft); color: var(--fg); font: inherit; cursor: pointer; }
.wc__clear:disabled { opacity: 0.5; cursor: default; }
.wc__clear:focus-visible { outline: 2px solid var(--accent); outline-offset: 1px; }
`

function addStyle(): void {
  if (document.querySelector('style[data-wordcount]')) return
  const el = document.createElement('style')
  el.dataset.wordcount = ''
  el.textContent = STYLE
  document.head.appendChild(el)
}

const plugin = {
  async setup(ctx: PluginContext) {
    const pick: Pick = (t) => ctx.i18n.pick(t)
    const stored = await ctx.storage.getItem(TEXT_KEY)
    const text = ref(typeof stored === 'string' ? stored : '')
    let timer: ReturnType<typeof setTimeout> | undefined
    const save = () => {
      clearTimeout(timer)
      timer = undefined
      ctx.storage.setItem(TEXT_KEY, text.value).catch((err: unknown) => ctx.logger.error(pick(T.saveFailed), err))
    }

    const view = defineComponent({
      name: 'WordCountView',
      setup() {
        addStyle()
        const counts = computed(() => countText(text.value))
        const onInput = (e: Event) => {
          text.value = (e.target as HTMLTextAreaElement).value
          clearTimeout(timer)
          timer = setTimeout(save, SAVE_DELAY_MS)
        }
        const clear = () => {
          text.value = ''
          save()
        }
        // Leaving the page keeps what was typed in the last moment too.
        onBeforeUnmount(() => {
          if (timer !== undefined) save()
        })
        const stat = (label: Texts, value: string, field: string) =>
          h('div', { class: 'wc__stat' }, [h('dt', pick(label)), h('dd', { 'data-field': field }, value)])
        return () =>
          h('section', { class: 'wc', 'data-plugin': 'wordcount' }, [
            h('h1', { class: 'wc__title' }, pick(T.title)),
            h('textarea', {
              class: 'wc__text',
              value: text.value,
              placeholder: pick(T.placeholder),
              'aria-label': pick(T.placeholder),
              spellcheck: false,
              onInput,
            }),
            h('dl', { class: 'wc__stats', 'aria-live': 'polite' }, [
              stat(T.words, String(counts.value.words), 'words'),
              stat(T.characters, String(counts.value.characters), 'characters'),
              stat(T.noSpaces, String(counts.value.charactersNoSpaces), 'no-spaces'),
              stat(T.reading, minutesText(counts.value.readingMinutes, pick), 'reading'),
            ]),
            h('div', { class: 'wc__bar' }, [h('button', { type: 'button', class: 'wc__clear', disabled: text.value === '', onClick: clear }, pick(T.clear))]),
          ])
      },
    })

    ctx.ui.registerSidebarItem({ id: 'main', label: pick(T.title), icon: 'lucide:Hash', component: view })
    ctx.ui.registerCommand({
      id: 'count',
      label: pick(T.command),
      icon: 'lucide:Hash',
      handler: () => {
        const current = text.value
        ctx.notify({ type: 'info', title: pick(T.title), message: current.trim() === '' ? pick(T.empty) : summary(countText(current), pick) })
      },
    })
  },
} satisfies PluginDefinition

;(globalThis as { __ZELK_PLUGIN_EXPORT__?: unknown }).__ZELK_PLUGIN_EXPORT__ = plugin
