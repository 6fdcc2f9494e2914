// How an image enters the database: its header read first (what it is, how
// many pixels it holds, without decoding it), then decoded and scaled so its
// longer side is at most 1920 px and re-encoded (WebP; where the engine cannot
// write WebP, PNG for a picture with transparency, else JPEG on white) as a
// data URL. Decoding and scaling run in a worker where the engine gives
// workers a canvas, else on the page. Small originals that need no scaling
// keep their bytes, GIF and SVG are kept as they are (animation, vectors); a
// file that does not decode is refused.
import { t } from '@/i18n'
import { scaleAndEncode, type EncodeAnswer, type EncodeOptions } from './imageScale'
import type { WorkerAnswer } from './imageWorker'

export { scalePlan, type ScalePlan } from './imageScale'

export const IMAGE_MAX_SIDE = 1920
export const IMAGE_QUALITY = 0.85
export const KEEP_ORIGINAL_BYTES = 409600
export const MAX_IMAGE_INPUT_BYTES = 26214400
/** Pixels a picture may hold to be decoded at all: 50 megapixels take 200 MB once decoded. */
export const MAX_IMAGE_PIXELS = 50_000_000
const HEADER_BYTES = 65536

export interface DownscaleOptions {
  max: number
  square?: boolean
  maxChars?: number
  type?: string
  fallbackType?: string
  background?: string
  smoothing?: ImageSmoothingQuality
  quality?: number | number[]
  keepOriginalBytes?: number
}

export type ImageIntakeCode = 'notImage' | 'notDecodable' | 'tooManyPixels' | 'tooLarge' | 'empty'

/** Why a picture was not taken in, with a sentence for the user. */
export class ImageIntakeError extends Error {
  constructor(
    readonly code: ImageIntakeCode,
    message: string,
  ) {
    super(message)
    this.name = 'ImageIntakeError'
  }
}

const nameOf = (file: Blob) => (file instanceof File && file.name !== '' ? file.name : t('imageIntake.unnamed'))

function intakeError(code: ImageIntakeCode, file: Blob, size?: { width: number; height: number }): ImageIntakeError {
  const name = nameOf(file)
  switch (code) {
    case 'notImage':
      return new ImageIntakeError(code, t('imageIntake.notImage'))
    case 'tooManyPixels':
      return new ImageIntakeError(code, t('imageIntake.tooManyPixels', { name, w: size?.width ?? 0, h: size?.height ?? 0, mp: MAX_IMAGE_PIXELS / 1_000_000 }))
    case 'tooLarge':
      return new ImageIntakeError(code, t('imageIntake.tooLarge', { name, mb: MAX_IMAGE_INPUT_BYTES / 1048576 }))
    default:
      return new ImageIntakeError(code, t('imageIntake.notDecodable', { name }))
  }
}

export interface ImageHeader {
  type: string
  /** 0 when the header does not say (it is then checked once decoded). */
  width: number
  height: number
}

const ascii = (b: Uint8Array, at: number, text: string) => b.length >= at + text.length && [...text].every((c, i) => b[at + i] === c.charCodeAt(0))
const be16 = (b: Uint8Array, at: number) => (b[at]! << 8) | b[at + 1]!
const be32 = (b: Uint8Array, at: number) => ((b[at]! << 24) >>> 0) + (b[at + 1]! << 16) + (b[at + 2]! << 8) + b[at + 3]!
const le16 = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8)
const le24 = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16)
const le32 = (b: Uint8Array, at: number) => (b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16) | (b[at + 3]! << 24)) >> 0

function jpegSize(b: Uint8Array): { width: number; height: number } | null {
  let i = 2
  while (i + 9 < b.length) {
    if (b[i] !== 0xff) return null
    const marker = b[i + 1]!
    if (marker === 0xff) {
      i++
      continue
    }
    if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
      i += 2
      continue
    }
    const len = be16(b, i + 2)
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) return { height: be16(b, i + 5), width: be16(b, i + 7) }
    i += 2 + len
  }
  return null
}

/**
 * What a picture's first bytes say: its type and, for PNG, JPEG, GIF, WebP,
 * BMP and AVIF, its size; null when they are no picture this program reads.
 */
export function readImageHeader(b: Uint8Array): ImageHeader | null {
  if (b.length >= 24 && b[0] === 137 && ascii(b, 1, 'PNG') && ascii(b, 12, 'IHDR')) return { type: 'image/png', width: be32(b, 16), height: be32(b, 20) }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) {
    const size = jpegSize(b)
    return { type: 'image/jpeg', width: size?.width ?? 0, height: size?.height ?? 0 }
  }
  if (b.length >= 10 && (ascii(b, 0, 'GIF87a') || ascii(b, 0, 'GIF89a'))) return { type: 'image/gif', width: le16(b, 6), height: le16(b, 8) }
  if (b.length >= 30 && ascii(b, 0, 'RIFF') && ascii(b, 8, 'WEBP')) {
    if (ascii(b, 12, 'VP8 ')) return { type: 'image/webp', width: le16(b, 26) & 0x3fff, height: le16(b, 28) & 0x3fff }
    if (ascii(b, 12, 'VP8L')) {
      const bits = le32(b, 21) >>> 0
      return { type: 'image/webp', width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 }
    }
    if (ascii(b, 12, 'VP8X')) return { type: 'image/webp', width: le24(b, 24) + 1, height: le24(b, 27) + 1 }
    return null
  }
  if (b.length >= 26 && ascii(b, 0, 'BM')) return { type: 'image/bmp', width: Math.abs(le32(b, 18)), height: Math.abs(le32(b, 22)) }
  if (b.length >= 12 && ascii(b, 4, 'ftyp') && (ascii(b, 8, 'avif') || ascii(b, 8, 'avis'))) {
    for (let i = 12; i + 16 <= b.length; i++) if (ascii(b, i, 'ispe')) return { type: 'image/avif', width: be32(b, i + 8), height: be32(b, i + 12) }
    return { type: 'image/avif', width: 0, height: 0 }
  }
  return null
}

function readBytes(file: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const r = new FileReader()
    r.onload = () => resolve(new Uint8Array(r.result as ArrayBuffer))
    r.onerror = () => reject(r.error ?? new Error('Could not read the image'))
    r.readAsArrayBuffer(file)
  })
}

/** The picture's header, checked: a known picture of at most MAX_IMAGE_PIXELS pixels, else the error that says why not. */
export async function checkImageHeader(file: Blob): Promise<ImageHeader> {
  const header = readImageHeader(await readBytes(file.slice(0, HEADER_BYTES)))
  if (header === null) throw intakeError('notDecodable', file)
  if (header.width * header.height > MAX_IMAGE_PIXELS) throw intakeError('tooManyPixels', file, header)
  return header
}

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader()
    r.onload = () => resolve(typeof r.result === 'string' ? r.result : '')
    r.onerror = () => reject(r.error ?? new Error('Could not read the image'))
    r.readAsDataURL(file)
  })
}

// ---- the worker -----------------------------------------------------------------

/** The intake worker: started on first use; null once it proved unusable (no worker, no canvas in it). */
let worker: Worker | null | undefined
let nextId = 1
const waiting = new Map<number, (a: WorkerAnswer | null) => void>()

function startWorker(): Worker | null {
  if (worker !== undefined) return worker
  if (typeof Worker !== 'function') return (worker = null)
  try {
    const w = new Worker(new URL('./imageWorker.ts', import.meta.url), { type: 'module' })
    w.onmessage = (e: MessageEvent<WorkerAnswer>) => {
      const done = waiting.get(e.data.id)
      waiting.delete(e.data.id)
      done?.(e.data)
    }
    w.onerror = () => {
      // A worker that fails to start answers no one: those waiting go to the page's own canvas.
      worker = null
      for (const done of waiting.values()) done(null)
      waiting.clear()
    }
    worker = w
  } catch {
    worker = null
  }
  return worker
}

function inWorker(source: Blob, options: EncodeOptions): Promise<WorkerAnswer | null> {
  const w = startWorker()
  if (!w) return Promise.resolve(null)
  const id = nextId++
  return new Promise((resolve) => {
    waiting.set(id, resolve)
    w.postMessage({ id, source, options })
  })
}

/** Decodes and scales in the worker, or on the page where the worker cannot. */
async function scaleAnywhere(source: Blob, options: EncodeOptions): Promise<EncodeAnswer> {
  const a = await inWorker(source, options)
  if (a !== null && a.kind !== 'unsupported') return a
  if (a?.kind === 'unsupported') worker = null
  if (typeof createImageBitmap !== 'function') return { kind: 'original' }
  return scaleAndEncode(source, options)
}

/**
 * The picture scaled and re-encoded as a data URL. Fails with an
 * ImageIntakeError: a header that is no picture or a picture that does not
 * decode ("notDecodable"), too many pixels ("tooManyPixels", before any
 * decoding), nothing to draw ("empty"), no encoding within maxChars
 * ("tooLarge").
 */
export async function downscaleImage(file: Blob, opts: DownscaleOptions): Promise<string> {
  const header = await checkImageHeader(file)
  const answer = await scaleAnywhere(file, {
    max: opts.max,
    square: opts.square,
    maxChars: opts.maxChars,
    type: opts.type ?? 'image/webp',
    fallbackType: opts.fallbackType ?? 'image/jpeg',
    background: opts.background,
    smoothing: opts.smoothing,
    qualities: Array.isArray(opts.quality) ? opts.quality : [opts.quality ?? IMAGE_QUALITY],
    keepOriginalBytes: opts.keepOriginalBytes,
    size: file.size,
  })
  if (answer.kind === 'error') throw intakeError(answer.code, file, header)
  if (answer.kind === 'original') {
    const typed = file.type === header.type ? file : new Blob([file], { type: header.type })
    const url = await readAsDataUrl(typed)
    if (opts.maxChars !== undefined && url.length > opts.maxChars) throw intakeError('tooLarge', file)
    return url
  }
  return readAsDataUrl(answer.blob)
}

/** An image file as a data URL for a note or an entry; fails with an ImageIntakeError whose message says why. */
export async function imageFileToDataUrl(file: Blob): Promise<string> {
  if (!file.type.startsWith('image/')) throw intakeError('notImage', file)
  if (file.size > MAX_IMAGE_INPUT_BYTES) throw intakeError('tooLarge', file)
  if (file.type === 'image/svg+xml') {
    const head = new TextDecoder().decode(await readBytes(file.slice(0, 4096)))
    if (!/<svg[\s>]/i.test(head)) throw intakeError('notDecodable', file)
    return readAsDataUrl(file)
  }
  const header = await checkImageHeader(file)
  if (header.type === 'image/gif') return readAsDataUrl(file.type === header.type ? file : new Blob([file], { type: header.type }))
  return downscaleImage(file, { max: IMAGE_MAX_SIDE, quality: IMAGE_QUALITY, keepOriginalBytes: KEEP_ORIGINAL_BYTES })
}

/** The image files of a list (clipboard, drop, picker). */
export const imageFiles = (files: FileList | File[] | null | undefined): File[] => [...(files ?? [])].filter((f) => f.type.startsWith('image/'))

/**
 * The bytes of a data URL as a blob, decoded here: the page's policy lets no
 * fetch read data: addresses.
 */
export function dataUrlToBlob(src: string): Blob {
  const m = /^data:([^;,]*)((?:;[^;,]*)*?)(;base64)?,/i.exec(src)
  if (!m) throw new Error('Not a data URL')
  const body = src.slice(m[0].length)
  const type = m[1] || 'text/plain'
  if (!m[3]) return new Blob([decodeURIComponent(body)], { type })
  const bin = atob(body)
  const bytes = new Uint8Array(bin.length)
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i)
  return new Blob([bytes], { type })
}
