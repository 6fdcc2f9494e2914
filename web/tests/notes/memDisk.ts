// An in-memory folder tree standing in for the user's disk.
import { NOT_A_FOLDER, type DiskEntry, type NotesDisk } from '@/plugins-builtin/notes/io/disk'

export class MemDisk implements NotesDisk {
  readonly files = new Map<string, string>()
  /** Files of bytes (pictures), beside the text files. */
  readonly bytes = new Map<string, Uint8Array>()
  readonly dirs = new Set<string>(['/home'])
  pick: string | null = '/home'
  /** Paths whose reading fails. */
  readonly unreadable = new Set<string>()

  async pickFolder(): Promise<string | null> {
    return this.pick
  }
  async list(path: string): Promise<DiskEntry[]> {
    if (this.files.has(path) || this.bytes.has(path)) throw NOT_A_FOLDER
    if (!this.dirs.has(path)) throw `path_not_granted:${path}`
    const out: DiskEntry[] = []
    const child = (p: string) => p.startsWith(`${path}/`) && !p.slice(path.length + 1).includes('/')
    for (const d of this.dirs) if (child(d)) out.push({ name: d.slice(path.length + 1), path: d, isDir: true })
    for (const f of [...this.files.keys(), ...this.bytes.keys()]) if (child(f)) out.push({ name: f.slice(path.length + 1), path: f, isDir: false })
    return out
  }
  async readText(path: string): Promise<string> {
    if (this.unreadable.has(path)) throw 'read failed: device gone'
    const f = this.files.get(path)
    if (f === undefined) throw `no such file ${path}`
    return f
  }
  /** The chunks asked for, each its list of paths. */
  readonly textChunks: string[][] = []
  async readTexts(paths: string[]): Promise<({ text: string } | { error: string })[]> {
    this.textChunks.push(paths)
    return Promise.all(paths.map((p) => this.readText(p).then((text) => ({ text }), (err: unknown) => ({ error: String(err) }))))
  }
  async readBytes(path: string, maxBytes: number): Promise<Uint8Array> {
    const b = this.bytes.get(path) ?? (this.files.has(path) ? new TextEncoder().encode(this.files.get(path)) : undefined)
    if (b === undefined) throw `no such file ${path}`
    return b.slice(0, maxBytes)
  }
  async mkdir(path: string): Promise<void> {
    const parts = path.split('/')
    for (let i = 2; i <= parts.length; i++) this.dirs.add(parts.slice(0, i).join('/'))
  }
  async writeText(path: string, text: string): Promise<void> {
    if (!this.dirs.has(path.slice(0, path.lastIndexOf('/')))) throw 'parent missing'
    this.files.set(path, text)
  }
}
