// The image bar's widths and its copy: the image as PNG on the clipboard,
// else its address as text.
import { copyText } from '@/services/clipboard'
import { dataUrlToBlob } from '@/services/imageIntake'

export const IMAGE_WIDTHS = ['25%', '50%', '75%', '100%'] as const

async function asPng(blob: Blob): Promise<Blob> {
  if (blob.type === 'image/png') return blob
  const bitmap = await createImageBitmap(blob)
  try {
    const canvas = document.createElement('canvas')
    canvas.width = bitmap.width
    canvas.height = bitmap.height
    const g = canvas.getContext('2d')
    if (!g) throw new Error('no canvas')
    g.drawImage(bitmap, 0, 0)
    return await new Promise<Blob>((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('no PNG'))), 'image/png'))
  } finally {
    bitmap.close()
  }
}

/** Answers whether anything reached the clipboard (the image, or at least its address). */
export async function copyImageToClipboard(src: string): Promise<boolean> {
  try {
    const png = await asPng(src.startsWith('data:') ? dataUrlToBlob(src) : await (await fetch(src)).blob())
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })])
    return true
  } catch {
    return copyText(src)
  }
}
