// One component's ways in for images: a file picker, paste, drag and drop
// inside the page and, optionally, drops of files from the desktop. Every way
// ends in the same `onFiles` with the image files only.
import { computed, ref, type ComputedRef, type Ref } from 'vue'
import { imageFiles } from './imageIntake'
import { pointInside, useOsImageDrop, type DropPoint } from './osImageDrop'

export interface ImagePickerOptions {
  /** The images handed over, with the page point they were let go at (drops only). */
  onFiles: (files: File[], at: DropPoint | null) => void | Promise<void>
  /** All images at once, else only the first. */
  multiple?: boolean
  enabled?: () => boolean
  /** Take desktop drops too; with a target only those let go inside its box. */
  osDrop?: { pluginId: string; target?: () => Element | null | undefined }
}

export interface ImagePicker {
  setInput: (el: HTMLInputElement | null) => void
  open: () => void
  onInputChange: (e: Event) => void
  onPaste: (e: ClipboardEvent) => void
  onDragOver: (e: DragEvent) => void
  onDragLeave: (e: DragEvent) => void
  onDrop: (e: DragEvent) => void
  /** A file drag over the target (or a desktop drag over the window) while picking is enabled. */
  dragActive: ComputedRef<boolean>
  htmlDrag: Ref<boolean>
}

const carriesFiles = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])].includes('Files')

export function useImagePicker(opts: ImagePickerOptions): ImagePicker {
  const enabled = opts.enabled ?? (() => true)
  const htmlDrag = ref(false)
  let input: HTMLInputElement | null = null

  function hand(list: FileList | File[] | null | undefined, at: DropPoint | null = null): void | Promise<void> {
    const files = imageFiles(list)
    if (files.length === 0) return
    return opts.onFiles(opts.multiple ? files : files.slice(0, 1), at)
  }

  const os = opts.osDrop
    ? useOsImageDrop({
        pluginId: opts.osDrop.pluginId,
        enabled,
        onFiles: (files, at) => {
          const target = opts.osDrop?.target
          if (target && !pointInside(target(), at)) return
          // Awaited, so that a desktop drop arriving meanwhile is not taken twice.
          return hand(files, at)
        },
      })
    : null

  return {
    setInput: (el) => {
      input = el
    },
    open: () => input?.click(),
    onInputChange: (e) => {
      const el = e.target as HTMLInputElement
      const files = [...(el.files ?? [])]
      // Cleared so that choosing the same file again still fires a change.
      el.value = ''
      void hand(files)
    },
    onPaste: (e) => {
      const files = imageFiles(e.clipboardData?.files)
      if (files.length === 0) return
      e.preventDefault()
      if (enabled()) void hand(files)
    },
    onDragOver: (e) => {
      if (!carriesFiles(e)) return
      e.preventDefault()
      const on = enabled()
      if (e.dataTransfer) e.dataTransfer.dropEffect = on ? 'copy' : 'none'
      htmlDrag.value = on
    },
    onDragLeave: (e) => {
      const to = e.relatedTarget as Node | null
      const from = e.currentTarget as Node | null
      if (!to || !from?.contains(to)) htmlDrag.value = false
    },
    onDrop: (e) => {
      htmlDrag.value = false
      if (!carriesFiles(e)) return
      e.preventDefault()
      if (enabled()) void hand(e.dataTransfer?.files, { x: e.clientX, y: e.clientY })
    },
    dragActive: computed(() => enabled() && (htmlDrag.value || (os?.active.value ?? false))),
    htmlDrag,
  }
}
