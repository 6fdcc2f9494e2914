// Automation rules: the triggers and actions in their order, the stored rule
// list, and the variables put into an action's parameters.
import type { MessageKey } from '@/i18n'

export interface AutomationRule {
  id: string
  name: string
  enabled: boolean
  triggerId: string
  triggerParams: Record<string, never>
  actionId: string
  actionParams: Record<string, string>
  createdAt: number
  runCount: number
}

export type NewRule = Omit<AutomationRule, 'id' | 'createdAt' | 'runCount'>

export interface TriggerDef {
  id: string
  label: MessageKey
  icon: string
}

export interface ActionParam {
  key: string
  label: MessageKey
  type: 'string'
  required: boolean
}

export interface ActionDef {
  id: string
  label: MessageKey
  icon: string
  params: ActionParam[]
}

export const TRIGGERS: readonly TriggerDef[] = [
  { id: 'note:created', label: 'automation.trigNote', icon: 'lucide:FileText' },
  { id: 'task:created', label: 'automation.trigTask', icon: 'lucide:CheckSquare' },
  { id: 'task:completed', label: 'automation.trigDone', icon: 'lucide:CheckCircle2' },
  { id: 'calendar:event_created', label: 'automation.trigEvent', icon: 'lucide:Calendar' },
  { id: 'sync:conflict', label: 'automation.trigConflict', icon: 'lucide:AlertTriangle' },
]

export const ACTIONS: readonly ActionDef[] = [
  {
    id: 'notify:push',
    label: 'automation.actNotify',
    icon: 'lucide:Bell',
    params: [
      { key: 'title', label: 'automation.paramTitle', type: 'string', required: true },
      { key: 'message', label: 'automation.paramMessage', type: 'string', required: false },
    ],
  },
  {
    id: 'task:create',
    label: 'automation.actTask',
    icon: 'lucide:Plus',
    params: [
      { key: 'title', label: 'automation.paramTaskTitle', type: 'string', required: true },
      { key: 'priority', label: 'automation.paramPriority', type: 'string', required: false },
    ],
  },
  {
    id: 'note:create',
    label: 'automation.actNote',
    icon: 'lucide:FileText',
    params: [
      { key: 'title', label: 'automation.paramNoteTitle', type: 'string', required: true },
      { key: 'content', label: 'automation.paramNoteContent', type: 'string', required: false },
    ],
  },
]

export const RULE_NAME_MAX = 80

/** Every "{{name}}" (letters, digits, underscores) replaced by the variable of that name, or nothing. */
export function fillRuleText(text: string, variables: Record<string, string>): string {
  return text.replace(/\{\{(\w+)\}\}/g, (_m, name: string) => (Object.hasOwn(variables, name) ? String(variables[name]) : ''))
}

/** A copy of the parameters with the variables put in. */
export function fillParams(params: Record<string, string>, variables: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [k, v] of Object.entries(params)) out[k] = fillRuleText(String(v), variables)
  return out
}

const HTML_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

/** Plain text as note HTML: each line a paragraph, its characters escaped; an empty text stays empty. */
export function textAsNoteHtml(text: string): string {
  if (text.trim() === '') return ''
  return text
    .split(/\r?\n/)
    .map((line) => (line === '' ? '<p></p>' : `<p>${line.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]!)}</p>`))
    .join('')
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

/** One stored rule, or null when it does not have a rule's shape. */
function readRule(v: unknown): AutomationRule | null {
  if (!isObject(v)) return null
  const { id, name, enabled, triggerId, actionId, actionParams, createdAt, runCount } = v
  if (typeof id !== 'string' || typeof name !== 'string' || typeof triggerId !== 'string' || typeof actionId !== 'string') return null
  const params: Record<string, string> = {}
  if (isObject(actionParams)) for (const [k, p] of Object.entries(actionParams)) if (typeof p === 'string') params[k] = p
  return {
    id,
    name,
    enabled: enabled !== false,
    triggerId,
    triggerParams: {},
    actionId,
    actionParams: params,
    createdAt: typeof createdAt === 'number' && Number.isFinite(createdAt) ? createdAt : 0,
    runCount: typeof runCount === 'number' && Number.isFinite(runCount) ? runCount : 0,
  }
}

/** The stored rule list; missing or unreadable text gives no rules, malformed entries are skipped. */
export function parseRules(text: string | null): AutomationRule[] {
  if (!text) return []
  try {
    const v: unknown = JSON.parse(text)
    return Array.isArray(v) ? v.map(readRule).filter((r): r is AutomationRule => r !== null) : []
  } catch {
    return []
  }
}
