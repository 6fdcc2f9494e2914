// Where the keyboard goes in the notes view when a command asks for it: a new
// note's title (the new-note command) or the search field. A request made
// while the view is still loading waits for it, so the keys typed next never
// go to the page body.
import { ref } from 'vue'

export type NotesFocus = 'title' | 'search'

export const notesFocusRequest = ref<NotesFocus | null>(null)

export function requestNotesFocus(what: NotesFocus): void {
  notesFocusRequest.value = null
  notesFocusRequest.value = what
}
