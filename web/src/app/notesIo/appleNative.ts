// The Apple Notes import's native layer: the export, its pages, the clean-up
// and the reading progress, as the native commands and event give them.
import { invoke, isNative, listen } from '@/native'
import type { AppleNotesNative } from '@/plugins-builtin/notes/io/appleNotes'
import { downscaleImage, IMAGE_MAX_SIDE, IMAGE_QUALITY } from '@/services/imageIntake'

export const nativeAppleNotes: AppleNotesNative = {
  exportAll: () => invoke('apple_notes_export'),
  page: (start, count) => invoke('apple_notes_page', { start, count }),
  async cleanup() {
    await invoke('apple_notes_cleanup')
  },
  onProgress: (handler) =>
    listen('apple-notes-progress', (e) => {
      const p = (e.payload ?? {}) as { done?: unknown; total?: unknown }
      handler({ done: Number(p.done) || 0, total: Number(p.total) || 0 })
    }),
}

/** Apple Notes exist on Apple's systems only: the import runs in the desktop application there. */
export function onApplePlatform(nav: Pick<Navigator, 'platform' | 'userAgent'> = navigator): boolean {
  return isNative() && /mac|iphone|ipad/i.test(`${nav.platform} ${nav.userAgent}`)
}

/** A large data image re-encoded as the editor stores images. */
export async function shrinkDataImage(dataUrl: string): Promise<string | null> {
  if (typeof createImageBitmap !== 'function') return null
  const blob = await (await fetch(dataUrl)).blob()
  return downscaleImage(blob, { max: IMAGE_MAX_SIDE, quality: IMAGE_QUALITY })
}
