// The mock's reminder settings, kept where the program keeps them (app_meta,
// scope "reminders", key "config") and normalised as it normalises them. A
// browser runs no reminder pass and shows no sample notification.
import type { ReminderConfig } from '../commands'
import type { MockHandlers } from './types'
import { CORE_DB } from './sqlite'

const DEFAULTS: ReminderConfig = { enabled: true, eventLeadMinutes: 15, taskTime: '09:00', locale: 'vi' }
const CMD = 'reminders_set_config'

function typeName(v: unknown): string {
  if (v === null) return 'null'
  if (Array.isArray(v)) return 'array'
  if (typeof v === 'number') return 'number'
  return typeof v === 'object' ? 'object' : typeof v
}

/** The settings read from the command's argument, with the program's texts for what it refuses. */
function readConfig(v: unknown): ReminderConfig {
  const bad = (why: string) => `invalid args \`config\` for command \`${CMD}\`: ${why}`
  if (v === undefined) throw `command ${CMD} missing required key config`
  if (v === null || typeof v !== 'object' || Array.isArray(v)) throw bad(`invalid type: ${typeName(v)}, expected struct ReminderConfig`)
  const o = v as Record<string, unknown>
  for (const f of ['enabled', 'eventLeadMinutes', 'taskTime'] as const) if (!(f in o)) throw bad(`missing field \`${f}\``)
  if (typeof o.enabled !== 'boolean') throw bad(`invalid type: ${typeName(o.enabled)}, expected a boolean`)
  if (typeof o.eventLeadMinutes !== 'number' || !Number.isInteger(o.eventLeadMinutes)) {
    throw bad(`invalid type: ${typeName(o.eventLeadMinutes)}, expected i64 for field \`eventLeadMinutes\``)
  }
  for (const f of ['taskTime', 'locale'] as const) {
    if (f in o && typeof o[f] !== 'string') throw bad(`invalid type: ${typeName(o[f])}, expected a string for field \`${f}\``)
  }
  return {
    enabled: o.enabled,
    eventLeadMinutes: o.eventLeadMinutes,
    taskTime: o.taskTime as string,
    locale: typeof o.locale === 'string' ? o.locale : DEFAULTS.locale,
  }
}

function normalise(c: ReminderConfig): ReminderConfig {
  const m = /^(\d{1,2}):(\d{1,2})$/.exec(c.taskTime)
  const timeOk = m !== null && Number(m[1]) <= 23 && Number(m[2]) <= 59
  return {
    enabled: c.enabled,
    eventLeadMinutes: c.eventLeadMinutes < 0 ? -1 : Math.min(c.eventLeadMinutes, 1440),
    taskTime: timeOk ? c.taskTime : '09:00',
    locale: c.locale === 'en' ? 'en' : 'vi',
  }
}

export const REMINDER_COMMANDS = {
  async reminders_get_config(_a, d) {
    const db = await d.open(CORE_DB)
    const text = db.exec("SELECT value FROM app_meta WHERE scope = 'reminders' AND key = 'config'")[0]?.values[0]?.[0]
    if (typeof text !== 'string') return { ...DEFAULTS }
    try {
      return readConfig(JSON.parse(text))
    } catch {
      return { ...DEFAULTS }
    }
  },
  async reminders_set_config(a, d) {
    const config = normalise(readConfig(a.config))
    const db = await d.open(CORE_DB)
    db.run("INSERT OR REPLACE INTO app_meta (scope, key, value) VALUES ('reminders', 'config', ?1)", [JSON.stringify(config)])
    await d.persist(CORE_DB)
    return null
  },
  // A browser shows no desktop notification: the lock screen's state only is checked.
  reminders_set_locked: (a) => {
    if (!('locked' in a)) throw 'command reminders_set_locked missing required key locked'
    if (typeof a.locked !== 'boolean') throw `invalid args \`locked\` for command \`reminders_set_locked\`: invalid type: ${typeName(a.locked)}, expected a boolean`
    return null
  },
  test_notification: () => {
    throw 'test_notification chỉ khả dụng ở bản debug'
  },
} satisfies MockHandlers<'reminders_get_config' | 'reminders_set_config' | 'reminders_set_locked' | 'test_notification'>
