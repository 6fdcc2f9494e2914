// The notes' folder export and import on the user's disk: the native picker
// (which grants what it hands over) and the granted-file commands, through
// the plugin context's file library.
import type { PluginContext } from '@/plugins/context'
import { t } from '@/i18n'
import type { NotesDisk } from './disk'

/** The largest note file read: beyond it a note would not fit the note size limit anyway. */
export const MAX_NOTE_FILE_BYTES = 16 * 1048576

/**
 * Whether the desktop's picker and folders are there: in the desktop
 * application, and in the browser test build, whose mock stands in for them.
 */
export const hasDesktopDisk = (ctx: PluginContext): boolean => ctx.library.isDesktop() || import.meta.env.MODE === 'e2e'

const tooLarge = () => t('noteImport.fileTooLarge', { mb: MAX_NOTE_FILE_BYTES / 1048576 })

/** The user's granted folders as the notes' disk. */
export function libraryDisk(ctx: PluginContext): NotesDisk {
  const lib = ctx.library
  return {
    async pickFolder(title) {
      return (await lib.pick({ directory: true, multiple: false, title }))[0] ?? null
    },
    list: (path) => lib.listDir(path),
    // The bytes come as one binary answer (the whole-file read answers a list of numbers, several times slower).
    readText: async (path) => {
      const bytes = new Uint8Array(await lib.readPreview(path, MAX_NOTE_FILE_BYTES + 1))
      if (bytes.length > MAX_NOTE_FILE_BYTES) throw new Error(tooLarge())
      return new TextDecoder().decode(bytes)
    },
    // Many files a call, each decoded and held to the same limit as one read alone.
    readTexts: async (paths) =>
      (await lib.readTexts(paths, MAX_NOTE_FILE_BYTES)).map((r) => ('error' in r && r.error.startsWith('file_too_large:') ? { error: tooLarge() } : r)),
    readBytes: async (path, maxBytes) => new Uint8Array(await lib.readPreview(path, maxBytes)),
    mkdir: (path) => lib.mkdir(path),
    writeText: (path, text) => lib.writeText(path, text),
  }
}
