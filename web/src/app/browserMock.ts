// The browser mock as the backend outside the desktop shell (an ordinary
// browser, the browser tests' build, the unit tests). The mock imports
// nothing above the native layer: it is given here what it needs from above,
// the built-in plugins its registry lists and the accent fold its zelk_fold
// SQL function applies, and loaded only on the first command; what it can do
// is declared beside it (native/mock/capabilities.ts).
import { useBrowserBackend } from '@/native'
import type { MockOptions } from '@/native/mock/index'
import { MOCK_CAPABILITIES } from '@/native/mock/capabilities'
import { builtinTable } from '@/plugins/builtinManifests'
import { foldForSearch } from '@/services/fold'

/** What the mock is given; tests that make their own mock backend pass it too. */
export function browserMockWorld(): NonNullable<MockOptions['world']> {
  return {
    fold: foldForSearch,
    builtins: builtinTable.published.map((m) => ({
      id: m.id,
      name: m.name,
      icon: typeof m.icon === 'string' ? m.icon : '',
      description: m.description,
      version: m.version,
    })),
  }
}

export function plugInBrowserMock(): void {
  useBrowserBackend(async () => (await import('@/native/mock/index')).createMockBackend({ world: browserMockWorld() }), MOCK_CAPABILITIES)
}
