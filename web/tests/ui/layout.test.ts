import { describe, it, expect } from 'vitest'
import { ref } from 'vue'
import { openedOnce } from '@/ui/openedOnce'
import { computeSplitLayout, type PaneSpec } from '@/ui/splitLayout'
import { placeMenu } from '@/ui/menuPosition'
import { iconFileName, loadIcon } from '@/ui/icons'

describe('split view layout', () => {
  const two: PaneSpec[] = [
    { id: 'a', width: 220, min: 180, max: 400, collapsible: true },
    { id: 'b', width: 260, min: 200, max: 400, collapsible: true },
  ]
  const cases: { name: string; panes: PaneSpec[]; container: number | null; mainMin?: number; want: [boolean, number][]; main?: number }[] = [
    { name: 'everything fits', panes: two, container: 1200, mainMin: 420, want: [[false, 220], [false, 260]], main: 712 },
    { name: 'first collapses, second shrinks', panes: two, container: 700, mainMin: 420, want: [[true, 220], [false, 244]], main: 0 + 700 - 32 - 248 },
    { name: 'unknown width shows panes as they are', panes: two, container: null, want: [[false, 220], [false, 260]] },
    { name: 'widths clamped', panes: [{ id: 'a', width: 999, min: 100, max: 300 }], container: 2000, want: [[false, 300]] },
    { name: 'non-collapsible shrinks to its minimum only', panes: [{ id: 'a', width: 300, min: 250, max: 400 }], container: 500, mainMin: 360, want: [[false, 250]], main: 246 },
  ]
  it.each(cases)('$name', (c) => {
    const l = computeSplitLayout(c.panes, c.container, c.mainMin)
    expect(l.panes.map((p) => [p.collapsed, p.width])).toEqual(c.want)
    if (c.main !== undefined) expect(l.main).toBe(c.main)
  })
})

describe('context menu placement', () => {
  const cases: { name: string; args: [number, number, number, number, number, number]; want: { left: number; top: number } }[] = [
    { name: 'where asked', args: [100, 100, 200, 150, 1000, 800], want: { left: 100, top: 100 } },
    { name: 'upwards 10 px from the bottom', args: [100, 790, 200, 150, 1000, 800], want: { left: 100, top: 640 } },
    { name: 'kept inside on the right', args: [950, 100, 200, 150, 1000, 800], want: { left: 794, top: 100 } },
    { name: 'never above 6 px', args: [2, 100, 200, 150, 1000, 200], want: { left: 6, top: 6 } },
  ]
  it.each(cases)('$name', (c) => expect(placeMenu(...c.args)).toEqual(c.want))
})

describe('names', () => {
  it.each([
    ['lucide:Keyboard', 'keyboard'],
    ['lucide:UserCircle2', 'user-circle-2'],
    ['lucide:LayoutGrid', 'layout-grid'],
    ['CornerDownLeft', 'corner-down-left'],
  ])('icon %s → %s', (name, file) => expect(iconFileName(name)).toBe(file))
})

describe('icon registry', () => {
  // Icons come in groups found by the first name of each group: the first and
  // last icons of the set, icons at group edges, icons the interface imports by
  // name (reached through their own chunk), older names and unknown ones.
  const cases: { name: string; file: string | null }[] = [
    { name: 'a-arrow-down', file: 'a-arrow-down' },
    { name: 'lucide:ZoomOut', file: 'zoom-out' },
    { name: 'lucide:FileText', file: 'file-text' },
    { name: 'lucide:X', file: 'x' },
    { name: 'lucide:Zap', file: 'zap' },
    { name: 'lucide:Folder', file: 'folder' },
    { name: 'lucide:FolderOpen', file: 'folder-open' },
    { name: 'lucide:CheckCircle2', file: 'circle-check' },
    { name: 'lucide:CheckCircle', file: 'circle-check-big' },
    { name: 'lucide:NoSuchIconAnywhere', file: null },
    { name: '0', file: null },
    { name: 'zzz', file: null },
  ]
  it.each(cases)('$name', async ({ name, file }) => {
    const want = file === null ? null : ((await import(`../../node_modules/lucide-vue-next/dist/esm/icons/${file}.js`)) as { default: unknown }).default
    expect(await loadIcon(name)).toBe(want)
  })
})

describe('panels loaded on first open', () => {
  // Each step sets the panel's open flag; the latch must turn on at the first
  // open and never turn off again, so a panel keeps its state once mounted.
  const cases: { name: string; start: boolean; steps: boolean[]; want: boolean[] }[] = [
    { name: 'closed at start stays unmounted', start: false, steps: [false], want: [false] },
    { name: 'open at start is mounted at once', start: true, steps: [false, true], want: [true, true] },
    { name: 'stays mounted after it closes', start: false, steps: [true, false, false], want: [true, true, true] },
  ]
  it.each(cases)('$name', (c) => {
    const open = ref(c.start)
    const seen = openedOnce(() => open.value)
    expect(seen.value).toBe(c.start)
    c.steps.forEach((v, i) => {
      open.value = v
      expect(seen.value, `after step ${i}`).toBe(c.want[i])
    })
  })
})
