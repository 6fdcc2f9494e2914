// Panels and dialogs the first screen does not show are loaded the first time
// they open and stay mounted from then on, so the start-up does not read,
// compile and run their scripts.
import { ref, watch, type Ref } from 'vue'

/** True from the first moment `isOpen` answers true, for good. */
export function openedOnce(isOpen: () => boolean): Readonly<Ref<boolean>> {
  const seen = ref(false)
  watch(isOpen, (open) => open && (seen.value = true), { immediate: true, flush: 'sync' })
  return seen
}
