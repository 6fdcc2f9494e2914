// Find and replace in the note: literal, case-insensitive matches inside each
// text block over the text of its text pieces (a non-text inline node ends a
// run), shown as decorations that follow the document's changes.
import { Extension } from '@tiptap/core'
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'
import type { Node as PmNode } from '@tiptap/pm/model'

export interface Match {
  from: number
  to: number
}

interface FindState {
  query: string
  current: number
  decorations: DecorationSet
}

export const findKey = new PluginKey<FindState>('findReplace')

/** Every match of the query in the document, in order. */
export function findMatches(doc: PmNode, query: string): Match[] {
  const q = query.toLowerCase()
  if (q === '') return []
  const out: Match[] = []
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true
    let text = ''
    let starts: number[] = []
    const flush = () => {
      const lower = text.toLowerCase()
      for (let i = lower.indexOf(q); i >= 0; i = lower.indexOf(q, i + q.length)) out.push({ from: starts[i]!, to: starts[i + q.length - 1]! + 1 })
      text = ''
      starts = []
    }
    node.forEach((child, offset) => {
      if (child.isText) {
        const base = pos + 1 + offset
        for (let i = 0; i < child.text!.length; i++) starts.push(base + i)
        text += child.text
      } else flush()
    })
    flush()
    return false
  })
  return out
}

function decorate(doc: PmNode, matches: Match[], current: number): DecorationSet {
  return DecorationSet.create(
    doc,
    matches.map((m, i) => Decoration.inline(m.from, m.to, { class: i === current ? 'find-match find-match-current' : 'find-match' })),
  )
}

function setSearch(tr: Transaction, state: EditorState, query: string, current: number): Transaction {
  const matches = findMatches(state.doc, query)
  return tr.setMeta(findKey, { query, current, decorations: decorate(state.doc, matches, current) })
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    findReplace: {
      setFindQuery: (query: string, current?: number) => ReturnType
      clearFind: () => ReturnType
    }
  }
}

export const FindReplace = Extension.create({
  name: 'findReplace',
  addCommands() {
    return {
      setFindQuery:
        (query: string, current = 0) =>
        ({ state, tr, dispatch }) => {
          if (dispatch) setSearch(tr, state, query, current)
          return true
        },
      clearFind:
        () =>
        ({ tr, dispatch }) => {
          if (dispatch) tr.setMeta(findKey, { query: '', current: 0, decorations: DecorationSet.empty })
          return true
        },
    }
  },
  addProseMirrorPlugins() {
    return [
      new Plugin<FindState>({
        key: findKey,
        state: {
          init: () => ({ query: '', current: 0, decorations: DecorationSet.empty }),
          apply(tr, value) {
            const meta = tr.getMeta(findKey) as FindState | undefined
            if (meta) return meta
            return tr.docChanged ? { ...value, decorations: value.decorations.map(tr.mapping, tr.doc) } : value
          },
        },
        props: {
          decorations: (state) => findKey.getState(state)?.decorations ?? DecorationSet.empty,
        },
      }),
    ]
  },
})

/** Selects and shows a match. */
export function selectMatch(tr: Transaction, m: Match): Transaction {
  return tr.setSelection(TextSelection.create(tr.doc, m.from, m.to)).scrollIntoView()
}
