// The preview's small rules: the header's short kind name (a long MIME type
// must not run under the action buttons), which items list an archive's
// members, the texts of failed PDF pages and archive listings, the width a
// PDF page is drawn at, and the words' boxes taken from the native answer.
import { describe, expect, it } from 'vitest'
import { isArchive } from '@/plugins-builtin/files/categories'
import { pdfErrorKey, pdfRenderWidth, wordBoxes } from '@/plugins-builtin/files/pdfPages'
import { archiveErrorKey, shortKindName, shownMembers } from '@/plugins-builtin/files/preview'

describe('shortKindName', () => {
  it.each([
    ['Báo cáo.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'DOCX'],
    ['scan.PDF', 'application/pdf', 'PDF'],
    ['tài liệu.zip', 'application/zip', 'ZIP'],
    ['ảnh.heic', 'image/heic', 'HEIC'],
    ['photo', 'image/jpeg', 'JPEG'],
    ['README', 'text/plain', null],
    ['.bashrc', 'application/octet-stream', null],
    ['data.verylongextension', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', null],
  ])('%s (%s) → %s', (name, mime, want) => {
    expect(shortKindName(name, mime)).toBe(want)
  })
})

describe('shownMembers', () => {
  it('shows a tar of "." without the "./" prefix and without the folder itself', () => {
    const m = (name: string) => ({ name, size: 1 })
    expect(shownMembers([m('./'), m('./a.txt'), m('./thư mục/'), m('./thư mục/b.md'), m('.//c'), m('.hidden'), m('x/./y'), m('.')]).map((x) => x.name)).toEqual([
      'a.txt', 'thư mục/', 'thư mục/b.md', 'c', '.hidden', 'x/./y',
    ])
  })
})

describe('isArchive', () => {
  it.each([
    ['application/zip', true],
    ['application/x-7z-compressed', true],
    ['application/x-tar', true],
    ['application/gzip', true],
    ['application/epub+zip', false],
    ['application/pdf', false],
    ['application/vnd.openxmlformats-officedocument.wordprocessingml.document', false],
  ])('%s → %s', (mimeType, want) => {
    expect(isArchive({ mimeType })).toBe(want)
  })
})

describe('native failures', () => {
  it.each([
    ['pdf_unreadable', 'files.pdfUnreadable'],
    ['pdf_locked', 'files.pdfLocked'],
    ['pdf_page_out_of_range', 'files.pdfNoSuchPage'],
    ['pdf_failed:timeout', 'files.pdfFailed'],
    ['path_not_granted:/x', null],
  ])('PDF: %s → %s', (text, key) => {
    expect(pdfErrorKey(text)).toBe(key)
  })
  it.each([
    ['archive_failed:Unrecognized archive format', 'files.archiveUnreadable'],
    ['archive_tool_missing', 'files.archiveToolMissing'],
    ['Đường dẫn không hợp lệ', null],
  ])('archive: %s → %s', (text, key) => {
    expect(archiveErrorKey(text)).toBe(key)
  })
})

describe('pdf pages', () => {
  it.each([
    [400, 1, 448],
    [400, 2, 832],
    [100, 1, 320],
    [3000, 2, 2048],
    [0, 1, 832],
  ])('a %i px frame at ratio %i is drawn %i px wide', (frame, ratio, want) => {
    expect(pdfRenderWidth(frame, ratio)).toBe(want)
  })

  it('keeps well-formed words, clamped to the page, and drops the rest', () => {
    expect(
      wordBoxes([
        [0.1, 0.2, 0.3, 0.04, 'Trang '],
        [0.5, 0.2, 0.7, 0.04, 'một\n'],
        [0.1, 0.3, 0.2, 0, 'flat'],
        [0.1, 'x', 0.2, 0.1, 'bad'],
        [0.1, 0.3, 0.2, 0.1, ''],
        'junk',
      ]),
    ).toEqual([
      { left: 0.1, top: 0.2, width: 0.3, height: 0.04, text: 'Trang ' },
      { left: 0.5, top: 0.2, width: 0.7, height: 0.04, text: 'một\n' },
    ])
    expect(wordBoxes(null)).toEqual([])
  })
})
