// The files and folders in the trash, each with its size (or "Folder"), as the
// trash's source of this feature.
import { Folder } from 'lucide-vue-next'
import { t, localeTag } from '@/i18n'
import type { TrashItem, TrashSource } from '@/plugins/extensions/trash'
import { isFolder, formatSize, type FileItem } from './model'

export const fileTrashItem = (f: Pick<FileItem, 'id' | 'name' | 'mimeType' | 'size' | 'deletedAt'>): TrashItem => ({
  id: f.id,
  title: f.name,
  deletedAt: f.deletedAt,
  before: isFolder(f) ? t('trash.folder') : formatSize(f.size, localeTag.value),
})

export const filesTrash: TrashSource = {
  id: 'files',
  label: 'trash.files',
  icon: Folder,
  order: 70,
  async open() {
    const files = (await import('./store')).useFilesStore()
    return {
      ready: () => files.serviceReady,
      load: () => files.loadTrashed(),
      items: () => files.trashedItems.map(fileTrashItem),
      restore: (id) => files.restoreItem(id),
      purge: (id) => files.permanentDeleteItem(id),
    }
  },
}
