import { describe, it, expect } from 'vitest'
import { joinLines, parseVcards, toVcards, photoToDataUrl, parseVcardBirthday, sniffImageMime } from '@/plugins-builtin/contacts/vcard'
import { readVcards } from '@/plugins-builtin/contacts/vcardRead'

const crlf = (lines: string[]) => lines.join('\r\n') + '\r\n'

describe('reading vCards', () => {
  it('reads the RFC 6350 example: quoted TYPE, PREF=1, tel: URI, --0203, folded ADR', () => {
    const text = crlf([
      'BEGIN:VCARD', 'VERSION:4.0', 'FN:Simon Perreault', 'N:Perreault;Simon;;;ing. jr,M.Sc.', 'BDAY:--0203', 'ANNIVERSARY:20090808T1430-0500', 'GENDER:M',
      'LANG;PREF=1:fr', 'LANG;PREF=2:en', 'ORG;TYPE=work:Viagenie',
      'ADR;TYPE=work:;Suite D2-630;2875 Laurier;', ' Quebec;QC;G1V 2M2;Canada',
      'TEL;VALUE=uri;TYPE="work,voice";PREF=1:tel:+1-418-656-9254;ext=102',
      'TEL;VALUE=uri;TYPE="work,cell,voice,video,text":tel:+1-418-262-6501',
      'EMAIL;TYPE=work:simon.perreault@viagenie.ca', 'GEO;TYPE=work:geo:46.772673,-71.282945',
      'KEY;TYPE=work;VALUE=uri:http://www.viagenie.ca/simon.perreault/simon.asc', 'TZ:-0500', 'URL;TYPE=home:http://nomis80.org', 'END:VCARD',
    ])
    const [card, ...rest] = parseVcards(text)
    expect(rest).toEqual([])
    expect(card).toMatchObject({ firstName: 'Simon', lastName: 'Perreault', company: 'Viagenie', birthday: '--02-03', phone: '+1-418-656-9254;ext=102', email: 'simon.perreault@viagenie.ca' })
    expect(card!.extraFields).toEqual([
      { kind: 'phone', label: 'work', value: '', primary: true },
      { kind: 'email', label: 'work', value: '', primary: true },
      { kind: 'phone', label: 'mobile', value: '+1-418-262-6501' },
      { kind: 'url', label: 'home', value: 'http://nomis80.org' },
      { kind: 'address', label: 'work', value: 'Suite D2-630, 2875 Laurier, Quebec, QC, G1V 2M2, Canada' },
    ])
  })

  it('reads the RFC 2426 example: two cards, "BEGIN:vCard", FAX,WORK read as work', () => {
    const text = crlf([
      'BEGIN:vCard', 'VERSION:3.0', 'FN:Frank Dawson', 'ORG:Lotus Development Corporation',
      'ADR;TYPE=WORK,POSTAL,PARCEL:;;6544 Battleford Drive', ' ;Raleigh;NC;27613-3502;U.S.A.',
      'TEL;TYPE=VOICE,MSG,WORK:+1-919-676-9515', 'TEL;TYPE=FAX,WORK:+1-919-676-9564',
      'EMAIL;TYPE=INTERNET,PREF:Frank_Dawson@Lotus.com', 'EMAIL;TYPE=INTERNET:fdawson@earthlink.net', 'URL:http://home.earthlink.net/~fdawson', 'END:vCard',
      '', 'BEGIN:vCard', 'VERSION:3.0', 'FN:Tim Howes', 'ORG:Netscape Communications Corp.',
      'ADR;TYPE=WORK:;;501 E. Middlefield Rd.;Mountain View;', ' CA; 94043;U.S.A.',
      'TEL;TYPE=VOICE,MSG,WORK:+1-415-937-3419', 'TEL;TYPE=FAX,WORK:+1-415-528-4164', 'EMAIL;TYPE=INTERNET:howes@netscape.com', 'END:vCard',
    ])
    const cards = parseVcards(text)
    expect(cards.map((c) => [c.lastName, c.firstName, c.company])).toEqual([
      ['Frank', 'Dawson', 'Lotus Development Corporation'],
      ['Tim', 'Howes', 'Netscape Communications Corp.'],
    ])
    expect(cards[0]).toMatchObject({ phone: '+1-919-676-9515', email: 'Frank_Dawson@Lotus.com' })
    expect(cards[0]!.extraFields).toEqual([
      { kind: 'phone', label: 'work', value: '', primary: true },
      { kind: 'phone', label: 'work', value: '+1-919-676-9564' },
      { kind: 'email', label: 'other', value: 'fdawson@earthlink.net' },
      { kind: 'url', label: 'other', value: 'http://home.earthlink.net/~fdawson' },
      { kind: 'address', label: 'work', value: '6544 Battleford Drive, Raleigh, NC, 27613-3502, U.S.A.' },
    ])
  })

  it('reads a 2.1 quoted-printable UTF-8 Vietnamese name over a soft break', () => {
    const text = crlf([
      'BEGIN:VCARD', 'VERSION:2.1',
      'N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Nguy=E1=BB=85n;V=C4=83n =',
      'An;;;', 'FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Nguy=E1=BB=85n V=C4=83n An', 'TEL;CELL;PREF:0912345678', 'END:VCARD',
    ])
    expect(parseVcards(text)).toMatchObject([{ lastName: 'Nguyễn', firstName: 'Văn An', phone: '0912345678' }])
  })

  it('takes labels from item groups and Apple wrappers', () => {
    const text = crlf([
      'BEGIN:VCARD', 'VERSION:3.0', 'N:Trần;Bình;;;',
      'item1.TEL:0900000001', 'item1.X-ABLabel:_$!<Mobile>!$_', 'TEL;TYPE=HOME:0900000002', 'TEL;TYPE=PREF:0900000003',
      'item2.EMAIL:b@x.vn', 'item2.X-ABLabel:Công ty', 'BDAY;X-APPLE-OMIT-YEAR=1604:1604-03-15', 'END:VCARD',
    ])
    const [c] = parseVcards(text)
    expect(c).toMatchObject({ phone: '0900000003', email: 'b@x.vn', birthday: '--03-15' })
    expect(c!.extraFields).toEqual([
      { kind: 'email', label: 'Công ty', value: '', primary: true },
      { kind: 'phone', label: 'mobile', value: '0900000001' },
      { kind: 'phone', label: 'home', value: '0900000002' },
    ])
  })

  it.each([
    ['an FN of three words', ['FN:Nguyễn Văn An'], { lastName: 'Nguyễn Văn', firstName: 'An' }],
    ['a given name with spaces and no family name', ['N:;Lê Thị Hoa;;;'], { lastName: 'Lê Thị', firstName: 'Hoa' }],
    ['mailto: stripped', ['EMAIL:mailto:a@b.vn'], { email: 'a@b.vn' }],
    ['an FN that only repeats the e-mail as no name', ['N:;;;;', 'FN:a@b.vn', 'EMAIL;TYPE=INTERNET:a@b.vn'], { firstName: '', lastName: '', email: 'a@b.vn' }],
    ['an FN that only repeats the company as no name', ['FN:Sao Mai', 'ORG:Sao Mai;Kế toán'], { firstName: '', lastName: '', company: 'Sao Mai' }],
    ['a card of ours: N as written, its stand-in FN not a name', ['N:;Văn An;;;', 'FN:Văn An', 'UID:abc-1@zelk.app'], { firstName: 'Văn An', lastName: '', sourceId: 'abc-1' }],
    ['a card of ours with no name keeps none', ['N:;;;;', 'FN:No name', 'TEL:0912', 'UID:abc-2@zelk.app'], { firstName: '', lastName: '', phone: '0912', sourceId: 'abc-2' }],
    ['a UID of another domain is no card of ours', ['FN:Lê Hoa', 'UID:abc-3@example.org'], { firstName: 'Hoa', lastName: 'Lê', sourceId: '' }],
    ['categories split at unescaped commas, repeats dropped', ['FN:X', 'CATEGORIES:Work,Bạn\\, bè,work'], { groups: ['Work', 'Bạn, bè'], group: 'Work' }],
  ])('reads %s', (_n, body, want) => expect(parseVcards(crlf(['BEGIN:VCARD', ...body, 'END:VCARD']))[0]).toMatchObject(want))

  it.each([
    ['an empty file', ''],
    ['no card', 'hello\nworld'],
    ['a card with no name, phone, e-mail or company', crlf(['BEGIN:VCARD', 'NOTE:only a note', 'END:VCARD'])],
    ['an unterminated card', 'BEGIN:VCARD\nFN:X'],
    ['binary noise', '\u0000\u0001BEGIN:VCARD:\u00ff\n:::;;;\nEND'],
  ])('reads nothing from %s', (_n, text) => expect(parseVcards(text)).toEqual([]))

  it.each([
    ['folds join without their first blank', ['A:1', ' 2', '\t3', 'B:4'], ['A:123', 'B:4']],
    ['a name folded before its colon', ['N;ENCODING=QUOTED-', ' PRINTABLE:a=', 'b'], ['N;ENCODING=QUOTED-PRINTABLE:ab']],
    ['a soft break only in quoted-printable values', ['X:a=', 'B:b'], ['X:a=', 'B:b']],
    ['a soft break over an empty line', ['N;QUOTED-PRINTABLE:a==', '', 'x'], ['N;QUOTED-PRINTABLE:ax']],
    ['a "=" in the name is no soft break', ['N;QUOTED-PRINTABLE=:a', 'B:b'], ['N;QUOTED-PRINTABLE=:a', 'B:b']],
    ['a fold after a blank line joins the blank line', ['A:1', '', ' x'], ['A:1', 'x']],
    ['a fold first is a line of its own', [' x', 'A:1'], [' x', 'A:1']],
  ])('joins lines: %s', (_what, lines, want) => expect(joinLines(lines.join('\r\n'))).toEqual(want))

  it('reads a 2.5 MB PHOTO folded at 75 columns, in a worker where there is one', async () => {
    const photo = '/9j/' + 'QUJDRA'.repeat(400_000)
    const folded = `PHOTO;ENCODING=b;TYPE=JPEG:${photo}`.match(/.{1,75}/g)!.join('\r\n ')
    const text = crlf(['BEGIN:VCARD', 'VERSION:3.0', 'N:Nguyễn;Thị Ánh;;;', 'FN:Nguyễn Thị Ánh', folded, 'END:VCARD'])
    const shares: number[] = []
    const [c] = await readVcards(text, (s) => shares.push(s))
    expect(c!.firstName).toBe('Thị Ánh')
    expect(c!.photo).toBe(`data:image/jpeg;base64,${photo}`)
    expect(shares.length).toBeGreaterThan(0)
    expect(shares.every((s, i) => s >= 0 && s < 1 && (i === 0 || s > shares[i - 1]!))).toBe(true)
  })

  it('bounds the lines of a card', () => {
    const lines = ['BEGIN:VCARD', 'FN:Big', ...Array.from({ length: 5000 }, (_x, i) => `TEL:09000${i}`), 'END:VCARD']
    const [c] = parseVcards(lines.join('\n'))
    expect(c!.extraFields.length).toBeLessThanOrEqual(50)
  })

  it.each([
    ['19900315T000000Z', {}, '1990-03-15'],
    ['1604-03-15', { 'X-APPLE-OMIT-YEAR': '1604' }, '--03-15'],
    ['1990-02-30', {}, ''],
  ])('birthday %s', (v, params, want) => expect(parseVcardBirthday(v, params)).toBe(want))

  it.each([
    ['iVBORw0KGgoAAAA', { ENCODING: 'b' }, 'data:image/png;base64,iVBORw0KGgoAAAA'],
    ['iVBORw0KGgoAAAA', {}, ''],
    ['data:image/png;base64,iVBORw0KGgoAAAA', {}, 'data:image/png;base64,iVBORw0KGgoAAAA'],
    ['data:image/png,iVBORw0KGgoAAAA', {}, ''],
    ['PHN2Zz48L3N2Zz4=', { ENCODING: 'BASE64' }, ''],
    ['/9j/ <script>', { ENCODING: 'b' }, ''],
  ])('photo %#', (v, params, want) => expect(photoToDataUrl(v, params)).toBe(want))
  it('knows WebP by its header', () => expect(sniffImageMime(btoa('RIFF\u0000\u0000\u0000\u0000WEBPVP8 '))).toBe('image/webp'))
})

describe('writing vCards', () => {
  const row = {
    id: 'id-1', last_name: 'Nguyễn Văn', first_name: 'An', email: 'an@x.vn', phone: '0912 345 678', company: 'Zelk, Inc', job_title: 'Dev', birthday: '--03-15',
    notes: 'Line one, with comma\nline two that is long enough to need folding once it is written out on one line', group_names: ['Bạn', 'Work'],
    extra_fields: JSON.stringify([{ kind: 'phone', label: 'Nhà bà', value: '', primary: true }, { kind: 'phone', label: 'home', value: '028 1' }, { kind: 'email', label: 'work', value: 'an@work.vn' }]),
    avatar: 'data:image/png;base64,iVBORw0KGgo=',
  }
  it('writes 3.0 lines in order, custom labels as numbered items, year-less birthdays as --MMDD', () => {
    const text = toVcards([row])
    const lines = text.replace(/\r\n /g, '').split('\r\n')
    expect(lines).toEqual([
      'BEGIN:VCARD', 'VERSION:3.0', 'N:Nguyễn Văn;An;;;', 'FN:Nguyễn Văn An', 'ORG:Zelk\\, Inc', 'TITLE:Dev',
      'EMAIL;TYPE=INTERNET,PREF,OTHER:an@x.vn', 'EMAIL;TYPE=INTERNET,WORK:an@work.vn',
      'item1.TEL;TYPE=PREF:0912 345 678', 'item1.X-ABLabel:Nhà bà', 'TEL;TYPE=HOME:028 1',
      'BDAY:--0315', `NOTE:${'Line one\\, with comma\\nline two that is long enough to need folding once it is written out on one line'}`,
      'CATEGORIES:Bạn,Work', 'PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo=', 'UID:id-1@zelk.app', 'END:VCARD', '',
    ])
    for (const l of text.split('\r\n')) expect(new TextEncoder().encode(l).length).toBeLessThanOrEqual(75)
  })
  it('reads back what it wrote', () => {
    const [c] = parseVcards(toVcards([row]))
    expect(c).toMatchObject({ lastName: 'Nguyễn Văn', firstName: 'An', phone: '0912 345 678', email: 'an@x.vn', birthday: '--03-15', groups: ['Bạn', 'Work'], company: 'Zelk, Inc', photo: row.avatar })
    expect(c!.notes).toBe('Line one, with comma\nline two that is long enough to need folding once it is written out on one line')
    expect(c!.extraFields).toContainEqual({ kind: 'phone', label: 'Nhà bà', value: '', primary: true })
  })
  it('writes nothing for no rows and "No name" for a card without names', () => {
    expect(toVcards([])).toBe('')
    expect(toVcards([{}])).toContain('FN:No name\r\n')
  })
})
