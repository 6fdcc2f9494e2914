// Errors thrown while a plugin's view renders or runs its hooks become
// error reports of that plugin (kind "plugin", with its id and version).
// The hook lets the error travel on, so the error boundary above still shows
// its error state with a retry.
import { onErrorCaptured } from 'vue'
import { recordError } from '@/services/telemetry'

export function reportViewCrashes(plugin: () => { id: string; version?: string }): void {
  onErrorCaptured((err) => {
    const { id, version } = plugin()
    if (id) void recordError('plugin', err, { pluginId: id, pluginVersion: version })
    return true
  })
}
