import { describe, it, expect, beforeAll, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import UiDialog from '@/ui/UiDialog.vue'
import UiTabs from '@/ui/UiTabs.vue'
import UiContextMenu from '@/ui/UiContextMenu.vue'
import ToastContainer from '@/app/shell/ToastContainer.vue'
import NotificationPanel from '@/app/shell/NotificationPanel.vue'
import ConfirmDialog from '@/ui/ConfirmDialog.vue'
import { confirmDialog, confirmDialogWithOption } from '@/services/confirm'
import { useNotificationStore } from '@/stores/notifications'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { LAYER_TARGET } from '@/ui/layers'

beforeAll(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
})
afterEach(() => {
  document.body.innerHTML = ''
})

const esc = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))

describe('UiDialog', () => {
  it('closes only the upper of two dialogs on Escape and gives focus back', async () => {
    const Host = defineComponent({
      setup() {
        const a = ref(false)
        const b = ref(false)
        return () =>
          h('div', [
            h('button', { id: 'opener', onClick: () => (a.value = true) }, 'open'),
            h(UiDialog, { open: a.value, title: 'A', 'onUpdate:open': (v: boolean) => (a.value = v) }, () =>
              h('button', { id: 'inner', onClick: () => (b.value = true) }, 'more'),
            ),
            h(UiDialog, { open: b.value, title: 'B', 'onUpdate:open': (v: boolean) => (b.value = v) }, () => h('p', 'no buttons')),
          ])
      },
    })
    const w = mount(Host, { attachTo: document.body })
    const opener = document.getElementById('opener') as HTMLButtonElement
    opener.focus()
    opener.click()
    await flushPromises()
    const inner = document.getElementById('inner') as HTMLButtonElement
    inner.focus()
    inner.click()
    await flushPromises()
    expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(2)
    esc()
    await flushPromises()
    expect([...document.querySelectorAll('.ui-dialog__title')].map((e) => e.textContent)).toEqual(['A'])
    expect(document.activeElement).toBe(inner)
    esc()
    await flushPromises()
    expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(0)
    expect(document.activeElement).toBe(opener)
    w.unmount()
  })

  it('keeps focus on the box when nothing inside can take it, and ignores Tab', async () => {
    const w = mount(UiDialog, { props: { open: true, hideClose: true, label: 'Empty' }, slots: { default: '<p>text</p>' }, attachTo: document.body })
    await flushPromises()
    const box = document.querySelector('[role="dialog"]')
    expect(document.activeElement).toBe(box)
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })
    document.dispatchEvent(tab)
    expect(tab.defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(box)
    w.unmount()
  })

  it('leaves the keys alone while its content is inert behind the lock screen', async () => {
    document.body.innerHTML = '<div id="content" inert><div id="layers"></div></div><input id="pin" />'
    const w = mount(UiDialog, {
      props: { open: true, title: 'Unsaved' },
      slots: { default: '<input id="draft" />' },
      attachTo: document.getElementById('content')!,
      global: { provide: { [LAYER_TARGET as symbol]: '#layers' } },
    })
    await flushPromises()
    const pin = document.getElementById('pin')!
    pin.focus()
    const keys = ['Tab', 'Escape'].map((key) => new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }))
    for (const k of keys) pin.dispatchEvent(k)
    expect(keys.map((k) => k.defaultPrevented)).toEqual([false, false])
    expect(w.emitted('update:open')).toBeUndefined()
    expect(document.activeElement).toBe(pin)
    w.unmount()
  })

  it('leaves Escape to an element marked to handle it itself', async () => {
    const w = mount(UiDialog, { props: { open: true, title: 'T' }, slots: { default: '<div data-esc-local><input id="own" /></div>' }, attachTo: document.body })
    await flushPromises()
    document.getElementById('own')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    expect(w.emitted('update:open')).toBeUndefined()
    w.unmount()
  })
})

describe('UiTabs', () => {
  it('moves with the arrows past disabled tabs, wrapping around', async () => {
    const w = mount(UiTabs, {
      props: {
        modelValue: 'a',
        'onUpdate:modelValue': (v: string) => w.setProps({ modelValue: v }),
        panelId: 'p',
        tabs: [
          { value: 'a', label: 'A' },
          { value: 'b', label: 'B', disabled: true },
          { value: 'c', label: 'C' },
        ],
      },
      attachTo: document.body,
    })
    const list = w.get('[role="tablist"]')
    await list.trigger('keydown', { key: 'ArrowRight' })
    expect(w.props('modelValue')).toBe('c')
    await list.trigger('keydown', { key: 'ArrowRight' })
    expect(w.props('modelValue')).toBe('a')
    await list.trigger('keydown', { key: 'ArrowLeft' })
    expect(w.props('modelValue')).toBe('c')
    expect(w.findAll('[role="tab"]').map((t) => [t.attributes('id'), t.attributes('tabindex')])).toEqual([
      ['p-tab-a', '-1'],
      ['p-tab-b', '-1'],
      ['p-tab-c', '0'],
    ])
    w.unmount()
  })
})

describe('UiContextMenu', () => {
  it('emits the chosen enabled item and closes on a press outside from the next turn', async () => {
    vi.useFakeTimers()
    const w = mount(UiContextMenu, {
      props: { open: true, x: 10, y: 10, items: [{ id: 'off', label: 'Off', disabled: true }, { id: 'rename', label: 'Rename' }] },
      attachTo: document.body,
    })
    await nextTick()
    await nextTick()
    expect((document.activeElement as HTMLElement).textContent).toContain('Rename')
    const items = document.querySelectorAll<HTMLElement>('[role="menuitem"]')
    items[0]!.click()
    expect(w.emitted('select')).toBeUndefined()
    vi.runAllTimers()
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    expect(w.emitted('update:open')).toEqual([[false]])
    vi.useRealTimers()
    w.unmount()
  })

  it('reports the choice while still open, by click and by Enter, to a parent that forgets its target on close', async () => {
    const chosen: [string, string | undefined][] = []
    const Host = defineComponent({
      setup() {
        const target = ref<string | null>('card-1')
        return () =>
          h(UiContextMenu, {
            open: target.value !== null,
            x: 10,
            y: 10,
            items: [{ id: 'archive', label: 'Archive' }, { id: 'delete', label: 'Delete' }],
            onSelect: (id: string) => chosen.push([id, target.value ?? undefined]),
            onClose: () => (target.value = null),
          })
      },
    })
    const w = mount(Host, { attachTo: document.body })
    await nextTick()
    document.querySelectorAll<HTMLElement>('[role="menuitem"]')[0]!.click()
    await nextTick()
    expect(document.querySelector('[role="menu"]')).toBeNull()
    w.unmount()
    const k = mount(Host, { attachTo: document.body })
    await nextTick()
    await nextTick()
    const menu = document.querySelector<HTMLElement>('[role="menu"]')!
    menu.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }))
    ;(document.activeElement as HTMLElement).click()
    expect(chosen).toEqual([['archive', 'card-1'], ['delete', 'card-1']])
    k.unmount()
  })
})

describe('ConfirmDialog', () => {
  it.each([
    { danger: false, icon: 'lucide-info', focus: 'Confirm', okClass: 'ui-btn--primary' },
    { danger: true, icon: 'lucide-triangle-alert', focus: 'Cancel', okClass: 'ui-btn--danger' },
  ])('danger $danger: $icon icon, focus on $focus, Escape answers false', async (c) => {
    const w = mount(ConfirmDialog, { attachTo: document.body })
    const answer = confirmDialog({ title: 'Sure?', message: 'Really.', danger: c.danger })
    await flushPromises()
    const box = document.querySelector('[role="alertdialog"]')!
    expect(box.querySelector('.confirm-title svg')!.getAttribute('class')).toContain(c.icon)
    expect(document.activeElement?.textContent?.trim()).toBe(c.focus)
    expect(box.querySelector('.confirm-ok')!.className).toContain(c.okClass)
    expect(box.querySelector('.ui-dialog__close')).toBeNull()
    esc()
    expect(await answer).toBe(false)
    w.unmount()
  })

  it('shows the checkbox, unticked at each opening, and answers it only with a confirmation', async () => {
    const w = mount(ConfirmDialog, { attachTo: document.body })
    const first = confirmDialogWithOption({ message: 'Remove?', checkboxLabel: 'Also its data' })
    await flushPromises()
    const box = () => document.querySelector<HTMLInputElement>('.confirm-check input')!
    expect(document.querySelector('.confirm-check')!.textContent?.trim()).toBe('Also its data')
    box().click()
    document.querySelector<HTMLButtonElement>('.confirm-ok')!.click()
    expect(await first).toEqual({ ok: true, checked: true })
    await flushPromises()
    const second = confirmDialogWithOption({ message: 'Remove?', checkboxLabel: 'Also its data' })
    await flushPromises()
    expect(box().checked).toBe(false)
    box().click()
    document.querySelector<HTMLButtonElement>('.confirm-cancel')!.click()
    expect(await second).toEqual({ ok: false, checked: false })
    w.unmount()
  })
})

describe('toasts and panel', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('shows the four newest toasts when each push is seen; a burst in one turn shows only the newest', async () => {
    const store = useNotificationStore()
    const w = mount(ToastContainer, { attachTo: document.body })
    for (let i = 1; i <= 6; i++) {
      store.push({ type: 'success', title: `t${i}` }, { native: false })
      await nextTick()
    }
    expect(w.findAll('.toast__title').map((e) => e.text())).toEqual(['t6', 't5', 't4', 't3'])
    store.push({ type: 'info', title: 'x1' }, { native: false })
    store.push({ type: 'info', title: 'x2' }, { native: false })
    await nextTick()
    expect(w.findAll('.toast__title').map((e) => e.text())).toEqual(['x2', 't6', 't5', 't4'])
    w.unmount()
  })

  it('draws each type with its own icon and colour, an unknown one as info', async () => {
    const store = useNotificationStore()
    const w = mount(ToastContainer)
    const cases = [
      ['success', 'notice--success', 'lucide-circle-check-icon'],
      ['error', 'notice--error', 'lucide-circle-x-icon'],
      ['warning', 'notice--warning', 'lucide-triangle-alert-icon'],
      ['info', 'notice--info', 'lucide-info-icon'],
      ['task', 'notice--task', 'lucide-list-checks-icon'],
      ['sync', 'notice--sync', 'lucide-refresh-cw-icon'],
      ['com.acme.clock:tick', 'notice--info', 'lucide-info-icon'],
    ]
    const seen: string[][] = []
    for (const [type] of cases) {
      store.push({ type: type!, title: type! }, { native: false })
      await nextTick()
      const newest = w.get('.toast')
      seen.push([type!, newest.classes().find((c) => c.startsWith('notice--'))!, newest.get('svg').classes().find((c) => c.endsWith('-icon') && c !== 'lucide-icon')!])
    }
    expect(seen).toEqual(cases)
    w.unmount()
  })

  it('removes a toast after five seconds', async () => {
    vi.useFakeTimers()
    const store = useNotificationStore()
    const w = mount(ToastContainer)
    store.push({ type: 'info', title: 'soon gone' }, { native: false })
    await nextTick()
    expect(w.findAll('.toast')).toHaveLength(1)
    vi.advanceTimersByTime(5000)
    await nextTick()
    expect(w.findAll('.toast')).toHaveLength(0)
    vi.useRealTimers()
    w.unmount()
  })

  it('groups the panel by plugin and runs an action once, dismissing it', async () => {
    const store = useNotificationStore()
    const handler = vi.fn()
    store.push({ type: 'task', title: 'Due', pluginId: 'com.zelk.tasks', action: { label: 'Open', handler } }, { native: false })
    store.push({ type: 'info', title: 'Hello' }, { native: false })
    store.togglePanel()
    const w = mount(NotificationPanel)
    await nextTick()
    expect(w.findAll('.np__group-label').map((e) => e.text())).toEqual(['General', 'Tasks'])
    await w.get('.np__row .ui-btn--secondary').trigger('click')
    await flushPromises()
    expect(handler).toHaveBeenCalledTimes(1)
    expect(store.notifications.map((n) => n.title)).toEqual(['Hello'])
    w.unmount()
  })

  it.each(['toast', 'panel'] as const)('a failing action from the %s says which action failed and why', async (where) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const store = useNotificationStore()
    const w = mount(where === 'toast' ? ToastContainer : NotificationPanel)
    if (where === 'panel') store.togglePanel()
    store.push({ type: 'success', title: 'Moved 2 items to the trash', action: { label: 'Undo', handler: () => Promise.reject(new Error('database is locked')) } }, { native: false })
    await nextTick()
    await w.get(where === 'toast' ? '.toast__action' : '.np__row .ui-btn--secondary').trigger('click')
    await flushPromises()
    expect(store.notifications.map((n) => [n.type, n.title, n.message])).toEqual([
      ['error', '“Undo” did not go through', 'database is locked'],
      ...(where === 'toast' ? [['success', 'Moved 2 items to the trash', undefined]] : []),
    ])
    w.unmount()
    vi.restoreAllMocks()
  })
})
