// The automation store: the rules kept in local storage and the running of a
// trigger's enabled rules, one after another, in list order.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { STORAGE_KEYS, readStored, writeStored } from '@/services/storage'
import { useEventBus } from '@/services/eventBus'
import { useNotificationStore } from '@/stores/notifications'
import { t } from '@/i18n'
import { fillParams, textAsNoteHtml, parseRules, type AutomationRule, type NewRule } from './rules'

export const AUTOMATION_PLUGIN_ID = 'com.zelk.automation'

function newId(): string {
  return typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`
}

/** Runs one action with its filled parameters; an unknown action does nothing. */
function runAction(actionId: string, p: Record<string, string>): void {
  const bus = useEventBus()
  switch (actionId) {
    case 'notify:push':
      useNotificationStore().push({
        type: 'info',
        title: p.title ? p.title : t('automation.title'),
        message: p.message ? p.message : undefined,
        pluginId: AUTOMATION_PLUGIN_ID,
      })
      return
    case 'task:create':
      bus.emit('tasks:create', { title: p.title ?? '', priority: p.priority ? p.priority : 'medium', fromAutomation: true })
      return
    case 'note:create':
      // The parameter is plain text (an event's title put in may hold "<" or "&"): it becomes paragraphs, not markup.
      bus.emit('notes:create', { title: p.title ?? '', content: textAsNoteHtml(p.content ?? ''), fromAutomation: true })
      return
    default:
      return
  }
}

export const useAutomationStore = defineStore('automation', () => {
  const rules = ref<AutomationRule[]>(parseRules(readStored(STORAGE_KEYS.automationRules)))
  const enabledRules = computed(() => rules.value.filter((r) => r.enabled))

  function save() {
    if (!writeStored(STORAGE_KEYS.automationRules, JSON.stringify(rules.value))) console.warn('[Automation] could not save the rules')
  }

  function addRule(rule: NewRule): AutomationRule {
    const full: AutomationRule = { ...rule, triggerParams: {}, actionParams: { ...rule.actionParams }, id: newId(), createdAt: Date.now(), runCount: 0 }
    rules.value = [...rules.value, full]
    save()
    return full
  }
  function updateRule(id: string, patch: Partial<Omit<AutomationRule, 'id'>>) {
    rules.value = rules.value.map((r) => (r.id === id ? { ...r, ...patch, id } : r))
    save()
  }
  function deleteRule(id: string) {
    rules.value = rules.value.filter((r) => r.id !== id)
    save()
  }
  function toggleRule(id: string) {
    rules.value = rules.value.map((r) => (r.id === id ? { ...r, enabled: !r.enabled } : r))
    save()
  }

  async function fireTrigger(triggerId: string, variables: Record<string, string> = {}): Promise<void> {
    const due = enabledRules.value.filter((r) => r.triggerId === triggerId)
    for (const rule of due) {
      try {
        runAction(rule.actionId, fillParams(rule.actionParams, variables))
      } catch (err) {
        console.warn(`[Automation] rule "${rule.name}" failed:`, err)
      }
      rule.runCount += 1
      await Promise.resolve()
    }
    if (due.length > 0) {
      rules.value = [...rules.value]
      save()
    }
  }

  return { rules, enabledRules, addRule, updateRule, deleteRule, toggleRule, fireTrigger }
})
