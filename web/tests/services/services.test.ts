import { describe, it, expect, vi, beforeAll, afterEach } from 'vitest'
import { useEventBus } from '@/services/eventBus'
import { confirmDialog, confirmDialogWithOption, confirmState, resolveConfirm } from '@/services/confirm'
import { createLogger, setLogHook } from '@/services/logger'
import { relativeTimeCompact } from '@/services/relativeTime'
import { foldForSearch } from '@/services/fold'
import { createPinia, setActivePinia } from 'pinia'
import { onRefusedStorageWrite, STORAGE_KEYS, writeStored } from '@/services/storage'
import { noticeRefusedStorageWrites } from '@/app/storageNotice'
import { useNotificationStore } from '@/stores/notifications'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'

beforeAll(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
})

describe('event bus', () => {
  afterEach(() => useEventBus().clearAll())

  it('calls handlers in order and keeps going past one that throws', () => {
    const bus = useEventBus()
    const seen: string[] = []
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    bus.on('x', (p) => seen.push(`a${String(p)}`))
    bus.on('x', () => {
      throw new Error('boom')
    })
    bus.on('x', (p) => seen.push(`c${String(p)}`))
    bus.emit('x', 1)
    expect(seen).toEqual(['a1', 'c1'])
    expect(err.mock.calls[0]![0]).toBe('[EventBus] Error in handler for "x":')
  })

  it('unsubscribes exactly one handler, and only once', () => {
    const bus = useEventBus()
    const h = vi.fn()
    const off = bus.on('y', h)
    bus.on('y', h)
    off()
    off()
    bus.emit('y')
    bus.emit('nobody-listens')
    expect(h).toHaveBeenCalledTimes(0)
    expect(bus.listEvents()).toEqual([])
  })
})

describe('shell values the storage refuses', () => {
  it('are reported, in one notice a minute at most', () => {
    setActivePinia(createPinia())
    let now = 1_000_000
    noticeRefusedStorageWrites(() => now)
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    expect(writeStored(STORAGE_KEYS.automationRules, '[]')).toBe(false)
    expect(writeStored(STORAGE_KEYS.settings, '{}')).toBe(false)
    now += 61_000
    expect(writeStored(STORAGE_KEYS.settings, '{}')).toBe(false)
    setItem.mockRestore()
    expect(writeStored(STORAGE_KEYS.settings, '{}')).toBe(true)
    expect(useNotificationStore().notifications.map((n) => [n.type, n.title])).toEqual([
      ['error', 'A setting was not saved'],
      ['error', 'A setting was not saved'],
    ])
    onRefusedStorageWrite(null)
  })
})

describe('confirm dialog', () => {
  it('opens a plain message with the default title and buttons', async () => {
    const p = confirmDialog('Sure?')
    expect({ ...confirmState }).toMatchObject({ open: true, title: 'Confirm', message: 'Sure?', confirmText: 'Confirm', cancelText: 'Cancel', danger: false })
    resolveConfirm(true)
    await expect(p).resolves.toBe(true)
    expect(confirmState.open).toBe(false)
  })

  it('answers a pending caller with false when a second dialog opens', async () => {
    const first = confirmDialog({ message: 'one', danger: true })
    expect(confirmState.confirmText).toBe('Delete')
    const second = confirmDialogWithOption({ message: 'two', checkboxLabel: 'Also files' })
    await expect(first).resolves.toBe(false)
    expect(confirmState.checked).toBe(false)
    confirmState.checked = true
    resolveConfirm(true)
    await expect(second).resolves.toEqual({ ok: true, checked: true })
  })

  it('reports checked false when cancelled with the box ticked', async () => {
    const p = confirmDialogWithOption({ message: 'x', checkboxLabel: 'y' })
    confirmState.checked = true
    resolveConfirm(false)
    await expect(p).resolves.toEqual({ ok: false, checked: false })
  })
})

describe('logger', () => {
  afterEach(() => {
    setLogHook(null)
    localStorage.removeItem('zelk:debug')
    vi.restoreAllMocks()
  })

  it('prefixes the tag, writes debug only when switched on, and hands warnings to the hook', () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {})
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const hook = vi.fn(() => {
      throw new Error('hook fault')
    })
    setLogHook(hook)
    const log = createLogger('UIStore')
    log.debug('hidden')
    localStorage.setItem('zelk:debug', '1')
    log.debug('shown')
    log.warn('careful', 1)
    expect(debug.mock.calls).toEqual([['[UIStore]', 'shown']])
    expect(warn.mock.calls).toEqual([['[UIStore]', 'careful', 1]])
    expect(hook).toHaveBeenCalledWith('warn', 'UIStore', ['careful', 1])
  })
})

describe('relative time', () => {
  const now = Date.UTC(2026, 0, 10, 12, 0, 0)
  const cases: { ago: number; want: string }[] = [
    { ago: 0, want: 'just now' },
    { ago: 59_000, want: 'just now' },
    { ago: 60_000, want: '1 min ago' },
    { ago: 59 * 60_000 + 59_000, want: '59 min ago' },
    { ago: 3_600_000, want: '1 h ago' },
    { ago: 23 * 3_600_000 + 3_599_000, want: '23 h ago' },
  ]
  it.each(cases)('$ago ms → $want', (c) => {
    expect(relativeTimeCompact(now - c.ago, now)).toBe(c.want)
  })
  it('shows the date after a day', () => {
    expect(relativeTimeCompact(now - 86_400_000, now)).toBe(new Date(now - 86_400_000).toLocaleDateString('en-US'))
  })
})

describe('foldForSearch', () => {
  const cases: [string, string][] = [
    ['Đường Lê Lợi', 'duong le loi'],
    ['ĐI CHỢ', 'di cho'],
    ['Tiếng Việt', 'tieng viet'],
    ['abc', 'abc'],
  ]
  it.each(cases)('%s → %s', (input, want) => expect(foldForSearch(input)).toBe(want))
})

describe('network status', () => {
  it('follows online and offline while some component uses it, and lets go of the window with the last one', async () => {
    const { mount } = await import('@vue/test-utils')
    const { defineComponent, h } = await import('vue')
    const { useNetworkStatus } = await import('@/services/network')
    const add = vi.spyOn(window, 'addEventListener')
    const remove = vi.spyOn(window, 'removeEventListener')
    const onLine = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true)
    let flag: { value: boolean } | null = null
    const User = defineComponent(() => {
      flag = useNetworkStatus()
      return () => h('i')
    })
    const a = mount(User)
    const b = mount(User)
    const listeners = (spy: typeof add, name: string) => spy.mock.calls.filter((c) => c[0] === name).length
    expect([listeners(add, 'online'), listeners(add, 'offline')]).toEqual([1, 1])
    onLine.mockReturnValue(false)
    window.dispatchEvent(new Event('offline'))
    expect(flag!.value).toBe(false)
    a.unmount()
    onLine.mockReturnValue(true)
    window.dispatchEvent(new Event('online'))
    expect(flag!.value).toBe(true)
    expect(listeners(remove, 'online')).toBe(0)
    b.unmount()
    expect([listeners(remove, 'online'), listeners(remove, 'offline')]).toEqual([1, 1])
    vi.restoreAllMocks()
  })
})
