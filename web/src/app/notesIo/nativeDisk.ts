// The notes' folder export and import on the user's disk: the native picker
// (which grants what it hands over) and the granted-file commands.
import { invoke, isNative } from '@/native'
import type { NotesDisk } from '@/plugins-builtin/notes/io/disk'

/**
 * Whether the desktop's picker and folders are there: in the desktop
 * application, and in the browser test build, whose mock stands in for them.
 */
export const hasDesktopDisk = (): boolean => isNative() || import.meta.env.MODE === 'e2e'

/** The native picker and the granted-file commands. */
export const nativeDisk: NotesDisk = {
  async pickFolder(title) {
    const picked = await invoke('pick_and_grant', { directory: true, multiple: false, title })
    return picked[0] ?? null
  },
  async list(path) {
    return (await invoke('list_granted_dir', { path })).map((e) => ({ name: e.name, path: e.path, isDir: e.isDir }))
  },
  async readText(path) {
    return new TextDecoder().decode(Uint8Array.from(await invoke('read_native_file', { path })))
  },
  async mkdir(path) {
    await invoke('mkdir_granted', { path })
  },
  async writeText(path, text) {
    await invoke('write_granted_text_file', { path, content: text })
  },
}
