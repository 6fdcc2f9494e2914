// The program's plugin refusals shown in the interface's language.
import { describe, it, expect, afterEach } from 'vitest'
import { readFileSync, readdirSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { currentLanguage } from '@/i18n'
import { nativeTextIn, pluginErrorText } from '@/plugins/nativeErrors'

afterEach(() => {
  currentLanguage.value = 'en'
})

describe('program refusals in the interface language', () => {
  const cases: { text: string; language: 'vi' | 'en'; want: string }[] = [
    { text: 'Zip có quá nhiều file (9000, tối đa 5000)', language: 'en', want: 'The zip holds too many files (9000, at most 5000)' },
    { text: 'Tổng dung lượng giải nén vượt giới hạn (200 MB) — nghi ngờ zip bomb', language: 'en', want: 'The unpacked size is over the limit (200 MB) — a suspected zip bomb' },
    {
      text: "Không thể cài 'com.zelk.notes': id này thuộc về Zelk — chỉ gói được Zelk xác minh mới được dùng id này",
      language: 'en',
      want: "Cannot install 'com.zelk.notes': this id belongs to Zelk — only a package Zelk verified may use it",
    },
    { text: '/tmp/p.zip is not a regular file (a pipe, device or folder) — refused', language: 'vi', want: '/tmp/p.zip không phải tệp thường (ống, thiết bị hay thư mục) — bị từ chối' },
    { text: 'plugin.json, field `version` (line 3): "banana" is bad', language: 'vi', want: 'plugin.json, trường `version` (dòng 3): "banana" is bad' },
    // What comes before the program's text is kept.
    { text: 'update: Zip có quá nhiều file (9000, tối đa 5000)', language: 'en', want: 'update: The zip holds too many files (9000, at most 5000)' },
    // Already in the language, or unknown: as given.
    { text: 'Zip có quá nhiều file (9000, tối đa 5000)', language: 'vi', want: 'Zip có quá nhiều file (9000, tối đa 5000)' },
    { text: 'something else went wrong', language: 'en', want: 'something else went wrong' },
    { text: 'something else went wrong', language: 'vi', want: 'something else went wrong' },
  ]
  it.each(cases)('$language: $text', (c) => expect(nativeTextIn(c.text, c.language)).toBe(c.want))

  it('follows the interface language', () => {
    const refused = new Error('Plugin chưa cài — không xoá dữ liệu')
    currentLanguage.value = 'en'
    expect(pluginErrorText(refused)).toBe('The plugin is not installed — no data removed')
    currentLanguage.value = 'vi'
    expect(pluginErrorText(refused)).toBe('Plugin chưa cài — không xoá dữ liệu')
    expect(pluginErrorText('Cannot open zip file: /x/p.zip')).toBe('Không mở được tệp zip: /x/p.zip')
  })

  it('knows texts the program still gives, word for word', () => {
    // Every row's text in the program's own language is in the program's sources
    // (with its placeholders as the program's "{}"), so a changed text is noticed here.
    const root = resolve(import.meta.dirname, '../../../native')
    const files = ['commands/plugin_engine', 'commands/common', 'base'].flatMap((d) =>
      readdirSync(join(root, d))
        .filter((f) => f.endsWith('.cpp') || f.endsWith('.h'))
        .map((f) => join(root, d, f)),
    )
    // Adjacent string literals joined, as the compiler does.
    const source = files.map((f) => readFileSync(f, 'utf8')).join('\n').replace(/"\s*\n\s*"/g, '').replace(/\\"/g, '"')
    const rows = [
      "Không thể cài '{}': id này thuộc về Zelk — chỉ gói được Zelk xác minh mới được dùng id này",
      'Zip có quá nhiều file ({}, tối đa {})',
      "Plugin '{}' trỏ tới file TypeScript ({}) — hãy build và ship 'dist/index.js'. Zelk không còn tự strip TypeScript.",
      'Plugin chưa cài — không xoá dữ liệu',
      "Cannot read plugin.json for '{}' — plugin may not be installed",
      'is not a regular file (a pipe, device or folder) — refused',
      '{}, field `{}` (line {}): {}',
    ]
    for (const r of rows) expect(source, r).toContain(r)
    // And each of those reads back in the other language.
    expect(nativeTextIn(rows[2]!.replace('{}', 'com.a.b').replace('{}', 'index.ts'), 'en')).toBe(
      "Plugin 'com.a.b' points at a TypeScript file (index.ts) — build it and ship 'dist/index.js'. Zelk does not strip TypeScript.",
    )
  })
})
