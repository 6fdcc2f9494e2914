// The `appleNotes` group of a plugin context: the native side of the notes'
// Apple Notes import — the Notes app's export, its pages, the clean-up and the
// reading progress — for the built-in features only (an installed plugin is
// refused before any call).
import { can, listen } from '@/native'
import type { AppleNotesManifest, AppleNotesNote } from '@/native/commands'
import { builtinOnlyText } from './extensions/owned'
import { pluginInvoke, type PermissionList } from './nativeCall'

export function createAppleNotesGroup(pluginId: string, permissions: PermissionList) {
  const need = (api: string) => {
    if (permissions === null || permissions === undefined) return
    const text = builtinOnlyText(pluginId, `appleNotes.${api}`)
    console.error(text)
    throw new Error(text)
  }
  return {
    /** Apple Notes exist on Apple's systems only: the import runs in the desktop application there. */
    available: (nav: Pick<Navigator, 'platform' | 'userAgent'> = navigator): boolean => can('systemNotes') && /mac|iphone|ipad/i.test(`${nav.platform} ${nav.userAgent}`),
    async exportAll(): Promise<AppleNotesManifest> {
      need('exportAll')
      const m = await pluginInvoke('apple_notes_export')
      if (!m) throw new Error('apple_notes_failed: no answer')
      return m
    },
    async page(start: number, count: number): Promise<AppleNotesNote[]> {
      need('page')
      return (await pluginInvoke('apple_notes_page', { start, count })) ?? []
    },
    async cleanup(): Promise<void> {
      need('cleanup')
      await pluginInvoke('apple_notes_cleanup')
    },
    /** The reading progress of a running export; answers the unsubscribe function. */
    onProgress(handler: (p: { done: number; total: number }) => void): Promise<() => void> {
      need('onProgress')
      return listen('apple-notes-progress', (e) => {
        const p = (e.payload ?? {}) as { done?: unknown; total?: unknown }
        handler({ done: Number(p.done) || 0, total: Number(p.total) || 0 })
      })
    },
  }
}
