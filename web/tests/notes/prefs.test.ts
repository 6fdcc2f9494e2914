import { describe, it, expect } from 'vitest'
import { readScoped, writeScoped } from '@/plugins-builtin/notes/composables/prefs'
import { notesRuntime } from '@/plugins-builtin/notes/runtime'

describe('the notes preferences', () => {
  // Each account keeps its own preferences: the key follows whoever is signed in at the time.
  it.each([
    ['a signed-in account', 'u42', 'u42'],
    ['nobody signed in', null, 'guest'],
  ] as const)('keeps a preference under the key of %s', (_who, id, suffix) => {
    notesRuntime.setUp({ shell: { isSignedIn: () => id !== null, userId: () => id } } as never)
    try {
      writeScoped('zelk:notes-sort', 'title')
      expect(localStorage.getItem(`zelk:notes-sort@${suffix}`)).toBe('title')
      expect(readScoped('zelk:notes-sort')).toBe('title')
    } finally {
      notesRuntime.setUp(null)
      localStorage.clear()
    }
  })

  it("starts a signed-in account from a copy of the guest's value, and leaves the guest's in place", () => {
    localStorage.setItem('zelk:notes-custom-templates@guest', '[{"id":"t1"}]')
    notesRuntime.setUp({ shell: { isSignedIn: () => true, userId: () => 'u42' } } as never)
    try {
      expect(readScoped('zelk:notes-custom-templates')).toBe('[{"id":"t1"}]')
      writeScoped('zelk:notes-custom-templates', '[]')
      expect(readScoped('zelk:notes-custom-templates')).toBe('[]')
      expect(localStorage.getItem('zelk:notes-custom-templates@guest')).toBe('[{"id":"t1"}]')
    } finally {
      notesRuntime.setUp(null)
      localStorage.clear()
    }
  })
})
