// The web clips' handler of the program's links: a clip link ("zelk://clip…")
// is this feature's; its parsing and the dialog that asks before anything is
// stored load with the first one.
import { defineAsyncComponent } from 'vue'
import type { DeepLinkHandler } from '@/plugins/extensions/deepLinks'
import { CLIP_PREFIX } from './prefix'

export const clipLinkHandler: DeepLinkHandler = {
  id: 'web-clip',
  accept(url) {
    if (!url.startsWith(CLIP_PREFIX)) return false
    void import('./pendingClip').then(({ acceptClipLink }) => acceptClipLink(url))
    return true
  },
  overlay: defineAsyncComponent(() => import('./ClipDialog.vue')),
}
