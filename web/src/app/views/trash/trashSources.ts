// The seven features whose soft-deleted items the trash gathers, each through
// its own store: whether it is ready, loading its trash, its trashed items
// as rows, and restoring and purging one item.
import type { Component } from 'vue'
import { BookOpen, CalendarDays, CheckSquare, FileText, Folder, KanbanSquare, Users } from 'lucide-vue-next'
import type { MessageKey } from '@/i18n'
import { useNotesStore } from '@/plugins-builtin/notes/store'
import { useTasksStore } from '@/plugins-builtin/tasks/store'
import { useKanbanStore } from '@/plugins-builtin/kanban/store'
import { useContactsStore } from '@/plugins-builtin/contacts/store'
import { useJournalStore } from '@/plugins-builtin/journal/store'
import { useCalendarStore } from '@/plugins-builtin/calendar/store'
import { useFilesStore } from '@/plugins-builtin/files/store'
import { ROW_OF, type TrashRow, type TrashSourceId } from './trashRows'

export interface TrashSource {
  id: TrashSourceId
  label: MessageKey
  icon: Component
  ready(): boolean
  load(): Promise<void>
  rows(): TrashRow[]
  restore(id: string): Promise<void>
  purge(id: string): Promise<void>
}

/** The sources in the list's order; call inside a component (the stores need the active store library). */
export function trashSources(): TrashSource[] {
  const notes = useNotesStore()
  const tasks = useTasksStore()
  const kanban = useKanbanStore()
  const contacts = useContactsStore()
  const journal = useJournalStore()
  const calendar = useCalendarStore()
  const files = useFilesStore()
  const projectName = (id: string | null) => (id ? (tasks.projects.find((p) => p.id === id)?.name ?? '') : '')
  return [
    { id: 'notes', label: 'trash.notes', icon: FileText, ready: () => notes.serviceReady, load: () => notes.loadTrashed(), rows: () => notes.trashedNotes.map(ROW_OF.notes), restore: (id) => notes.restoreNote(id), purge: (id) => notes.permanentDeleteNote(id) },
    { id: 'tasks', label: 'trash.tasks', icon: CheckSquare, ready: () => tasks.serviceReady, load: () => tasks.loadTrashed(), rows: () => tasks.trashedTasks.map((x) => ROW_OF.tasks(x, { projectName })), restore: (id) => tasks.restoreTask(id), purge: (id) => tasks.permanentDeleteTask(id) },
    { id: 'kanban', label: 'trash.kanban', icon: KanbanSquare, ready: () => kanban.serviceReady, load: () => kanban.loadTrashed(), rows: () => kanban.trashedCards.map(ROW_OF.kanban), restore: (id) => kanban.restoreCard(id), purge: (id) => kanban.permanentDeleteCard(id) },
    { id: 'contacts', label: 'trash.contacts', icon: Users, ready: () => contacts.serviceReady, load: () => contacts.loadTrashed(), rows: () => contacts.trashedContacts.map(ROW_OF.contacts), restore: (id) => contacts.restoreContact(id), purge: (id) => contacts.permanentDeleteContact(id) },
    { id: 'journal', label: 'trash.journal', icon: BookOpen, ready: () => journal.serviceReady, load: () => journal.loadTrashed(), rows: () => journal.trashedEntries.map(ROW_OF.journal), restore: (id) => journal.restoreEntry(id), purge: (id) => journal.permanentDeleteEntry(id) },
    { id: 'calendar', label: 'trash.events', icon: CalendarDays, ready: () => calendar.serviceReady, load: () => calendar.loadTrashed(), rows: () => calendar.trashedEvents.map(ROW_OF.calendar), restore: (id) => calendar.restoreEvent(id), purge: (id) => calendar.permanentDeleteEvent(id) },
    { id: 'files', label: 'trash.files', icon: Folder, ready: () => files.serviceReady, load: () => files.loadTrashed(), rows: () => files.trashedItems.map(ROW_OF.files), restore: (id) => files.restoreItem(id), purge: (id) => files.permanentDeleteItem(id) },
  ]
}
