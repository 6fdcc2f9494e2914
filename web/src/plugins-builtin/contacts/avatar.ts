// Turning a picked image into an avatar: a centred square of at most 256 px,
// WebP (where the engine cannot write WebP, PNG for a transparent picture,
// else JPEG on white) at falling qualities until the data URL fits the
// avatar limit, through the shared image intake.
import { downscaleImage } from '@/services/imageIntake'
import { MAX_AVATAR_CHARS, isSafeAvatar } from './fields'

export const AVATAR_SIZE = 256
export const MAX_AVATAR_INPUT_BYTES = 25 * 1024 * 1024
export const AVATAR_ACCEPT = 'image/png,image/jpeg,image/webp,image/gif'
const AVATAR_TYPES = /^image\/(png|jpeg|webp|gif|bmp|avif|heic|heif)$/i

export async function avatarFromBlob(file: Blob): Promise<string> {
  if (!AVATAR_TYPES.test(file.type)) throw new Error('Not a supported image')
  if (file.size > MAX_AVATAR_INPUT_BYTES) throw new Error('Image too large')
  // The shared intake: header and pixel limit first, decoding off the page, transparency kept or put on white.
  const url = await downscaleImage(file, { max: AVATAR_SIZE, square: true, quality: [0.85, 0.7, 0.5], maxChars: MAX_AVATAR_CHARS, smoothing: 'high' })
  if (!isSafeAvatar(url)) throw new Error('Image too large')
  return url
}
