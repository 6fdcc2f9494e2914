// The name a plugin is shown by, in the interface language: a built-in
// feature's from its manifest (its English entry while the interface is
// English), an installed plugin's from its registry row, else its id.
// Notices, the notification centre and the registry's own messages name
// plugins this way instead of by their ids.
import { currentLanguage } from '@/i18n'
import { builtinManifest, builtinTable } from '@/plugins/builtinManifests'
import { usePluginStore } from './store'

export function pluginDisplayName(id: string): string {
  const builtin = builtinManifest(id)
  if (builtin) {
    const en = currentLanguage.value === 'en' ? builtinTable.englishOverlay.get(id)?.name : undefined
    return en || builtin.name || id
  }
  try {
    return usePluginStore().plugins.find((p) => p.id === id)?.name || id
  } catch {
    // No store yet (no active Pinia): nothing listed to name it by.
    return id
  }
}
