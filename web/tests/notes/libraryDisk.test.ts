// The notes' disk on the granted-file commands (the browser mock): the texts
// of many files asked for at once come back whole, however the native side
// cuts its answers, and a file past the note limit fails with its message.
import { describe, it, expect, beforeEach } from 'vitest'
import { createPluginContext } from '@/plugins/context'
import { libraryDisk, MAX_NOTE_FILE_BYTES } from '@/plugins-builtin/notes/io/libraryDisk'
import { mockDisk } from '@/native/mock/files'
import { mockBackend, type Recorded } from '../plugins/support'

let rec: Recorded
beforeEach(async () => {
  rec = await mockBackend()
  mockDisk.reset()
})

const disk = () => libraryDisk(createPluginContext('com.zelk.notes', '1.0.0'))
const chunks = () => rec.calls.filter(([cmd]) => cmd === 'read_native_text_files').map(([, a]) => (a.paths as string[]).length)

describe('the notes disk reading many files', () => {
  it('asks for 200 files a call and again from the first one a call left out', async () => {
    mockDisk.queuePick([{ path: '/home/u/in', size: 0, mtime: null, dir: true }])
    const d = disk()
    expect(await d.pickFolder('pick')).toBe('/home/u/in')
    const paths = Array.from({ length: 450 }, (_, i) => `/home/u/in/${i}.md`)
    for (const [i, p] of paths.entries()) await d.writeText(p, `note ${i}\n${i === 3 || i === 5 ? 'x'.repeat(5_000_000) : ''}`)
    await d.writeText('/home/u/in/big.md', 'y'.repeat(MAX_NOTE_FILE_BYTES + 1))
    const read = await d.readTexts([...paths, '/home/u/in/big.md', '/home/u/other.md'])
    // A call stops before the file that would pass its 8 MB (the second 5 MB file, the 16 MB one) and the
    // next call starts at that file.
    expect(chunks()).toEqual([200, 200, 200, 47, 2])
    expect(read.slice(0, 450).map((r) => ('text' in r ? r.text.split('\n')[0] : r.error))).toEqual(paths.map((_, i) => `note ${i}`))
    expect([read[3], read[5]].map((r) => r && 'text' in r && r.text.length)).toEqual([5_000_007, 5_000_007])
    expect(read.slice(450)).toEqual([{ error: 'The file is larger than 16 MB.' }, { error: 'path_not_granted:/home/u/other.md' }])
  })
})
