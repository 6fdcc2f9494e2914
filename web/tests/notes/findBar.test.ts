import { describe, it, expect, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import vi from '@/i18n/vi'
import EditorFindBar from '@/plugins-builtin/notes/editor/EditorFindBar.vue'

installCatalogue('en', en)
installCatalogue('vi', vi)

describe('the find bar of the note editor', () => {
  afterEach(() => {
    currentLanguage.value = 'en'
  })

  // The replace row's buttons speak the interface language, not one fixed language.
  it.each([
    ['en', ['Replace', 'Replace all']],
    ['vi', ['Thay thế', 'Thay tất cả']],
  ] as const)('labels its replace buttons in %s', (lang, labels) => {
    currentLanguage.value = lang
    const w = mount(EditorFindBar, { props: { count: 2, index: 0, replaceOpen: true } })
    const texts = w.findAll('.fb__row button').map((b) => b.text()).filter((s) => s !== '')
    expect(texts).toEqual(labels)
    w.unmount()
  })

  it('hands the typed replacement to the replace actions', async () => {
    const w = mount(EditorFindBar, { props: { count: 1, index: 0, replaceOpen: true } })
    await w.get('[data-testid="replace-input"]').setValue('mới')
    const buttons = w.findAll('.fb__row button').filter((b) => b.text() !== '')
    await buttons[0]!.trigger('click')
    await w.get('[data-testid="replace-all"]').trigger('click')
    expect(w.emitted('replace')).toEqual([['mới']])
    expect(w.emitted('replace-all')).toEqual([['mới']])
    w.unmount()
  })
})
