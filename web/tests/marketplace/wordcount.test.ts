// The Word count package: its counting, and the page and command it sets up
// through the plugin context.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { countText } from '../../../marketplace/packages/org.example.wordcount/src/count'
import { setUp } from './support'

const ID = 'org.example.wordcount'
const entry = () => import('../../../marketplace/packages/org.example.wordcount/src/index')
const NFD = 'Xin chào thế giới'.normalize('NFD')

describe('counting a text', () => {
  it.each([
    ['nothing', '', { words: 0, characters: 0, charactersNoSpaces: 0, readingMinutes: 0 }],
    ['Vietnamese', 'Xin chào thế giới', { words: 4, characters: 17, charactersNoSpaces: 14, readingMinutes: 1 }],
    // Combining accents count as the letters they sit on, not as word breaks.
    ['combining accents', NFD, { words: 4, characters: 17, charactersNoSpaces: 14, readingMinutes: 1 }],
    ['apostrophes, hyphens and lone punctuation', "don't stop — e-mail… = ok", { words: 4, characters: 25, charactersNoSpaces: 20, readingMinutes: 1 }],
    ['white space of every kind', '  một\n\thai  ', { words: 2, characters: 12, charactersNoSpaces: 6, readingMinutes: 1 }],
    ['punctuation only', '— … !', { words: 0, characters: 5, charactersNoSpaces: 3, readingMinutes: 0 }],
    ['500 words', 'từ '.repeat(500), { words: 500, characters: 1500, charactersNoSpaces: 1000, readingMinutes: 3 }],
  ])('%s', (_name, text, want) => {
    expect(countText(text)).toEqual(want)
  })
})

describe('the page and the command', () => {
  afterEach(() => vi.useRealTimers())

  it('counts as the user types, keeps the text and answers the command with its count', async () => {
    vi.useFakeTimers()
    const p = await setUp(ID, '1.0.0', entry, 'en')
    expect(p.view()?.label).toBe('Word count')
    const w = mount(p.view()!.component!)
    await w.get('textarea').setValue('Xin chào thế giới')
    expect(w.get('[data-field="words"]').text()).toBe('4')
    expect(w.get('[data-field="reading"]').text()).toBe('1 minute')
    vi.advanceTimersByTime(400)
    expect(localStorage.getItem(`plugin.${ID}.__kv__.text`)).toBe('Xin chào thế giới')
    await p.command('count')!.handler()
    expect(p.lastNotice()).toMatchObject({ title: 'Word count', message: '4 words · 17 characters · 1 minute to read', pluginId: ID })
    w.unmount()
  })

  it('shows the kept text again, in Vietnamese, and says when there is none', async () => {
    const again = await setUp(ID, '1.0.0', entry, 'vi', { [`plugin.${ID}.__kv__.text`]: 'một hai ba' })
    expect(again.view()?.label).toBe('Đếm từ')
    const w = mount(again.view()!.component!)
    expect((w.get('textarea').element as HTMLTextAreaElement).value).toBe('một hai ba')
    expect(w.get('[data-field="words"]').text()).toBe('3')
    await again.command('count')!.handler()
    expect(again.lastNotice()?.message).toBe('3 từ · 10 ký tự · 1 phút đọc')
    // Cleared: the kept text goes at once, and the command says there is nothing to count.
    await w.get('button').trigger('click')
    expect(localStorage.getItem(`plugin.${ID}.__kv__.text`)).toBe('')
    await again.command('count')!.handler()
    expect(again.lastNotice()?.message).toBe('Chưa có văn bản nào — mở trang Đếm từ để dán một đoạn.')
    w.unmount()
  })
})
