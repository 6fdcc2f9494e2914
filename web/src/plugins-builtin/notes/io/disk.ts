// The user's folders as the notes' folder export and import see them: a
// picked folder (granted by the native picker) and what lies below it.
import type { TextFileRead } from '@/native/commands'

export interface DiskEntry {
  name: string
  path: string
  isDir: boolean
}

export interface NotesDisk {
  /** A folder the user picks, or null when the picker was cancelled. */
  pickFolder(title: string): Promise<string | null>
  list(path: string): Promise<DiskEntry[]>
  readText(path: string): Promise<string>
  /** The texts of several files, one entry each, in order: its text, or why it could not be read. */
  readTexts(paths: string[]): Promise<TextFileRead[]>
  /** The first maxBytes bytes of a file. */
  readBytes(path: string, maxBytes: number): Promise<Uint8Array>
  /** Creates the folder with its missing parents. */
  mkdir(path: string): Promise<void>
  writeText(path: string, text: string): Promise<void>
}

/** The native side's answer when a path given as a folder is a file. */
export const NOT_A_FOLDER = 'Không phải thư mục'

export const NOTE_FILE_EXTENSIONS = ['md', 'markdown', 'txt']

export const joinPath = (dir: string, name: string): string => `${dir.replace(/[\\/]+$/, '')}/${name}`
