// Tags: those of the open note (added by name, at most MAX_TAGS_PER_NOTE,
// and deleted with the last note that used them), and renaming or deleting a
// tag everywhere.
import type { Tag } from '../service'
import { MAX_TAGS_PER_NOTE, normalizeTagName } from '../text'
import { byName, nowIso, type NotesState, type ServiceOf } from './state'

export function useNoteTags(s: NotesState, service: ServiceOf) {
  async function loadActiveTags(): Promise<void> {
    const svc = service()
    const id = s.activeNoteId.value
    if (!svc || !id) return
    const tags = await svc.getTagsForNote(id)
    s.setNoteTags(new Map([[id, tags]]), false)
  }

  const getTagsForActiveNote = (): Tag[] => (s.activeNoteId.value ? (s.noteTags.value.get(s.activeNoteId.value) ?? []) : [])

  async function addTagToActiveNote(name: string): Promise<void> {
    const svc = service()
    const id = s.activeNoteId.value
    if (!svc || !id || normalizeTagName(name) === '') return
    const tag = await svc.upsertTag(name)
    if (!s.allTags.value.some((x) => x.id === tag.id)) s.allTags.value = [...s.allTags.value, tag].sort(byName)
    const current = s.noteTags.value.get(id) ?? []
    if (current.some((x) => x.id === tag.id) || current.length >= MAX_TAGS_PER_NOTE) return
    await svc.addTagToNote(id, tag.id)
    s.setNoteTags(new Map([[id, [...current, tag]]]), false)
    const row = s.activeRow()
    if (row) row.updatedAt = nowIso()
  }

  async function removeTagFromActiveNote(tagId: string): Promise<void> {
    const svc = service()
    const id = s.activeNoteId.value
    if (!svc || !id) return
    await svc.removeTagFromNote(id, tagId)
    s.setNoteTags(new Map([[id, (s.noteTags.value.get(id) ?? []).filter((x) => x.id !== tagId)]]), false)
    if (!(await svc.isTagUsedByAnyNote(tagId))) {
      await svc.deleteTag(tagId)
      s.allTags.value = s.allTags.value.filter((x) => x.id !== tagId)
      if (s.activeTagId.value === tagId) s.activeTagId.value = null
    }
  }

  /** Renames a tag; when the new name is another tag's, the two merge and every listed note's tags are read again. */
  async function renameTag(id: string, name: string): Promise<void> {
    const svc = service()
    if (!svc) return
    const survivor = await svc.renameTag(id, name)
    if (survivor !== id) {
      s.allTags.value = await svc.getAllTags()
      s.setNoteTags(await svc.getTagsForNotes(s.notes.value.map((n) => n.id)), true)
      if (s.activeTagId.value === id) s.activeTagId.value = survivor
      return
    }
    const clean = normalizeTagName(name)
    if (clean === '') return
    s.allTags.value = s.allTags.value.map((x) => (x.id === id ? { ...x, name: clean } : x)).sort(byName)
    s.setNoteTags(new Map([...s.noteTags.value].map(([k, list]) => [k, list.map((x) => (x.id === id ? { ...x, name: clean } : x))])), true)
  }

  async function deleteTagById(id: string): Promise<void> {
    const svc = service()
    if (!svc) return
    await svc.deleteTagGlobally(id)
    s.allTags.value = s.allTags.value.filter((x) => x.id !== id)
    s.setNoteTags(new Map([...s.noteTags.value].map(([k, list]) => [k, list.filter((x) => x.id !== id)])), true)
    if (s.activeTagId.value === id) s.activeTagId.value = null
  }

  return { loadActiveTags, getTagsForActiveNote, addTagToActiveNote, removeTagFromActiveNote, renameTag, deleteTagById }
}

export type NoteTags = ReturnType<typeof useNoteTags>
