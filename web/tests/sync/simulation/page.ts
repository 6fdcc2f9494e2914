// The page every simulation file runs on: a fresh Pinia, the English
// catalogue, the clock's Date under the simulation's control, the engine's
// console lines kept out of the report, and the backend let go at the end.
import { beforeAll, afterAll, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { setBackend } from '@/native'

export function useSimulatedPage(): void {
  beforeAll(() => {
    setActivePinia(createPinia())
    installCatalogue('en', en)
    currentLanguage.value = 'en'
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'info').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterAll(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
    setBackend(null)
  })
}
