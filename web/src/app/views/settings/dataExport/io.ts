// The window's and the browser's file roads for the import and export cards:
// the save dialog and a write to the chosen path, a download, the open dialog
// or a file input.
import { can, dialog, fs } from '@/native'
import type { ExportCardEntry, PickedFile } from '@/plugins/extensions/dataCards'
import type { ExportIo } from './run'

const lastPart = (path: string) => path.split(/[\\/]/).pop() ?? path

/** The roads of a card's export; its queries and download go through the context that registered it. */
export function exportIo(card: ExportCardEntry): ExportIo {
  return {
    query: card.query,
    native: can('fileDialogs'),
    pickPath: (defaultName, ext) => dialog.save({ defaultPath: defaultName, filters: [{ name: ext.toUpperCase(), extensions: [ext] }] }),
    writeText: async (path, text) => {
      await fs.writeTextFile(path, text)
    },
    download: (name, text, mime) => card.download(name, new TextEncoder().encode(text), mime),
  }
}

/** Native: the open dialog for several files of these extensions, each read as text. */
export async function pickNativeFiles(extensions: readonly string[]): Promise<PickedFile[]> {
  const picked = await dialog.open({ multiple: true, filters: [{ name: extensions.join(', ').toUpperCase(), extensions: [...extensions] }] })
  const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked]
  const out: PickedFile[] = []
  for (const p of paths) out.push({ name: lastPart(p), text: await fs.readTextFile(p) })
  return out
}

/** Browser: the files of a file input, each read as text. */
export async function readInputFiles(files: readonly File[]): Promise<PickedFile[]> {
  const out: PickedFile[] = []
  for (const f of files) out.push({ name: f.name, text: await f.text() })
  return out
}
