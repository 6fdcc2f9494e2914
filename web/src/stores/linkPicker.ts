// The one link picker's request: the item picking, the ends it excludes, and
// the answer the picker gives (the pick, or null when it closes).
import { reactive } from 'vue'
import type { LinkEnd } from '@/services/links/linkTypes'

interface PickRequest {
  self: LinkEnd
  exclude: string[]
  resolve: (end: LinkEnd | null) => void
}

export const linkPickerState = reactive<{ request: PickRequest | null }>({ request: null })

/** Opens the one link picker for an item; a pending request is answered with null first. */
export function requestLinkPick(self: LinkEnd, exclude: string[] = []): Promise<LinkEnd | null> {
  linkPickerState.request?.resolve(null)
  return new Promise((resolve) => {
    linkPickerState.request = { self, exclude, resolve }
  })
}

export function finishLinkPick(end: LinkEnd | null): void {
  const r = linkPickerState.request
  linkPickerState.request = null
  r?.resolve(end)
}
