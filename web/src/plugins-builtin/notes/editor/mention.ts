// Mentions of other notes: an inline atom {id, label} shown as "[[label", and
// the "[[" trigger that offers the notes whose title holds the typed text.
import { Extension, Node, mergeAttributes } from '@tiptap/core'
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state'
import { foldForSearch } from '@/services/fold'

export const MENTION_LIMIT = 8
/** Longer typed texts after "[[" are taken as prose, not as a search. */
const MAX_QUERY = 100
const LEAF = '\ufffc'

export interface MentionCandidate {
  id: string
  label: string
}

/** At most eight notes other than the open one whose title holds the text (folded as search folds: case and diacritics aside; all for an empty text). */
export function mentionCandidates(
  notes: readonly { id: string; title: string }[],
  openId: string | null,
  query: string,
  untitled: string,
): MentionCandidate[] {
  const q = foldForSearch(query)
  const out: MentionCandidate[] = []
  for (const n of notes) {
    if (n.id === openId) continue
    if (q !== '' && !foldForSearch(n.title).includes(q)) continue
    out.push({ id: n.id, label: n.title.trim() === '' ? `(${untitled})` : n.title })
    if (out.length === MENTION_LIMIT) break
  }
  return out
}

/** The "[[" being typed before the cursor: its range in the document and the text after the brackets. */
export interface MentionQuery {
  from: number
  to: number
  query: string
}

export function findMentionQuery(state: EditorState): MentionQuery | null {
  const { $from, empty } = state.selection
  if (!empty || !$from.parent.isTextblock || $from.parent.type.spec.code) return null
  // One character per position: text as itself, every inline leaf as one mark.
  const before = $from.parent.textBetween(0, $from.parentOffset, undefined, LEAF)
  const at = before.lastIndexOf('[[')
  if (at < 0) return null
  const query = before.slice(at + 2)
  if (query.length > MAX_QUERY || query.includes(LEAF) || query.includes(']]')) return null
  return { from: $from.start() + at, to: $from.pos, query }
}

export const mentionKey = new PluginKey<{ dismissedAt: number | null }>('noteMention')

export interface MentionOptions {
  /** The trigger appeared, changed or went away (null). */
  onChange: (q: MentionQuery | null) => void
  /** A key while the list is open; true when the list used it. */
  onKey: (key: string) => boolean
}

/** The "[[" trigger: reports the query as it changes and lends its keys to the list; Escape closes it until the next trigger. */
export const MentionTrigger = Extension.create<MentionOptions>({
  name: 'mentionTrigger',
  priority: 1000,
  addOptions: () => ({ onChange: () => {}, onKey: () => false }),
  addProseMirrorPlugins() {
    const options = this.options
    const current = (state: EditorState): MentionQuery | null => {
      const q = findMentionQuery(state)
      return q && mentionKey.getState(state)?.dismissedAt !== q.from ? q : null
    }
    return [
      new Plugin({
        key: mentionKey,
        state: {
          init: (): { dismissedAt: number | null } => ({ dismissedAt: null }),
          apply(tr, value) {
            const meta = tr.getMeta(mentionKey) as { dismissedAt: number | null } | undefined
            if (meta) return meta
            if (value.dismissedAt === null || !tr.docChanged) return value
            const mapped = tr.mapping.mapResult(value.dismissedAt)
            return { dismissedAt: mapped.deleted ? null : mapped.pos }
          },
        },
        view: () => {
          let last = ''
          const report = (state: EditorState) => {
            const q = current(state)
            const key = q ? `${q.from}:${q.query}` : ''
            if (key === last) return
            last = key
            options.onChange(q)
          }
          return {
            update: (view) => report(view.state),
            destroy: () => options.onChange(null),
          }
        },
        props: {
          handleKeyDown(view, event) {
            const q = current(view.state)
            if (!q || event.isComposing) return false
            if (event.key === 'Escape') {
              view.dispatch(view.state.tr.setMeta(mentionKey, { dismissedAt: q.from }))
              return true
            }
            if (!['ArrowDown', 'ArrowUp', 'Enter', 'Tab'].includes(event.key)) return false
            if (!options.onKey(event.key)) return false
            event.preventDefault()
            return true
          },
        },
      }),
    ]
  },
})

/** A mention of another note inside the text. */
export const NoteMention = Node.create({
  name: 'mention',
  group: 'inline',
  inline: true,
  atom: true,
  selectable: false,
  addAttributes() {
    return {
      id: { default: null, parseHTML: (el: HTMLElement) => el.getAttribute('data-id'), renderHTML: (a: { id?: string | null }) => (a.id ? { 'data-id': a.id } : {}) },
      label: {
        default: '',
        parseHTML: (el: HTMLElement) => el.getAttribute('data-label') ?? (el.textContent ?? '').replace(/^\[\[/, ''),
        renderHTML: (a: { label?: string | null }) => ({ 'data-label': a.label ?? '' }),
      },
    }
  },
  parseHTML: () => [{ tag: 'span[data-type="mention"]' }],
  renderHTML({ node, HTMLAttributes }) {
    return ['span', mergeAttributes({ 'data-type': 'mention', class: 'note-mention' }, HTMLAttributes), `[[${String(node.attrs.label ?? '')}`]
  },
  renderText: ({ node }) => `[[${String(node.attrs.label ?? '')}`,
})
