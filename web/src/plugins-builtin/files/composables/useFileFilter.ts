// What the files screen lists: the library's filter (every item of the open
// folder, a category, a tag or the trash) narrowed by the search, which
// matches names, tag names and the words inside files (the content index
// answers those, with a snippet for each item it found).
import { computed, onBeforeUnmount, ref, watch } from 'vue'
import { foldForSearch } from '@/services/fold'
import type { useFilesStore } from '../store'
import { compareItems, isFolder, type FileItem } from '../model'
import { CATEGORIES, TAG_FILTER, TRASH_FILTER, categoryCounts } from '../categories'
import { createContentHitSearch } from '../contentIndex'

export function useFileFilter(store: ReturnType<typeof useFilesStore>) {
  const filter = ref<string>('all')
  const search = ref('')
  const query = computed(() => foldForSearch(search.value.trim()))
  const isSearching = computed(() => query.value !== '')
  const inTrash = computed(() => filter.value === TRASH_FILTER)

  // Items found by the words inside them: item id → the index's snippet.
  const contentHits = ref<Map<string, string>>(new Map())
  const hitSearch = createContentHitSearch(
    (q) => store.searchContent(q),
    (hits) => (contentHits.value = hits),
  )
  watch(search, (q) => hitSearch.update(q))
  onBeforeUnmount(() => hitSearch.stop())
  /** The item's snippet while searching, else null. */
  const hitOf = (item: FileItem): string | null => (isSearching.value ? (contentHits.value.get(item.id) ?? null) : null)

  // A tag filter whose tag was deleted falls back to every item.
  watch(
    () => store.tags.map((x) => x.id).join(','),
    () => {
      if (filter.value.startsWith(TAG_FILTER) && !store.tags.some((x) => TAG_FILTER + x.id === filter.value)) filter.value = 'all'
    },
  )

  const baseItems = computed<FileItem[]>(() => {
    const f = filter.value
    if (f === 'all') return store.currentItems
    const sort = compareItems(store.prefs.defaultSort)
    if (f.startsWith(TAG_FILTER)) {
      const id = f.slice(TAG_FILTER.length)
      return store.items.filter((i) => store.hasTag(i.id, id)).sort(sort)
    }
    const c = CATEGORIES.find((x) => x.id === f)
    return c ? store.items.filter((i) => !isFolder(i) && c.member(i)).sort(sort) : []
  })
  const shown = computed<FileItem[]>(() => {
    const q = query.value
    if (q === '') return baseItems.value
    const hits = contentHits.value
    return baseItems.value.filter((i) => foldForSearch(i.name).includes(q) || store.tagsOf(i.id).some((tg) => foldForSearch(tg.name).includes(q)) || hits.has(i.id))
  })
  const shownIds = computed(() => shown.value.map((i) => i.id))
  const counts = computed(() => categoryCounts(store.items))

  /** Every item of the open folder again: the filter and the search cleared. */
  function resetView() {
    filter.value = 'all'
    search.value = ''
  }

  return { filter, search, isSearching, inTrash, hitOf, shown, shownIds, counts, resetView }
}
