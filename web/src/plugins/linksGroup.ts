// The `links` group of a plugin context: a plugin registers its own link
// types (named "p" + hash of its id + "_" + name) and lists, picks, removes
// and opens the links of its items.
import { t } from '@/i18n'
import { getLinkType, linkTypes, PLUGIN_LINK_NAME, pluginLinkTypeName, registerLinkType, type LinkSearchHit, type ResolvedItem } from '@/services/links/linkTypes'
import { endKey } from '@/services/links/linkRepo'
import { requestLinkPick, useLinksStore } from '@/stores/links'
import { requirePermission, type PermissionList } from './nativeCall'

export interface PluginLinkTypeDefinition {
  name: string
  label?: string
  icon?: string
  resolve: (ids: string[]) => Promise<Record<string, { title?: unknown; subtitle?: unknown; trashed?: unknown }>>
  search: (query: string, limit: number) => Promise<{ id?: unknown; title?: unknown; subtitle?: unknown }[]>
  open: (id: string) => void | Promise<void>
}

export interface PluginLinkListItem {
  linkId: string
  type: string
  typeLabel: string
  id: string
  title: string
  trashed: boolean
}

const cut = (v: unknown, n: number) => String(v).slice(0, n)
const titleOf = (v: string) => (v === '' ? t('common.untitled') : v)

export function createLinksGroup(pluginId: string, permissions: PermissionList) {
  const need = (api: string) => requirePermission(pluginId, permissions, 'links', `links.${api}`)

  /** The item's type must be one of this plugin's own. */
  function ownType(name: string): string {
    return pluginLinkTypeName(pluginId, name)
  }

  async function list(name: string, id: string): Promise<PluginLinkListItem[]> {
    need('list')
    const entries = await useLinksStore().listFor({ type: ownType(name), id })
    const byType = new Map<string, typeof entries>()
    for (const e of entries) byType.set(e.other.type, [...(byType.get(e.other.type) ?? []), e])
    const out: PluginLinkListItem[] = []
    for (const [type, group] of byType) {
      const lt = getLinkType(type)
      if (!lt) continue
      let resolved: Record<string, ResolvedItem> = {}
      try {
        resolved = await lt.resolve(group.map((g) => g.other.id))
      } catch {
        resolved = {}
      }
      for (const g of group) {
        const r = resolved[g.other.id]
        if (!r) continue
        out.push({ linkId: g.linkId, type, typeLabel: lt.label, id: g.other.id, title: r.title, trashed: r.trashed === true })
      }
    }
    return out
  }

  return {
    registerType(def: PluginLinkTypeDefinition): string {
      need('registerType')
      const name = String(def?.name ?? '')
      if (!PLUGIN_LINK_NAME.test(name))
        throw new Error(`Invalid link type name: "${name.slice(0, 40)}" (lowercase letters, digits, "_", at most 22 characters, starting with a letter)`)
      const type = ownType(name)
      const existing = linkTypes.get(type)
      if (existing && existing.owner !== pluginId) throw new Error(t('pluginApi.linkTypeTaken', { type }))
      registerLinkType({
        type,
        owner: pluginId,
        label: typeof def.label === 'string' && def.label !== '' ? def.label.slice(0, 40) : name,
        icon: typeof def.icon === 'string' && def.icon !== '' ? def.icon.slice(0, 80) : 'lucide:Puzzle',
        order: 50,
        async resolve(ids) {
          const asked = ids.slice(0, 200)
          try {
            const answer = (await def.resolve(asked)) ?? {}
            const out: Record<string, ResolvedItem> = {}
            for (const id of asked) {
              const r = Object.hasOwn(answer, id) ? answer[id] : undefined
              if (!r || typeof r.title !== 'string') continue
              const item: ResolvedItem = { title: titleOf(r.title.slice(0, 200)) }
              if (r.subtitle !== undefined && r.subtitle !== null) item.subtitle = cut(r.subtitle, 200)
              if (r.trashed === true) item.trashed = true
              out[id] = item
            }
            return out
          } catch {
            return {}
          }
        },
        async search(query, limit) {
          const n = Math.min(Math.max(0, Math.floor(limit)), 50)
          try {
            const hits = (await def.search(String(query).slice(0, 200), n)) ?? []
            const out: LinkSearchHit[] = []
            for (const h of hits) {
              if (out.length >= n) break
              if (typeof h?.id !== 'string' || h.id.length < 1 || h.id.length > 128 || typeof h.title !== 'string') continue
              const hit: LinkSearchHit = { id: h.id, title: titleOf(h.title.slice(0, 200)) }
              if (h.subtitle !== undefined && h.subtitle !== null) hit.subtitle = cut(h.subtitle, 200)
              out.push(hit)
            }
            return out
          } catch {
            return []
          }
        },
        open: (id) => def.open(id),
      })
      return type
    },
    list,
    async pick(name: string, id: string): Promise<{ type: string; id: string } | null> {
      need('pick')
      const self = { type: ownType(name), id }
      const linked = await useLinksStore().listFor(self)
      const end = await requestLinkPick(self, linked.map((l) => endKey(l.other)))
      if (!end) return null
      await useLinksStore().add(self, end)
      return { type: end.type, id: end.id }
    },
    async remove(name: string, id: string, linkId: string): Promise<void> {
      need('remove')
      const links = await useLinksStore().listFor({ type: ownType(name), id })
      if (!links.some((l) => l.linkId === linkId)) throw new Error(t('pluginApi.theLinkDoesn'))
      await useLinksStore().remove(linkId)
    },
    /**
     * Moves every link of an item to another item of the same type (after a
     * merge). Built-in features name their type; an installed plugin may
     * relink only its own types.
     */
    async relink(type: string, oldId: string, newId: string): Promise<number> {
      need('relink')
      const builtIn = permissions === null || permissions === undefined
      const target = builtIn ? type : ownType(type)
      return useLinksStore().relink(target, oldId, newId)
    },
    /** As `relink`, answering a function that puts the moved links back (the undo of a merge). */
    async relinkWithUndo(type: string, oldId: string, newId: string): Promise<() => Promise<void>> {
      need('relink')
      const builtIn = permissions === null || permissions === undefined
      const target = builtIn ? type : ownType(type)
      const moves = await useLinksStore().relinkMoves(target, oldId, newId)
      return () => useLinksStore().undoRelink(target, oldId, newId, moves)
    },
    /** Renews the title hint links keep of an item (best effort). Built-in features name their type; a plugin only its own. */
    async updateHint(type: string, id: string, title: string): Promise<void> {
      need('updateHint')
      const builtIn = permissions === null || permissions === undefined
      await useLinksStore().updateHint(builtIn ? type : ownType(type), id, String(title).slice(0, 200))
    },
    async open(type: string, id: string): Promise<void> {
      need('open')
      const lt = getLinkType(type)
      if (!lt) throw new Error(t('pluginApi.itemTypeNot'))
      await lt.open(id)
    },
  }
}
