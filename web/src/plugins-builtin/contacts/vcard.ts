// vCard reading (2.1, 3.0 and 4.0 cards, quoted-printable values, Apple label
// groups) and writing (3.0). The reader never fails on bad content: lines,
// photos and birthdays that do not read are dropped. Input is bounded: a
// file of more than MAX_VCARD_CHARS characters or MAX_CARDS cards is read
// up to that size only, and a card keeps at most MAX_CARD_LINES lines.
import { plainText } from '@/services/text'
import { escapeText, joinContentLines, parseContentLine, splitStructured, unescapeText } from '@/services/contentLines'
import { formatBirthday, parseBirthday } from '@/services/dates/birthdays'
import {
  defaultFieldLabel,
  extraFieldsOfKind,
  isSafeAvatar,
  normalizeFieldLabel,
  parseExtraFields,
  primaryFieldLabel,
  splitFullName,
  type ExtraField,
  type FieldKind,
} from './fields'

export const MAX_VCARD_CHARS = 64 * 1024 * 1024
export const MAX_CARDS = 20_000
export const MAX_CARD_LINES = 2_000
export const MAX_PHOTO_CHARS = 25 * 1024 * 1024
export const GROUP_NAMES_SEPARATOR = '; '
export const UID_DOMAIN = 'zelk.app'

export interface ReadContact {
  firstName: string
  lastName: string
  email: string
  phone: string
  company: string
  jobTitle: string
  notes: string
  group: string
  groups: string[]
  photo: string
  extraFields: ExtraField[]
  birthday: string
  /** The id of the contact the card was written from, when this program wrote it (its UID in our domain); else empty. */
  sourceId: string
  /** When the contact was last contacted (an ISO instant), where the file carries it; else empty. */
  lastContactedAt?: string
}

export interface ExportRow {
  id?: string
  last_name?: string | null
  first_name?: string | null
  email?: string | null
  phone?: string | null
  company?: string | null
  job_title?: string | null
  notes?: string | null
  birthday?: string | null
  extra_fields?: string | null
  group_name?: string | null
  group_names?: string[]
  avatar?: string | null
}

interface Prop {
  name: string
  group: string | null
  params: Record<string, string>
  value: string
}

// ── lines ─────────────────────────────────────────────────────────────────

const isQp = (head: string) => /QUOTED-PRINTABLE/i.test(head)

/**
 * Physical lines joined: quoted-printable soft breaks first, then folded
 * continuations. Linear in the text: a logical line is kept as its pieces
 * and joined once, and only its head (up to the first ":") is searched, so
 * a PHOTO folded into thousands of lines costs no more than one long line.
 */
export function joinLines(text: string): string[] {
  const out: string[] = []
  let parts: string[] = []
  let started = false
  let head = ''
  let colonSeen = false
  let qp = false
  const finish = () => {
    if (!started) return
    const line = parts.join('')
    if (line.trim() !== '') out.push(line)
    parts = []
    head = ''
    colonSeen = false
    qp = false
  }
  const append = (piece: string) => {
    started = true
    if (piece !== '') parts.push(piece)
    if (colonSeen) return
    const colon = piece.indexOf(':')
    head += colon < 0 ? piece : piece.slice(0, colon)
    if (colon >= 0) {
      colonSeen = true
      qp = head !== '' && isQp(head)
    }
  }
  let soft = false
  for (const line of text.replace(/^\uFEFF/, '').split(/\r\n|\n|\r/)) {
    if (soft && started) {
      // A soft break: the "=" that ends the line so far goes, the next line follows on.
      const last = parts.pop()!
      if (last.length > 1) parts.push(last.slice(0, -1))
      append(line)
    } else if ((line.startsWith(' ') || line.startsWith('\t')) && started) {
      append(line.slice(1))
    } else {
      finish()
      append(line)
    }
    soft = qp && parts.length > 0 && parts[parts.length - 1]!.endsWith('=')
  }
  finish()
  return out
}

const CHARSETS = new Set(['utf-8', 'utf8', 'iso-8859-1', 'latin1', 'windows-1252', 'windows-1258', 'utf-16le', 'utf-16be', 'shift_jis', 'gb2312', 'gbk', 'big5', 'euc-kr', 'koi8-r', 'windows-1251'])

function decoderFor(charset: string | undefined): TextDecoder {
  const c = (charset ?? 'utf-8').trim().toLowerCase()
  try {
    return new TextDecoder(CHARSETS.has(c) ? c : 'utf-8')
  } catch {
    return new TextDecoder('utf-8')
  }
}

/** Quoted-printable bytes decoded with the card's charset; invalid bytes become U+FFFD. */
export function decodeQuotedPrintable(value: string, charset?: string): string {
  const s = value.replace(/=\r?\n/g, '')
  const bytes: number[] = []
  const enc = new TextEncoder()
  for (let i = 0; i < s.length; i++) {
    const c = s[i]!
    if (c === '=' && /^[0-9A-Fa-f]{2}$/.test(s.slice(i + 1, i + 3))) {
      bytes.push(parseInt(s.slice(i + 1, i + 3), 16))
      i += 2
    } else {
      const cp = s.codePointAt(i)!
      const ch = String.fromCodePoint(cp)
      bytes.push(...enc.encode(ch))
      i += ch.length - 1
    }
  }
  return decoderFor(charset).decode(new Uint8Array(bytes))
}

function readProp(raw: string): Prop | null {
  const line = parseContentLine(raw)
  if (!line) return null
  const head = /^[^;:]*/.exec(raw)![0]
  const dot = head.lastIndexOf('.')
  const group = dot > 0 ? head.slice(0, dot).toUpperCase() : null
  const qp = /QUOTED-PRINTABLE/i.test(line.params.ENCODING ?? '') || /QUOTED-PRINTABLE/i.test(line.params.TYPE ?? '')
  return { name: line.name, group, params: line.params, value: qp ? decodeQuotedPrintable(line.value, line.params.CHARSET) : line.value }
}

// ── reading a card ────────────────────────────────────────────────────────

const typesOf = (p: Prop) =>
  (p.params.TYPE ?? '')
    .split(',')
    .map((s) => s.trim().toUpperCase())
    .filter((s) => s !== '')
const isPref = (p: Prop) => typesOf(p).includes('PREF') || Object.hasOwn(p.params, 'PREF')

function labelFromGroupLabel(text: string): string {
  const inner = /^_\$!<(.*)>!\$_$/.exec(text.trim())
  const s = (inner ? inner[1]! : text).trim()
  const lower = s.toLowerCase()
  if (lower === 'mobile' || lower === 'iphone' || lower === 'cell') return 'mobile'
  if (lower === 'work' || lower === 'home' || lower === 'other') return lower
  return s
}

function labelFromTypes(p: Prop, kind: FieldKind): string {
  const types = (p.params.TYPE ?? '').toLowerCase().split(',').map((s) => s.trim())
  // Checked in this order, so "FAX,WORK" reads as work.
  if (types.some((x) => x === 'cell' || x === 'mobile' || x === 'iphone')) return 'mobile'
  if (types.includes('work')) return 'work'
  if (types.includes('home')) return 'home'
  if (types.includes('fax')) return 'Fax'
  if (types.includes('other')) return 'other'
  return defaultFieldLabel(kind)
}

/** The BDAY value as a stored birthday, or an empty text. */
export function parseVcardBirthday(value: string, params: Record<string, string> = {}): string {
  let v = value.trim()
  const dt = /^(\d{8}|\d{4}-\d{2}-\d{2})T/.exec(v)
  if (dt) v = dt[1]!
  const omit = params['X-APPLE-OMIT-YEAR']
  if (omit !== undefined && omit !== '' && v.startsWith(omit.trim())) v = '--' + v.slice(omit.trim().length).replace(/^-/, '')
  const d = parseBirthday(v)
  return d ? formatBirthday(d) : ''
}

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/

export function sniffImageMime(b64: string): string | null {
  if (b64.startsWith('/9j/')) return 'image/jpeg'
  if (b64.startsWith('iVBORw0KGgo')) return 'image/png'
  if (b64.startsWith('R0lGOD')) return 'image/gif'
  if (b64.startsWith('UklGR') && b64.length >= 16) {
    try {
      if (atob(b64.slice(0, 16)).slice(8, 12) === 'WEBP') return 'image/webp'
    } catch {
      return null
    }
  }
  return null
}

export function photoToDataUrl(value: string, params: Record<string, string> = {}, limit = MAX_PHOTO_CHARS): string {
  const v = value.trim()
  let data: string
  const url = /^data:([^,]*),(.*)$/s.exec(v)
  if (url) {
    if (!url[1]!.split(';').some((p) => p.trim().toLowerCase() === 'base64')) return ''
    data = url[2]!
  } else {
    const enc = (params.ENCODING ?? '').toUpperCase()
    if (enc !== 'B' && enc !== 'BASE64' && !typesOf({ name: '', group: null, params, value: '' }).includes('BASE64')) return ''
    data = v
  }
  data = data.replace(/\s+/g, '')
  if (!BASE64.test(data)) return ''
  const type = sniffImageMime(data)
  if (!type) return ''
  const out = `data:${type};base64,${data}`
  return out.length <= limit ? out : ''
}

interface Ranked {
  value: string
  label: string
  rank: number
  pos: number
}

function readCard(props: Prop[]): ReadContact | null {
  const first = (name: string) => props.find((p) => p.name === name)
  const text = (p: Prop | undefined) => (p ? unescapeText(p.value).trim() : '')
  const labels = new Map<string, string>()
  for (const p of props) if (p.name === 'X-ABLABEL' && p.group && !labels.has(p.group)) labels.set(p.group, p.value.trim())

  // A card this program wrote names its contact in N exactly as stored (an
  // empty name too) and its FN is only a stand-in, so both are read as given.
  const sourceId = ownCardId(text(first('UID')))
  const own = sourceId !== ''
  let firstName = ''
  let lastName = ''
  const n = first('N')
  if (n) {
    const [family = '', given = '', additional = ''] = splitStructured(n.value).map((s) => s.trim())
    firstName = given
    lastName = [family, additional].filter((s) => s !== '').join(' ')
    if (!own && lastName === '' && /\s/.test(firstName)) ({ firstName, lastName } = splitFullName(firstName))
  }
  const fn = text(first('FN'))
  if (!own && firstName === '' && lastName === '' && !isStandInName(fn, props)) ({ firstName, lastName } = splitFullName(fn))

  const lists: Record<FieldKind, Ranked[]> = { phone: [], email: [], url: [], address: [] }
  const labelOf = (p: Prop, kind: FieldKind) => {
    const g = p.group ? labels.get(p.group) : undefined
    return normalizeFieldLabel(g !== undefined && g !== '' ? labelFromGroupLabel(g) : labelFromTypes(p, kind), kind)
  }
  props.forEach((p, pos) => {
    const groupLabel = (p.group ? labels.get(p.group) : undefined) ?? ''
    if (p.name === 'TEL') {
      const value = unescapeText(p.value).trim().replace(/^tel:/i, '')
      const mobile = typesOf(p).includes('CELL') || /mobile|iphone/i.test(groupLabel)
      // Our own cards mark the main number with PREF and keep the others in their order.
      lists.phone.push({ value, label: labelOf(p, 'phone'), rank: (isPref(p) ? 0 : 2) + (mobile || own ? 0 : 1), pos })
    } else if (p.name === 'EMAIL') {
      lists.email.push({ value: unescapeText(p.value).trim().replace(/^mailto:/i, ''), label: labelOf(p, 'email'), rank: isPref(p) ? 0 : 1, pos })
    } else if (p.name === 'URL') {
      lists.url.push({ value: unescapeText(p.value).trim(), label: labelOf(p, 'url'), rank: 0, pos })
    } else if (p.name === 'ADR') {
      const value = splitStructured(p.value).map((s) => s.trim()).filter((s) => s !== '').join(', ')
      lists.address.push({ value, label: labelOf(p, 'address'), rank: 0, pos })
    }
  })
  for (const k of Object.keys(lists) as FieldKind[]) lists[k] = lists[k].filter((r) => r.value !== '').sort((a, b) => a.rank - b.rank || a.pos - b.pos)

  const org = first('ORG')
  const company = org ? (splitStructured(org.value)[0] ?? '').trim() : ''
  const groups: string[] = []
  for (const p of props.filter((x) => x.name === 'CATEGORIES')) {
    for (const part of p.value.split(/(?<!\\),/)) {
      const g = unescapeText(part).trim()
      if (g !== '' && !groups.some((x) => x.toLowerCase() === g.toLowerCase())) groups.push(g)
    }
  }
  const photo = first('PHOTO')
  const bday = first('BDAY')

  const [phone, ...morePhones] = lists.phone
  const [email, ...moreEmails] = lists.email
  const extra: ExtraField[] = []
  if (phone && phone.label !== defaultFieldLabel('phone')) extra.push({ kind: 'phone', label: phone.label, value: '', primary: true })
  if (email && email.label !== defaultFieldLabel('email')) extra.push({ kind: 'email', label: email.label, value: '', primary: true })
  for (const [kind, list] of [['phone', morePhones], ['email', moreEmails], ['url', lists.url], ['address', lists.address]] as const) {
    for (const r of list) extra.push({ kind, label: r.label, value: r.value })
  }

  const c: ReadContact = {
    firstName,
    lastName,
    email: email?.value ?? '',
    phone: phone?.value ?? '',
    company,
    jobTitle: text(first('TITLE')),
    notes: text(first('NOTE')),
    group: groups[0] ?? '',
    groups,
    photo: photo ? photoToDataUrl(photo.value, photo.params) : '',
    extraFields: parseExtraFields(extra),
    birthday: bday ? parseVcardBirthday(bday.value, bday.params) : '',
    sourceId,
  }
  // A card of ours stands for a contact that exists, whatever it holds.
  if (!own && !c.firstName && !c.lastName && !c.email && !c.phone && !c.company) return null
  return c
}

/** The contact id of a UID this program wrote ("<id>@" + our domain), else an empty text. */
export function ownCardId(uid: string): string {
  const suffix = `@${UID_DOMAIN}`
  const v = uid.trim()
  return v.length > suffix.length && v.toLowerCase().endsWith(suffix) ? v.slice(0, -suffix.length) : ''
}

/**
 * An FN that only stands in for a missing name: the company's name or one of
 * the card's e-mail addresses or numbers, which writers put in FN when a
 * contact has no name. Read as a name it would invent one.
 */
function isStandInName(fn: string, props: readonly Prop[]): boolean {
  const v = fn.trim().toLowerCase()
  if (v === '') return true
  return props.some((p) => {
    if (p.name === 'ORG') return (splitStructured(p.value)[0] ?? '').trim().toLowerCase() === v
    if (p.name === 'EMAIL' || p.name === 'TEL') return unescapeText(p.value).trim().replace(/^(mailto|tel):/i, '').toLowerCase() === v
    return false
  })
}

/**
 * The cards of a vCard text. `onProgress` hears the share of the text's lines
 * read so far (0 to 1), at most once per hundredth.
 */
export function parseVcards(text: string, onProgress?: (share: number) => void): ReadContact[] {
  const out: ReadContact[] = []
  let card: Prop[] | null = null
  const lines = joinLines(String(text ?? '').slice(0, MAX_VCARD_CHARS))
  const step = Math.max(1, Math.ceil(lines.length / 100))
  for (let i = 0; i < lines.length; i++) {
    if (onProgress && i % step === 0) onProgress(i / lines.length)
    const raw = lines[i]!
    const p = readProp(raw)
    if (!p) continue
    if (p.name === 'BEGIN' && p.value.trim().toUpperCase() === 'VCARD') {
      card = []
    } else if (p.name === 'END' && p.value.trim().toUpperCase() === 'VCARD') {
      if (card) {
        const c = readCard(card)
        if (c) out.push(c)
        if (out.length >= MAX_CARDS) break
      }
      card = null
    } else if (card && card.length < MAX_CARD_LINES) card.push(p)
  }
  return out
}

// ── writing ───────────────────────────────────────────────────────────────

const VCARD_TYPES: Record<string, string> = { mobile: 'CELL', work: 'WORK', home: 'HOME', other: 'OTHER' }

export function vcardPhotoType(dataUrl: string): 'PNG' | 'JPEG' | 'WEBP' | 'GIF' {
  const m = /^data:image\/(png|jpeg|webp|gif)[;,]/i.exec(dataUrl)
  return m ? (m[1]!.toUpperCase() as 'PNG' | 'JPEG' | 'WEBP' | 'GIF') : 'JPEG'
}

/** The cards of the rows; `noName` is the display name of a card with no name, company or e-mail. */
export function toVcards(rows: readonly ExportRow[], opts: { noName?: string } = {}): string {
  const lines: string[] = []
  for (const row of rows) {
    const s = (v: unknown) => plainText(v).trim()
    const last = s(row.last_name)
    const first = s(row.first_name)
    const extras = parseExtraFields(row.extra_fields ?? null)
    let item = 0
    const value = (prop: string, types: string[], label: string, v: string) => {
      const std = VCARD_TYPES[label]
      const all = std ? [...types, std] : types
      const params = all.length > 0 ? `;TYPE=${all.join(',')}` : ''
      if (std || label === '') lines.push(`${prop}${params}:${v}`)
      else {
        item += 1
        lines.push(`item${item}.${prop}${params}:${v}`, `item${item}.X-ABLabel:${escapeText(label)}`)
      }
    }
    lines.push('BEGIN:VCARD', 'VERSION:3.0', `N:${escapeText(last)};${escapeText(first)};;;`)
    lines.push(`FN:${escapeText([last, first].filter((x) => x).join(' ') || s(row.company) || s(row.email) || (opts.noName ?? 'No name'))}`)
    if (s(row.company)) lines.push(`ORG:${escapeText(s(row.company))}`)
    if (s(row.job_title)) lines.push(`TITLE:${escapeText(s(row.job_title))}`)
    const moreEmails = extraFieldsOfKind(extras, 'email')
    if (s(row.email)) value('EMAIL', moreEmails.length > 0 ? ['INTERNET', 'PREF'] : ['INTERNET'], primaryFieldLabel(extras, 'email'), escapeText(s(row.email)))
    for (const e of moreEmails) value('EMAIL', ['INTERNET'], e.label, escapeText(e.value))
    const morePhones = extraFieldsOfKind(extras, 'phone')
    if (s(row.phone)) value('TEL', morePhones.length > 0 ? ['PREF'] : [], primaryFieldLabel(extras, 'phone'), escapeText(s(row.phone)))
    for (const e of morePhones) value('TEL', [], e.label, escapeText(e.value))
    for (const e of extraFieldsOfKind(extras, 'url')) value('URL', [], e.label, escapeText(e.value))
    for (const e of extraFieldsOfKind(extras, 'address')) value('ADR', [], e.label, `;;${escapeText(e.value)};;;;`)
    const b = parseBirthday(row.birthday ?? '')
    if (b) lines.push(b.year === null ? `BDAY:--${String(b.month).padStart(2, '0')}${String(b.day).padStart(2, '0')}` : `BDAY:${formatBirthday(b)}`)
    if (s(row.notes)) lines.push(`NOTE:${escapeText(s(row.notes))}`)
    const names = (row.group_names ?? [row.group_name ?? '']).map((g) => String(g ?? '').trim()).filter((g) => g !== '')
    if (names.length > 0) lines.push(`CATEGORIES:${names.map(escapeText).join(',')}`)
    if (row.avatar && isSafeAvatar(row.avatar)) lines.push(`PHOTO;ENCODING=b;TYPE=${vcardPhotoType(row.avatar)}:${row.avatar.slice(row.avatar.indexOf(',') + 1)}`)
    if (row.id) lines.push(`UID:${row.id}@${UID_DOMAIN}`)
    lines.push('END:VCARD')
  }
  return joinContentLines(lines)
}
