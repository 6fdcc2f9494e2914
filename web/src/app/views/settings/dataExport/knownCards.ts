// The export and import cards the features registered, remembered (their
// plugin, label and place) in local storage: a feature that is turned off
// registers nothing, yet the tab still shows its cards, each saying that the
// feature must be turned on, instead of letting them vanish.
import { watch } from 'vue'
import { exportCards, importCards, type CardLabel } from '@/plugins/extensions/dataCards'

export interface KnownCard {
  kind: 'export' | 'import'
  /** The card's key in its registry: the plugin id of an export, the id of an import. */
  key: string
  pluginId: string
  label: CardLabel
  order: number
}

const STORE = 'zelk:data-cards'

export function readKnownCards(): KnownCard[] {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(STORE) ?? '[]')
    if (!Array.isArray(v)) return []
    return v.filter(
      (c): c is KnownCard =>
        typeof c === 'object' && c !== null && (c.kind === 'export' || c.kind === 'import') && typeof c.key === 'string' && typeof c.pluginId === 'string' && typeof c.order === 'number' && (typeof c.label === 'string' || typeof c.label?.text === 'string'),
    )
  } catch {
    return []
  }
}

const current = (): KnownCard[] => [
  ...exportCards.list().map((c) => ({ kind: 'export' as const, key: c.pluginId, pluginId: c.pluginId, label: c.label, order: c.order })),
  ...importCards.list().map((c) => ({ kind: 'import' as const, key: c.id, pluginId: c.pluginId, label: c.label, order: c.order })),
]

/** Keeps the remembered list up to date with every card registered; answers the stop. */
export function rememberDataCards(): () => void {
  return watch(
    current,
    (now) => {
      const known = readKnownCards()
      const id = (c: KnownCard) => `${c.kind}:${c.key}`
      const merged = new Map(known.map((c) => [id(c), c]))
      for (const c of now) merged.set(id(c), c)
      const next = JSON.stringify([...merged.values()])
      try {
        if (next !== JSON.stringify(known)) localStorage.setItem(STORE, next)
      } catch {
        // Without storage the cards of a feature turned off are not shown after a restart.
      }
    },
    { immediate: true },
  )
}

/** The remembered cards of this kind whose plugin is installed but turned off and registered none now. */
export function offCards(kind: KnownCard['kind'], plugins: readonly { id: string; enabled: boolean }[]): KnownCard[] {
  const registered = new Set(current().filter((c) => c.kind === kind).map((c) => c.key))
  return readKnownCards().filter((c) => c.kind === kind && !registered.has(c.key) && plugins.some((p) => p.id === c.pluginId && !p.enabled))
}
