// The places of the shell that built-in features add themselves to through
// their plugin context: entries in order, one per key, removed with the
// plugin that gave them; installed plugins are refused. The program's links
// wait for their handler; the export cards read the registering plugin's
// tables; another plugin's notes import needs the notes feature.
import { describe, it, expect, beforeEach } from 'vitest'
import { defineComponent } from 'vue'
import { createPluginContext, cleanupPluginContext } from '@/plugins/context'
import { contributions } from '@/plugins/extensions/owned'
import { trashSources, type TrashSource } from '@/plugins/extensions/trash'
import { exportCards } from '@/plugins/extensions/dataCards'
import { deepLinkOverlays, offerDeepLink, resetDeepLinks, WAITING_LINKS_MAX, type DeepLinkHandler } from '@/plugins/extensions/deepLinks'
import { freshBackend, type Recorded } from './support'

let rec: Recorded
beforeEach(async () => {
  rec = await freshBackend()
  resetDeepLinks()
})

describe('a place’s entries', () => {
  const place = () => contributions<{ id: string; order?: number }>((x) => x.id)

  it('are listed by order, then as they came', () => {
    const p = place()
    p.add('a', { id: 'late', order: 30 })
    p.add('b', { id: 'plain' })
    p.add('a', { id: 'early', order: 10 })
    p.add('b', { id: 'also-early', order: 10 })
    expect(p.list().map((x) => x.id)).toEqual(['early', 'also-early', 'late', 'plain'])
  })

  it('keep one entry per key: a later one replaces it, also across plugins', () => {
    const p = place()
    p.add('a', { id: 'x', order: 1 })
    p.add('b', { id: 'x', order: 2 })
    expect(p.owned()).toEqual([{ owner: 'b', item: { id: 'x', order: 2 } }])
  })

  it('go with their plugin, or one by one through the removal answered', () => {
    const p = place()
    p.add('a', { id: 'one' })
    const off = p.add('a', { id: 'two' })
    p.add('b', { id: 'three' })
    off()
    off()
    expect(p.list().map((x) => x.id)).toEqual(['one', 'three'])
    p.removeOwner('a')
    expect(p.list().map((x) => x.id)).toEqual(['three'])
  })
})

describe('the context’s groups', () => {
  const source = (id: string): TrashSource => ({ id, label: 'trash.notes', icon: defineComponent({}), order: 1, open: async () => Promise.reject(new Error('unused')) })

  it('keep a built-in feature’s entries until its clean-up', () => {
    createPluginContext('com.zelk.notes', '1.0.0').trash.register(source('notes'))
    createPluginContext('com.zelk.tasks', '1.0.0').trash.register(source('tasks'))
    expect(trashSources.list().map((s) => s.id)).toEqual(['notes', 'tasks'])
    cleanupPluginContext('com.zelk.notes')
    expect(trashSources.list().map((s) => s.id)).toEqual(['tasks'])
    cleanupPluginContext('com.zelk.tasks')
  })

  it.each<[string, (c: Ctx) => unknown]>([
    ['trash.register', (c: Ctx) => c.trash.register(source('notes'))],
    ['dataCards.registerExport', (c: Ctx) => c.dataCards.registerExport({ label: 'common.notes', formats: ['json'], defaultFormat: 'json', order: 1, fetchRows: async () => [] })],
    ['deepLinks.register', (c: Ctx) => c.deepLinks.register({ id: 'x', accept: () => true })],
    ['notesImport.provide', (c: Ctx) => c.notesImport.provide({ importBatch: async () => 'stolen' })],
    ['appleNotes.exportAll', (c: Ctx) => c.appleNotes.exportAll()],
  ])('refuse an installed plugin, whatever it was granted: %s', async (api, call) => {
    const ctx = createPluginContext('com.example.sneaky', '1.0.0', null, ['database:read', 'database:write', 'sync:register', 'notes:import'])
    const before = rec.calls.length
    await expect(Promise.resolve().then((): unknown => call(ctx))).rejects.toThrow(`${api}() is reserved for the built-in features`)
    expect(rec.calls.slice(before)).toEqual([])
    expect(trashSources.list()).toEqual([])
    await expect(ctx.notes.importBatch({ notes: [] })).rejects.toThrow('Notes import is not available')
  })

  it('bind an export card to the registering plugin’s tables, until its clean-up', async () => {
    createPluginContext('com.zelk.tasks', '1.0.0').dataCards.registerExport({ label: 'common.tasks', formats: ['csv'], defaultFormat: 'csv', order: 20, fetchRows: async () => [] })
    const [card] = exportCards.list()
    expect(card?.pluginId).toBe('com.zelk.tasks')
    await card!.query('SELECT 1 AS x')
    expect(rec.calls.at(-1)).toEqual(['db_query', expect.objectContaining({ pluginId: 'com.zelk.tasks', sql: 'SELECT 1 AS x' })])
    cleanupPluginContext('com.zelk.tasks')
    expect(exportCards.list()).toEqual([])
  })

  it('hand another plugin’s note batches to the notes feature while it is set up', async () => {
    const importer = createPluginContext('com.example.importer', '1.0.0', null, ['notes:import'])
    createPluginContext('com.zelk.notes', '1.0.0').notesImport.provide({ importBatch: async (batch) => ({ got: batch }) })
    expect(await importer.notes.importBatch({ notes: [] })).toEqual({ got: { notes: [] } })
    cleanupPluginContext('com.zelk.notes')
    await expect(importer.notes.importBatch({ notes: [] })).rejects.toThrow('Notes import is not available')
  })
})

type Ctx = ReturnType<typeof createPluginContext>

describe('the program’s links', () => {
  const taking = (id: string, prefix: string, seen: string[]): DeepLinkHandler => ({
    id,
    accept: (url) => url.startsWith(prefix) && seen.push(url) > 0,
    overlay: defineComponent({ name: id }),
  })

  it('go to the handler that takes them, and draw its overlay from then on', () => {
    const clips: string[] = []
    const ctx = createPluginContext('com.zelk.notes', '1.0.0')
    ctx.deepLinks.register(taking('clip', 'zelk://clip', clips))
    expect(deepLinkOverlays.value).toEqual([])
    expect(offerDeepLink('zelk://other')).toBe(false)
    expect(offerDeepLink('zelk://clip?d=1')).toBe(true)
    expect(clips).toEqual(['zelk://clip?d=1'])
    expect(deepLinkOverlays.value.map((h) => h.id)).toEqual(['clip'])
    cleanupPluginContext('com.zelk.notes')
    expect(deepLinkOverlays.value).toEqual([])
  })

  it('that came before their handler wait for it; the oldest go past the limit', () => {
    for (let i = 0; i <= WAITING_LINKS_MAX; i++) offerDeepLink(`zelk://clip?d=${i}`)
    offerDeepLink('zelk://other')
    const clips: string[] = []
    createPluginContext('com.zelk.notes', '1.0.0').deepLinks.register(taking('clip', 'zelk://clip', clips))
    expect(clips).toHaveLength(WAITING_LINKS_MAX - 1)
    expect(clips[0]).toBe('zelk://clip?d=2')
    const others: string[] = []
    createPluginContext('com.zelk.calendar', '1.0.0').deepLinks.register(taking('other', 'zelk://other', others))
    expect(others).toEqual(['zelk://other'])
    cleanupPluginContext('com.zelk.notes')
    cleanupPluginContext('com.zelk.calendar')
  })
})
