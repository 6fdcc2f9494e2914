// One run of the global search over every provider, in parallel: a failing
// provider counts as empty; partial results are reported as they come in.
import type { SearchProvider, SearchResult } from '@/stores/shellRegistry'

export interface SearchGroup {
  id: string
  label: string
  icon?: string
  items: SearchResult[]
}

export async function runSearch(
  providers: SearchProvider[],
  query: string,
  onPartial: (groups: SearchGroup[]) => void,
): Promise<SearchGroup[]> {
  const groups: SearchGroup[] = providers.map((p) => ({ id: p.pluginId, label: p.pluginLabel, icon: p.pluginIcon, items: [] }))
  const withItems = () => groups.filter((g) => g.items.length > 0).map((g) => ({ ...g }))
  await Promise.all(
    providers.map(async (p, i) => {
      try {
        const items = await p.query(query)
        groups[i]!.items = Array.isArray(items) ? items : []
      } catch {
        groups[i]!.items = []
      }
      if (groups[i]!.items.length > 0) onPartial(withItems())
    }),
  )
  return withItems()
}
