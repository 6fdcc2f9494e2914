// What the files screen lists: the library's filter (every item of the open
// folder, a category, a tag or the trash) narrowed by the search, which
// matches names, tag names and the words inside files (the content index
// answers those, with a snippet for each item it found). The store reads
// the listing a window at a time; this keeps the screen's choices there.
import { computed, onBeforeUnmount, toRef, watch } from 'vue'
import { foldForSearch } from '@/services/fold'
import type { useFilesStore } from '../store'
import type { FileItem } from '../model'
import { TAG_FILTER, TRASH_FILTER } from '../categories'
import { createContentHitSearch } from '../contentIndex'

export function useFileFilter(store: ReturnType<typeof useFilesStore>) {
  const filter = toRef(store, 'listFilter')
  const search = toRef(store, 'listSearch')
  const query = computed(() => foldForSearch(search.value.trim()))
  const isSearching = computed(() => query.value !== '')
  const inTrash = computed(() => filter.value === TRASH_FILTER)

  // Items found by the words inside them: item id → the index's snippet.
  const hitSearch = createContentHitSearch(
    (q) => store.searchContent(q),
    (hits) => (store.contentHits = hits),
  )
  watch(search, (q) => hitSearch.update(q))
  onBeforeUnmount(() => hitSearch.stop())
  /** The item's snippet while searching, else null. */
  const hitOf = (item: FileItem): string | null => (isSearching.value ? (store.contentHits.get(item.id) ?? null) : null)

  // A tag filter whose tag was deleted falls back to every item.
  watch(
    () => store.tags.map((x) => x.id).join(','),
    () => {
      if (filter.value.startsWith(TAG_FILTER) && !store.tags.some((x) => TAG_FILTER + x.id === filter.value)) filter.value = 'all'
    },
  )

  /** How many rows the listing has (from the database), and the rows held now with the first one's position. */
  const count = computed(() => store.listing.count)
  const shownIds = computed(() => store.windowItems.map((i) => i.id))
  const counts = computed(() => store.categoryCounts)

  /** Every item of the open folder again: the filter and the search cleared. */
  function resetView() {
    filter.value = 'all'
    search.value = ''
  }

  return { filter, search, isSearching, inTrash, hitOf, count, shownIds, counts, resetView }
}
