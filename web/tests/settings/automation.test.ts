import { describe, it, expect, beforeEach, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { STORAGE_KEYS } from '@/services/storage'
import { useEventBus } from '@/services/eventBus'
import { useNotificationStore } from '@/stores/notifications'
import { useAutomationStore } from '@/services/automation/store'
import { ACTIONS, TRIGGERS, fillRuleText, parseRules, textAsNoteHtml, type NewRule } from '@/services/automation/rules'
import { fireAutomation } from '@/services/automation'
import { currentLanguage, installCatalogue } from '@/i18n'
import en from '@/i18n/en'
import viCatalogue from '@/i18n/vi'

const rule = (over: Partial<NewRule> = {}): NewRule => ({
  name: 'r',
  enabled: true,
  triggerId: 'task:created',
  triggerParams: {},
  actionId: 'notify:push',
  actionParams: {},
  ...over,
})

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  useEventBus().clearAll()
})

describe('rule texts', () => {
  it.each([
    ['New: {{title}}', { title: 'Buy milk' }, 'New: Buy milk'],
    ['{{count}} conflicts', { title: 'x' }, ' conflicts'],
    ['{{ title }} stays', { title: 'x' }, '{{ title }} stays'],
    ['{{title}}/{{title}}', { title: '$&' }, '$&/$&'],
    ['{{a-b}}', { 'a-b': 'no' }, '{{a-b}}'],
  ])('%s → %s', (text, vars, want) => expect(fillRuleText(text, vars)).toBe(want))

  it('keeps the tables in their order', () => {
    expect(TRIGGERS.map((x) => x.id)).toEqual(['note:created', 'task:created', 'task:completed', 'calendar:event_created', 'sync:conflict'])
    expect(ACTIONS.map((x) => x.id)).toEqual(['notify:push', 'task:create', 'note:create'])
  })
})

describe('stored rules', () => {
  it.each([
    ['nothing stored', null, 0],
    ['unreadable JSON', '{oops', 0],
    ['an object instead of a list', '{"id":"a"}', 0],
    ['entries without a rule shape', '[1,null,{"id":3},{"id":"a","name":"n","triggerId":"task:created","actionId":"notify:push","actionParams":{"title":5}}]', 1],
  ])('%s gives %i rules and no crash', (_n, raw, count) => {
    if (raw !== null) localStorage.setItem(STORAGE_KEYS.automationRules, raw)
    const s = useAutomationStore()
    expect(s.rules).toHaveLength(count)
    expect(parseRules(raw)).toHaveLength(count)
  })
  it('an unreadable list is replaced at the next write', () => {
    localStorage.setItem(STORAGE_KEYS.automationRules, 'garbage')
    useAutomationStore().addRule(rule())
    expect(parseRules(localStorage.getItem(STORAGE_KEYS.automationRules))).toHaveLength(1)
  })
})

describe('running a trigger', () => {
  // Each trigger with each action: the trigger's variables reach the action's parameters.
  const cases = TRIGGERS.flatMap((tr) => {
    const vars: Record<string, string> = tr.id === 'sync:conflict' ? { count: '3' } : { title: 'Alpha' }
    return ACTIONS.map((ac) => ({ trigger: tr.id, action: ac.id, vars }))
  })
  it.each(cases)('$trigger → $action', async ({ trigger, action, vars }) => {
    const s = useAutomationStore()
    const bus = useEventBus()
    const seen: unknown[] = []
    bus.on('tasks:create', (p) => seen.push(p))
    bus.on('notes:create', (p) => seen.push(p))
    const first = ACTIONS.find((a) => a.id === action)!.params[0]!.key
    s.addRule(rule({ triggerId: trigger, actionId: action, actionParams: { [first]: 'Got {{title}}{{count}}' } }))
    await s.fireTrigger(trigger, vars)
    const want = `Got ${vars.title ?? ''}${vars.count ?? ''}`
    if (action === 'notify:push') {
      const n = useNotificationStore().notifications[0]!
      expect(n).toMatchObject({ type: 'info', title: want, pluginId: 'com.zelk.automation' })
      expect(n.message).toBeUndefined()
    } else if (action === 'task:create') {
      expect(seen).toEqual([{ title: want, priority: 'medium', fromAutomation: true }])
    } else {
      expect(seen).toEqual([{ title: want, content: '', fromAutomation: true }])
    }
    expect(s.rules[0]!.runCount).toBe(1)
    expect(parseRules(localStorage.getItem(STORAGE_KEYS.automationRules))[0]!.runCount).toBe(1)
  })

  it('runs two rules in list order and counts a failing one', async () => {
    const s = useAutomationStore()
    const order: string[] = []
    useEventBus().on('tasks:create', () => {
      order.push('task')
      throw new Error('handler down')
    })
    const push = vi.spyOn(useNotificationStore(), 'push').mockImplementationOnce(() => {
      order.push('notify')
      throw new Error('boom')
    })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    s.addRule(rule({ name: 'first' }))
    s.addRule(rule({ name: 'second', actionId: 'task:create' }))
    await s.fireTrigger('task:created', { title: 'x' })
    expect(order).toEqual(['notify', 'task'])
    expect(s.rules.map((r) => r.runCount)).toEqual([1, 1])
    expect(warn).toHaveBeenCalledWith('[Automation] rule "first" failed:', expect.any(Error))
    push.mockRestore()
    warn.mockRestore()
  })

  it('an empty title notifies as "Automation"; a disabled rule keeps its count and does not run', async () => {
    installCatalogue('en', en)
    currentLanguage.value = 'en'
    const s = useAutomationStore()
    const on = s.addRule(rule())
    const off = s.addRule(rule({ actionParams: { title: 'never' } }))
    await s.fireTrigger('task:created')
    s.toggleRule(off.id)
    await s.fireTrigger('task:created')
    expect(useNotificationStore().notifications.map((n) => n.title)).toEqual(['Automation', 'never', 'Automation']) // newest first
    expect(s.rules.find((r) => r.id === on.id)!.runCount).toBe(2)
    expect(s.rules.find((r) => r.id === off.id)!.runCount).toBe(1)
  })

  it('the "Automation" title is in the interface language', async () => {
    installCatalogue('vi', viCatalogue)
    currentLanguage.value = 'vi'
    const s = useAutomationStore()
    s.addRule(rule())
    await s.fireTrigger('task:created')
    expect(useNotificationStore().notifications[0]!.title).toBe('Tự động hoá')
  })

  it('a new note’s content is the text as written, whatever characters the variables bring', async () => {
    const s = useAutomationStore()
    const seen: { content?: string }[] = []
    useEventBus().on('notes:create', (p) => seen.push(p as { content?: string }))
    s.addRule(rule({ triggerId: 'calendar:event_created', actionId: 'note:create', actionParams: { title: '{{title}}', content: 'Notes for {{title}}\n\nAgenda' } }))
    await s.fireTrigger('calendar:event_created', { title: 'Q&A <prep>' })
    expect(seen[0]!.content).toBe('<p>Notes for Q&amp;A &lt;prep&gt;</p><p></p><p>Agenda</p>')
  })
})

describe('plain text as note content', () => {
  it.each([
    ['', ''],
    ['   ', ''],
    ['one line', '<p>one line</p>'],
    ['a\r\nb', '<p>a</p><p>b</p>'],
    [`"quoted" 'single' <b>`, '<p>&quot;quoted&quot; &#39;single&#39; &lt;b&gt;</p>'],
  ])('%j → %j', (text, html) => expect(textAsNoteHtml(text)).toBe(html))
})

describe('fireAutomation', () => {
  const settle = () => new Promise((r) => setTimeout(r, 0))
  it.each([
    ['note:created', true, 0],
    ['task:created', true, 0],
    ['task:completed', true, 1],
    ['task:created', false, 1],
  ])('%s made by automation=%s runs %i rules', async (trigger, fromAutomation, runs) => {
    const s = useAutomationStore()
    s.addRule(rule({ triggerId: trigger }))
    fireAutomation(trigger, { title: 'T' }, { fromAutomation })
    await vi.waitFor(() => expect(s.rules[0]!.runCount).toBe(runs))
    await settle()
    expect(s.rules[0]!.runCount).toBe(runs)
  })

  it('a task made by a task:create rule fires no task:created rule', async () => {
    const s = useAutomationStore()
    // A tasks feature as the plugin context would run it: it reports what it creates.
    useEventBus().on('tasks:create', (p) => {
      const { title, fromAutomation } = p as { title: string; fromAutomation?: boolean }
      fireAutomation('task:created', { title }, { fromAutomation })
    })
    s.addRule(rule({ actionId: 'task:create', actionParams: { title: 'again {{title}}' } }))
    fireAutomation('task:created', { title: 'seed' })
    await vi.waitFor(() => expect(s.rules[0]!.runCount).toBe(1))
    await settle()
    await settle()
    expect(s.rules[0]!.runCount).toBe(1)
  })
})
