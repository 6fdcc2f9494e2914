// The note colours of the colour picker, stored as the text in the note's color column.
import type { MessageKey } from '@/i18n/keys'

export const NOTE_COLORS: { value: string; name: MessageKey }[] = [
  { value: '#ef4444', name: 'nt.red' },
  { value: '#f97316', name: 'nt.orange' },
  { value: '#eab308', name: 'nt.yellow' },
  { value: '#22c55e', name: 'nt.green' },
  { value: '#3b82f6', name: 'nt.blue' },
  { value: '#8b5cf6', name: 'nt.purple' },
  { value: '#ec4899', name: 'nt.pink' },
]
