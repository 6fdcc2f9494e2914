// What the features call when something happens: loads the automation
// module on first use and runs the trigger's rules without waiting for them.
export type AutomationVariables = Record<string, string>

/** Triggers that work made by an automation action never fires, so a rule cannot set itself off. */
export const SELF_GUARDED_TRIGGERS: ReadonlySet<string> = new Set(['note:created', 'task:created'])

let loading: Promise<typeof import('./store')> | null = null

/**
 * Runs the enabled rules of the trigger. `fromAutomation` marks work an
 * automation action made: it fires no "note:created" or "task:created" rules.
 */
export function fireAutomation(triggerId: string, variables: AutomationVariables = {}, opts: { fromAutomation?: boolean } = {}): void {
  if (opts.fromAutomation === true && SELF_GUARDED_TRIGGERS.has(triggerId)) return
  loading ??= import('./store')
  loading
    .then((m) => m.useAutomationStore().fireTrigger(triggerId, variables))
    .catch((err: unknown) => {
      loading = null
      console.warn('[Automation] could not run the rule:', err)
    })
}
