// An item of the files screen drawn while the list scrolls leaves out its
// action buttons until the scroll settles, or until the pointer or the focus
// comes to it, or it is selected; an item drawn in a settled list has them at
// once.
import { describe, it, expect, beforeEach } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { installCatalogue } from '@/i18n'
import en from '@/i18n/en'
import vi from '@/i18n/vi'
import { createPluginContext } from '@/plugins/context'
import { FILES_PLUGIN_ID, type FileItem } from '@/plugins-builtin/files/model'
import { filesMigrations } from '@/plugins-builtin/files/service'
import { filesRuntime } from '@/plugins-builtin/files/runtime'
import FilesItem from '@/plugins-builtin/files/views/FilesItem.vue'
import { freshBackend } from '../plugins/support'

const item: FileItem = {
  id: 'f1',
  parentId: null,
  name: 'Báo cáo.txt',
  mimeType: 'text/plain',
  size: 1200,
  fsPath: '/home/u/Báo cáo.txt',
  starred: false,
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  mtime: null,
  deletedAt: null,
  vaultHash: null,
  vaultSize: null,
}

installCatalogue('en', en)
installCatalogue('vi', vi)

beforeEach(async () => {
  await freshBackend()
  const ctx = createPluginContext(FILES_PLUGIN_ID, '1.0.0')
  const r = await ctx.db.runMigrations(filesMigrations(ctx.db))
  expect(r.failed).toBeUndefined()
  filesRuntime.setUp(ctx)
})

const draw = (props: { scrolling?: boolean; selected?: boolean }) =>
  mount(FilesItem, {
    props: { item, view: 'list', hit: null, renaming: false, draft: '', scrolling: props.scrolling },
    attrs: { 'aria-selected': props.selected ?? false },
  })
const hasActions = (w: ReturnType<typeof draw>) => w.find('button[name="rename"]').exists()

describe('the actions of a files item', () => {
  it('are drawn at once in a settled list', () => {
    const w = draw({ scrolling: false })
    expect(hasActions(w)).toBe(true)
    w.unmount()
  })

  it.each([
    ['the scroll settles', async (w: ReturnType<typeof draw>) => void (await w.setProps({ scrolling: false }))],
    ['the pointer comes to it', (w: ReturnType<typeof draw>) => w.trigger('pointerenter')],
    ['the focus comes to it', (w: ReturnType<typeof draw>) => w.trigger('focusin')],
  ])('are left out while the list scrolls, and drawn once %s', async (_, come) => {
    const w = draw({ scrolling: true })
    expect(hasActions(w)).toBe(false)
    await come(w)
    await nextTick()
    expect(hasActions(w)).toBe(true)
    // Drawn once, they stay while the list scrolls again.
    await w.setProps({ scrolling: true })
    expect(hasActions(w)).toBe(true)
    w.unmount()
  })

  it('are drawn for a selected item even while the list scrolls', () => {
    const w = draw({ scrolling: true, selected: true })
    expect(hasActions(w)).toBe(true)
    w.unmount()
  })
})
