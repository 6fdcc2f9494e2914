// Images dropped on the window from the desktop. The shell announces each
// drop with the dropped paths; the component that owns drops at that moment
// (the one mounted or re-activated last) gets the images read through
// `read_dropped_image`, which the drop alone authorises once. Paths that are
// not images and images that could not be read are reported as notices.
import { getCurrentInstance, onActivated, onBeforeUnmount, onDeactivated, onMounted, ref, type Ref } from 'vue'
import { invoke, listen, type UnlistenFn } from '@/native'
import { t } from '@/i18n'
import { useNotificationStore, type NewNotification } from '@/stores/notifications'
import { MAX_IMAGE_INPUT_BYTES } from './imageIntake'

export const DROP_IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'jfif', 'webp', 'gif', 'bmp', 'avif'] as const

/** A drop point in page pixels. */
export interface DropPoint {
  x: number
  y: number
}

/** The name's text after its last "." (not a leading one), lower-cased; '' without one. */
export function extensionOf(path: string): string {
  const name = baseName(path)
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : ''
}

export const isDroppedImagePath = (path: string): boolean => (DROP_IMAGE_EXTENSIONS as readonly string[]).includes(extensionOf(path))

function baseName(path: string): string {
  const parts = path.split(/[\\/]/)
  return parts[parts.length - 1] ?? ''
}

const ascii = (b: Uint8Array, at: number, text: string) => [...text].every((c, i) => b[at + i] === c.charCodeAt(0))

/** The image type the bytes begin with, or null. */
export function sniffDroppedImageType(b: Uint8Array): string | null {
  if (b.length >= 8 && b[0] === 137 && ascii(b, 1, 'PNG')) return 'image/png'
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg'
  if (b.length >= 6 && (ascii(b, 0, 'GIF87a') || ascii(b, 0, 'GIF89a'))) return 'image/gif'
  if (b.length >= 12 && ascii(b, 0, 'RIFF') && ascii(b, 8, 'WEBP')) return 'image/webp'
  if (b.length >= 14 && ascii(b, 0, 'BM')) return 'image/bmp'
  if (b.length >= 12 && ascii(b, 4, 'ftyp') && (ascii(b, 8, 'avif') || ascii(b, 8, 'avis'))) return 'image/avif'
  return null
}

/** The drop position in page pixels: the shell's device pixels over the pixel ratio; null when missing or not finite. */
export function dropPoint(raw: unknown, ratio: number): DropPoint | null {
  const p = raw as { x?: unknown; y?: unknown } | null | undefined
  const x = Number(p?.x)
  const y = Number(p?.y)
  if (p == null || !Number.isFinite(x) || !Number.isFinite(y)) return null
  const r = Number.isFinite(ratio) && ratio > 0 ? ratio : 1
  return { x: x / r, y: y / r }
}

export interface OsDropOwner {
  pluginId: string
  enabled: () => boolean
  onFiles: (files: File[], position: DropPoint | null) => void | Promise<void>
  active: Ref<boolean>
}

export interface OsDropDeps {
  read: (path: string) => Promise<ArrayBuffer>
  listen: (handler: (payload: unknown) => void) => Promise<UnlistenFn>
  notify: (n: NewNotification) => void
  ratio: () => number
}

/** One stack of owners and one listener while any owner exists. */
export function createOsImageDrop(deps: OsDropDeps) {
  const stack: OsDropOwner[] = []
  let unlisten: UnlistenFn | null = null
  let generation = 0
  let busy = false

  function ensureListener() {
    if (unlisten || stack.length === 0) return
    const mine = ++generation
    // A placeholder keeps a second owner from starting another listener meanwhile.
    unlisten = () => {}
    deps
      .listen((payload) => void onDrop(payload))
      .then((off) => {
        if (mine === generation && stack.length > 0) unlisten = off
        else off()
      })
      .catch((err: unknown) => {
        if (mine === generation) unlisten = null
        console.error('[OsImageDrop] drag-drop listener failed:', err)
      })
  }
  function dropListener() {
    generation++
    unlisten?.()
    unlisten = null
  }

  function push(owner: OsDropOwner) {
    remove(owner)
    stack.push(owner)
    ensureListener()
  }
  function remove(owner: OsDropOwner) {
    const i = stack.indexOf(owner)
    if (i < 0) return
    stack.splice(i, 1)
    owner.active.value = false
    if (stack.length === 0) dropListener()
  }

  /** The images among the paths as files, with the counts of skipped and unreadable ones. */
  async function readImages(paths: string[]): Promise<{ files: File[]; skipped: number; failed: number }> {
    const files: File[] = []
    let skipped = 0
    let failed = 0
    for (const path of paths) {
      if (!isDroppedImagePath(path)) {
        skipped++
        continue
      }
      try {
        const bytes = new Uint8Array(await deps.read(path))
        const type = sniffDroppedImageType(bytes)
        if (!type) throw new Error('not an image')
        files.push(new File([bytes], baseName(path) || 'image', { type }))
      } catch {
        failed++
      }
    }
    return { files, skipped, failed }
  }

  async function onDrop(payload: unknown) {
    const owner = stack[stack.length - 1]
    if (!owner) return
    owner.active.value = false
    if (busy || !owner.enabled()) return
    const raw = (payload as { paths?: unknown } | null)?.paths
    const paths = Array.isArray(raw) ? raw.filter((p): p is string => typeof p === 'string') : []
    if (paths.length === 0) return
    busy = true
    try {
      const { files, skipped, failed } = await readImages(paths)
      if (skipped > 0) deps.notify({ type: 'warning', title: t('common.dropImagesOnly', { n: skipped }), pluginId: owner.pluginId })
      if (failed > 0)
        deps.notify({
          type: 'warning',
          title: t('common.dropImagesFailed', { n: failed }),
          message: t('common.dropImagesMsg', { mb: MAX_IMAGE_INPUT_BYTES / 1048576 }),
          pluginId: owner.pluginId,
        })
      if (files.length > 0) await owner.onFiles(files, dropPoint((payload as { position?: unknown }).position, deps.ratio()))
    } catch (err) {
      console.error('[OsImageDrop] drop failed:', err)
    } finally {
      busy = false
    }
  }

  return { push, remove, onDrop, readImages, owners: () => [...stack], listening: () => unlisten !== null }
}

let shared: ReturnType<typeof createOsImageDrop> | null = null
function sharedDrop() {
  shared ??= createOsImageDrop({
    read: (path) => invoke('read_dropped_image', { path }),
    listen: (handler) => listen('drag-drop://drop', (e) => handler(e.payload)),
    notify: (n) => useNotificationStore().push(n),
    ratio: () => window.devicePixelRatio || 1,
  })
  return shared
}

/**
 * Takes images dropped from the desktop while the calling component is the
 * topmost owner (mounted or re-activated last) and `enabled` holds.
 */
export function useOsImageDrop(opts: { pluginId: string; enabled: () => boolean; onFiles: OsDropOwner['onFiles'] }): { active: Ref<boolean>; owner: OsDropOwner } {
  const owner: OsDropOwner = { ...opts, active: ref(false) }
  const drop = sharedDrop()
  if (getCurrentInstance()) {
    onMounted(() => drop.push(owner))
    onActivated(() => drop.push(owner))
    onDeactivated(() => drop.remove(owner))
    onBeforeUnmount(() => drop.remove(owner))
  }
  return { active: owner.active, owner }
}

/** Whether a drop point lies inside an element's box (a drop without a point is taken). */
export function pointInside(el: Element | null | undefined, at: DropPoint | null): boolean {
  if (!el) return false
  if (!at) return true
  const r = el.getBoundingClientRect()
  return at.x >= r.left && at.x <= r.right && at.y >= r.top && at.y <= r.bottom
}
