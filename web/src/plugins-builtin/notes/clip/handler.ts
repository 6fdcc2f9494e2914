// The web clips' handler of the program's links: a valid clip link is this
// feature's (it then waits in the dialog); any other link, a broken clip link
// included, is left to the shell's other handlers. The dialog that asks
// before anything is stored loads with the first clip.
import { defineAsyncComponent } from 'vue'
import type { DeepLinkHandler } from '@/plugins/extensions/deepLinks'
import { acceptClipLink } from './pendingClip'

export const clipLinkHandler: DeepLinkHandler = {
  id: 'web-clip',
  accept: (url) => acceptClipLink(url),
  overlay: defineAsyncComponent(() => import('./ClipDialog.vue')),
}
