// The note colours of the colour picker, stored as the text in the note's color column.
import type { MessageKey } from '@/i18n/keys'

export const NOTE_COLORS: { value: string; name: MessageKey }[] = [
  { value: '#ef4444', name: 'notes.red' },
  { value: '#f97316', name: 'notes.orange' },
  { value: '#eab308', name: 'notes.yellow' },
  { value: '#22c55e', name: 'notes.green' },
  { value: '#3b82f6', name: 'notes.blue' },
  { value: '#8b5cf6', name: 'notes.purple' },
  { value: '#ec4899', name: 'notes.pink' },
]
