// The "file" link type's picker search on the mock's SQLite: the name with
// or without its Vietnamese marks (folded as the global search folds them),
// a piece of a name as typed, and no trashed item.
import { describe, it, expect, beforeAll } from 'vitest'
import { createPluginContext } from '@/plugins/context'
import { FILES_PLUGIN_ID } from '@/plugins-builtin/files/model'
import { filesMigrations } from '@/plugins-builtin/files/service'
import { filesRuntime } from '@/plugins-builtin/files/runtime'
import { useFilesStore } from '@/plugins-builtin/files/store'
import { registerFileLinkType } from '@/plugins-builtin/files'
import { getLinkType } from '@/services/links/linkTypes'
import { setLanguage } from '@/i18n'
import { freshBackend } from '../plugins/support'

const ids: Record<string, string> = {}

beforeAll(async () => {
  await freshBackend()
  setLanguage('en')
  const ctx = createPluginContext(FILES_PLUGIN_ID, '1.0.0')
  expect((await ctx.db.runMigrations(filesMigrations(ctx.db))).failed).toBeUndefined()
  filesRuntime.setUp(ctx)
  const store = useFilesStore()
  await store.loadItems()
  for (const [key, name] of [['report', 'Báo cáo.docx'], ['plan', 'Kế hoạch quý.xlsx'], ['old', 'Báo cáo cũ.docx'], ['photo', 'ảnh.png']] as const)
    ids[key] = (await store.importFile(name, 'application/octet-stream', 1, `/d/${name}`, null))!.id
  await store.deleteItem(ids.old!)
  registerFileLinkType(ctx)
})

const found = async (q: string) => {
  const hits = await getLinkType('file')!.search(q, 10)
  return hits.map((h) => Object.keys(ids).find((k) => ids[k] === h.id)).sort()
}

describe('the file link type in the picker', () => {
  it.each([
    ['bao cao', ['report']],
    ['báo cáo', ['report']],
    ['BAO', ['report']],
    ['ke hoach', ['plan']],
    ['o cá', ['report']],
    ['anh', ['photo']],
    ['zzz', []],
  ])('"%s" finds %j', async (q, want) => expect(await found(q)).toEqual(want))
})
