// Blocking a plugin: the level "blocked" in the trust map, then, when it is
// enabled, its code stopped and the plugin disabled in the registry. The
// registry keeps the disabled flag on the native side, so the block holds
// even when the page's storage refused the trust map; that refusal is still
// thrown to the caller, which shows it.
import { pluginLoader } from './loaderModule'
import { usePluginActions } from './registry/actions'
import { writeTrustLevel } from './trust'

export async function blockPlugin(id: string, enabled = true): Promise<void> {
  let saveError: Error | null = null
  try {
    writeTrustLevel(id, 'blocked')
  } catch (err) {
    saveError = err instanceof Error ? err : new Error(String(err))
  }
  if (enabled) {
    try {
      await (await pluginLoader()).unloadPlugin(id)
    } catch (err) {
      console.error(`[Trust] unloading "${id}" failed:`, err)
    }
    await usePluginActions().disablePlugin(id)
  }
  if (saveError) throw saveError
}
