// Checked by the type check only (never run): event uses that must be refused.
import { emit, listen } from '@/native'
import { useEventBus } from '@/services/eventBus'

export async function refusedEvents(): Promise<void> {
  // @ts-expect-error a native event that does not exist
  await listen('reminder:fire', () => {})
  // @ts-expect-error a native payload of the wrong shape
  await emit('files:watch-changed', { path: '/x' })
  await listen('reminder:fired', (e) => {
    // @ts-expect-error a member the payload does not have
    void e.payload.url
  })
  const bus = useEventBus()
  // @ts-expect-error a shell event without its payload
  bus.emit('zelk:navigate')
  // @ts-expect-error a shell event with the wrong payload
  bus.emit('zelk:navigate', { path: '/notes' })
  // @ts-expect-error the loader's event without the plugin's version
  bus.emit('plugin:loaded', { pluginId: 'com.zelk.notes' })
}

export function acceptedEvents(): void {
  const bus = useEventBus()
  bus.emit('zelk:navigate', { route: '/notes' })
  // A plugin's own events carry anything.
  bus.emit('com.example.clock:tick', 3)
  bus.on('com.example.clock:tick', (payload: unknown) => void payload)
  bus.on('zelk:navigate', (p) => void p.route.length)
}
