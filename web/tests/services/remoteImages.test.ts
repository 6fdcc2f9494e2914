// Remote images: the page never loads one itself; the shell's pictures and a
// note's images come through the guarded fetch as data addresses, and a
// note shows a placeholder until the user loads its image.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { setBackend } from '@/native'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { fetchRemoteImage, isRemoteImageSrc } from '@/services/remoteImages'
import ImageView from '@/plugins-builtin/notes/editor/ImageView.vue'
import UiRemoteImage from '@/ui/UiRemoteImage.vue'

type Answer = { status: number; headers: Record<string, string>; body: string } | string
const calls: Record<string, unknown>[] = []
let answer: Answer

beforeEach(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  calls.length = 0
  answer = { status: 200, headers: { 'content-type': 'image/png' }, body: 'iVBORw0K' }
  setBackend({
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      if (cmd !== 'http_fetch') throw new Error(`unexpected ${cmd}`)
      calls.push(args)
      if (typeof answer === 'string') throw answer
      return answer
    },
  })
})

describe('remote image addresses', () => {
  it.each([
    ['https://example.org/a.png', true],
    ['HTTP://example.org/a.png', true],
    ['  //example.org/a.png', true],
    ['data:image/png;base64,AAAA', false],
    ['blob:zelkapp://localhost/1', false],
    ['/zelk.svg', false],
    ['zelkapp://localhost/vault/1', false],
    ['', false],
  ])('%s is remote: %s', (src, remote) => {
    expect(isRemoteImageSrc(src)).toBe(remote)
  })

  it.each<{ what: string; answer: Answer; error: string | null }>([
    { what: 'an image', answer: { status: 200, headers: { 'content-type': 'image/png; q=1' }, body: 'iVBORw0K' }, error: null },
    { what: 'an error status', answer: { status: 404, headers: { 'content-type': 'image/png' }, body: '' }, error: 'HTTP 404' },
    { what: 'a page, not an image', answer: { status: 200, headers: { 'content-type': 'text/html' }, body: 'PGh0bWw+' }, error: 'not an image' },
    { what: 'an address the guard refuses', answer: 'Địa chỉ nội bộ bị chặn (SSRF): 127.0.0.1', error: 'SSRF' },
  ])('downloads through the guarded fetch: $what', async ({ answer: a, error }) => {
    answer = a
    const got = fetchRemoteImage('//127.0.0.1:9/leak?d=secret').then(
      (v) => v,
      (err: unknown) => new Error(String(err instanceof Error ? err.message : err)),
    )
    const v = await got
    expect(calls).toEqual([{ url: 'https://127.0.0.1:9/leak?d=secret', method: 'GET', headers: { accept: 'image/*' }, body: null, binary: true }])
    if (error === null) expect(v).toBe('data:image/png;base64,iVBORw0K')
    else expect((v as Error).message).toContain(error)
  })
})

describe("a note's remote image", () => {
  const mountImage = (src: string, editable: boolean) => {
    const updateAttributes = vi.fn()
    const w = mount(ImageView, {
      props: {
        node: { attrs: { src, alt: 'x' } },
        editor: { isEditable: editable },
        updateAttributes,
        deleteNode: vi.fn(),
        selected: false,
        decorations: [],
        innerDecorations: [],
        extension: {},
        getPos: () => 0,
        view: {},
        HTMLAttributes: {},
      } as never,
      global: { stubs: { NodeViewWrapper: { template: '<div><slot /></div>' } } },
    })
    return { w, updateAttributes }
  }

  it('is a placeholder that loads nothing until asked, then keeps a copy in the note', async () => {
    const { w, updateAttributes } = mountImage('https://127.0.0.1:9/leak.png?d=secret', true)
    expect(w.find('img').exists()).toBe(false)
    expect(w.get('[data-testid="remote-image"]').text()).toContain('Image from another site, not loaded:')
    expect(calls).toEqual([])
    await w.get('[data-testid="remote-image-load"]').trigger('click')
    await flushPromises()
    expect(updateAttributes).toHaveBeenCalledWith({ src: 'data:image/png;base64,iVBORw0K' })
  })

  it('says so when the download is refused, and a read-only note only shows the copy', async () => {
    answer = 'Địa chỉ nội bộ bị chặn (SSRF): 127.0.0.1'
    const refused = mountImage('https://127.0.0.1:9/a.png', true)
    await refused.w.get('[data-testid="remote-image-load"]').trigger('click')
    await flushPromises()
    expect(refused.w.text()).toContain('The image could not be loaded:')
    expect(refused.updateAttributes).not.toHaveBeenCalled()
    answer = { status: 200, headers: { 'content-type': 'image/gif' }, body: 'R0lG' }
    const shown = mountImage('https://example.org/b.gif', false)
    await shown.w.get('[data-testid="remote-image-load"]').trigger('click')
    await flushPromises()
    expect(shown.updateAttributes).not.toHaveBeenCalled()
    expect(shown.w.get('img').attributes('src')).toBe('data:image/gif;base64,R0lG')
  })

  it('shows an image of the program or a data address as it is', () => {
    const { w } = mountImage('data:image/png;base64,AAAA', true)
    expect(w.get('img').attributes('src')).toBe('data:image/png;base64,AAAA')
    expect(calls).toEqual([])
  })
})

describe("the shell's remote pictures", () => {
  it('shows the downloaded copy, never the remote address, and tells a failure', async () => {
    const ok = mount(UiRemoteImage, { props: { src: 'https://example.org/avatar.png' }, attrs: { class: 'x' } })
    expect(ok.find('img').exists()).toBe(false)
    await flushPromises()
    expect(ok.get('img').attributes()).toMatchObject({ src: 'data:image/png;base64,iVBORw0K', class: 'x' })
    answer = { status: 500, headers: {}, body: '' }
    const bad = mount(UiRemoteImage, { props: { src: 'https://example.org/gone.png' } })
    await flushPromises()
    expect(bad.find('img').exists()).toBe(false)
    expect(bad.emitted('error')).toHaveLength(1)
    const local = mount(UiRemoteImage, { props: { src: '/zelk.svg' } })
    expect(local.get('img').attributes('src')).toBe('/zelk.svg')
    expect(calls.map((c) => c.url)).toEqual(['https://example.org/avatar.png', 'https://example.org/gone.png'])
  })
})
