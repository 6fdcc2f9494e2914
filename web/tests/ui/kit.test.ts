import { describe, it, expect, beforeAll, afterEach, vi } from 'vitest'
import { nextTick } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import UiSplitView from '@/ui/UiSplitView.vue'
import UiSearchInput from '@/ui/UiSearchInput.vue'
import UiColorSwatches from '@/ui/UiColorSwatches.vue'
import UiButton from '@/ui/UiButton.vue'
import UiColorDots from '@/ui/UiColorDots.vue'
import UiPriorityBadge from '@/ui/UiPriorityBadge.vue'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'

beforeAll(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
})
afterEach(() => localStorage.clear())

describe('UiSplitView', () => {
  const pane = { id: 'list', side: 'start' as const, width: 240, min: 180, max: 400 }

  const stored: { raw: string | null; want: number }[] = [
    { raw: null, want: 240 },
    { raw: '300', want: 300 },
    { raw: '9999', want: 400 },
    { raw: '10', want: 180 },
    { raw: 'wide', want: 240 },
  ]
  it.each(stored)('starts a pane from the stored width $raw', (c) => {
    if (c.raw !== null) localStorage.setItem('notes:list', c.raw)
    const w = mount(UiSplitView, { props: { panes: [pane], storageKey: 'notes' } })
    expect(w.get('.ui-split__pane').attributes('style')).toContain(`width: ${c.want}px`)
    w.unmount()
  })

  const keys: { side: 'start' | 'end'; key: string; shift?: boolean; want: string }[] = [
    { side: 'start', key: 'ArrowRight', want: '250' },
    { side: 'start', key: 'ArrowLeft', shift: true, want: '200' },
    { side: 'end', key: 'ArrowLeft', want: '250' },
  ]
  it.each(keys)('resizes a $side pane with $key (shift $shift) and stores it', async (c) => {
    const w = mount(UiSplitView, { props: { panes: [{ ...pane, side: c.side }], storageKey: 'v' } })
    await w.get('[role="separator"]').trigger('keydown', { key: c.key, shiftKey: !!c.shift })
    expect(localStorage.getItem('v:list')).toBe(c.want)
    w.unmount()
  })

  it('opens a collapsed pane as a drawer with focus inside, and Escape gives focus back to the rail', async () => {
    // A 300 px container: the pane and the main area's minimum do not fit, so the pane collapses to its rail.
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(private cb: (e: { contentRect: { width: number } }[]) => void) {}
        observe() {
          this.cb([{ contentRect: { width: 300 } }])
        }
        disconnect() {}
      },
    )
    const w = mount(UiSplitView, {
      props: { panes: [{ ...pane, collapsible: true, label: 'Notebooks' }] },
      slots: { list: '<button id="in-pane">Inbox</button>' },
      attachTo: document.body,
    })
    await nextTick()
    const rail = w.get<HTMLButtonElement>('.ui-split__rail button')
    expect(rail.attributes('aria-label')).toBe('Show Notebooks')
    rail.element.focus()
    await rail.trigger('click')
    await flushPromises()
    // (jsdom lays nothing out, so the drawer itself takes the focus rather than the button in it)
    const drawer = w.get('.ui-split__drawer').element
    expect(drawer.contains(document.activeElement)).toBe(true)
    await w.get('.ui-split__drawer').trigger('keydown', { key: 'Escape' })
    expect(w.find('.ui-split__drawer').exists()).toBe(false)
    expect(document.activeElement).toBe(w.get('.ui-split__rail button').element)
    w.unmount()
    vi.unstubAllGlobals()
  })
})

describe('small components', () => {
  it('clears a non-empty search field on Escape and keeps the key there', async () => {
    const w = mount(UiSearchInput, { props: { modelValue: 'abc', 'onUpdate:modelValue': (v: string) => w.setProps({ modelValue: v }) } })
    const ev = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
    w.get('input').element.dispatchEvent(ev)
    await w.vm.$nextTick()
    expect(w.props('modelValue')).toBe('')
    expect(ev.defaultPrevented).toBe(true)
    const again = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
    w.get('input').element.dispatchEvent(again)
    expect(again.defaultPrevented).toBe(false)
  })

  it('moves through colour swatches with wrap-around, Home and End', async () => {
    const colors = ['#f00', '#0f0', '#00f']
    let value = '#f00'
    const w = mount(UiColorSwatches, { props: { colors, modelValue: value, 'onUpdate:modelValue': (v: string | undefined) => void (value = v ?? '') } })
    const step = async (i: number, key: string) => {
      await w.findAll('[role="radio"]')[i]!.trigger('keydown', { key })
      await w.setProps({ modelValue: value })
      return value
    }
    expect(await step(0, 'ArrowLeft')).toBe('#00f')
    expect(await step(2, 'ArrowDown')).toBe('#f00')
    expect(await step(0, 'End')).toBe('#00f')
    expect(w.findAll('[role="radio"]').map((r) => r.attributes('tabindex'))).toEqual(['-1', '-1', '0'])
  })

  it.each([
    { name: 'by place, never by colour code', nameOf: undefined, want: ['Color 1', 'Color 2'] },
    { name: 'by the names the caller gives', nameOf: (c: string, i: number) => `${i}:${c}`, want: ['0:#f00', '1:#0f0'] },
  ])('names the swatches $name', ({ nameOf, want }) => {
    const w = mount(UiColorSwatches, { props: { colors: ['#f00', '#0f0'], modelValue: '#f00', nameOf } })
    expect(w.findAll('[role="radio"]').map((r) => r.attributes('aria-label'))).toEqual(want)
  })

  it.each([
    { priority: 'high', compact: false, shown: 'High', read: 'Priority: High' },
    { priority: 'medium', compact: true, shown: 'Med', read: 'Priority: Medium' },
    { priority: 'none', compact: false, shown: null, read: null },
  ])('shows priority $priority (compact $compact) and reads its full name', ({ priority, compact, shown, read }) => {
    const w = mount(UiPriorityBadge, { props: { priority, compact } })
    const text = (selector: string) => (w.find(selector).exists() ? w.get(selector).text() : null)
    expect(text('span[aria-hidden="true"]')).toBe(shown)
    expect(text('.sr-only')).toBe(read)
  })

  it('disables a loading button and marks it busy', () => {
    const w = mount(UiButton, { props: { loading: true }, slots: { default: 'Save' } })
    expect(w.get('button').attributes()).toMatchObject({ disabled: '', 'aria-busy': 'true' })
  })

  it('shows at most max dots, then the number left over', () => {
    const w = mount(UiColorDots, { props: { colors: ['a', 'b', 'c', 'd', 'e'], label: 'Colours' } })
    expect(w.findAll('.ui-dots__dot')).toHaveLength(3)
    expect(w.get('.ui-dots__more').text()).toBe('+2')
    expect(w.get('.ui-dots').attributes('role')).toBe('img')
  })
})
