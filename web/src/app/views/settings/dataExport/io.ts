// The window's and the browser's file roads for the import and export cards:
// the save dialog and a write to the chosen path, a download, the open dialog
// or a file input.
import { dialog, fs, isNative } from '@/native'
import { createPluginContext } from '@/plugins/context'
import { isLoaded, loadPlugin } from '@/plugins/loader'
import { usePluginStore } from '@/stores/plugins'
import type { PickedFile } from './cards'
import type { ExportIo } from './run'

const lastPart = (path: string) => path.split(/[\\/]/).pop() ?? path

/** The roads of an export of one plugin's data; its queries carry that plugin's id. */
export function exportIo(pluginId: string): ExportIo {
  const ctx = createPluginContext(pluginId, '0.0.0')
  return {
    query: (sql, params) => ctx.db.query(sql, params ?? []),
    native: isNative(),
    pickPath: (defaultName, ext) => dialog.save({ defaultPath: defaultName, filters: [{ name: ext.toUpperCase(), extensions: [ext] }] }),
    writeText: async (path, text) => {
      await fs.writeTextFile(path, text)
    },
    download: (name, text, mime) => ctx.ui.download(name, new TextEncoder().encode(text), mime),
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

/**
 * Starts an enabled feature that has not started yet (its tables and service
 * come with its set-up), so a card works before the feature was opened.
 * A failure is left to the card's own work to report.
 */
export async function readyPlugin(pluginId: string): Promise<void> {
  if (isLoaded(pluginId)) return
  const row = usePluginStore().plugins.find((p) => p.id === pluginId && p.enabled)
  if (!row) return
  try {
    await loadPlugin(pluginId, row.version)
  } catch (err) {
    console.warn(`[DataExport] ${pluginId} did not start:`, err)
  }
}
