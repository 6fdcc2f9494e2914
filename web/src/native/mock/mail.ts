// The mock's SMTP configuration, kept where the program keeps it (app_meta,
// scope "smtp", key "config") with the program's checks of its fields. A
// browser sends no mail: the test message and the OAuth token requests are
// answered as commands the program alone knows.
import type { SmtpConfig } from '../commands'
import type { MockHandlers } from './types'
import { CORE_DB } from './sqlite'

const FIELDS = ['host', 'port', 'secure', 'user', 'from_name', 'from_email'] as const

function readConfig(v: unknown): SmtpConfig {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) throw 'invalid args `config` for command `save_smtp_config`: expected struct SmtpConfig'
  const o = v as Record<string, unknown>
  for (const f of FIELDS) if (!(f in o)) throw `invalid args \`config\` for command \`save_smtp_config\`: missing field \`${f}\``
  const port = o.port
  if (typeof port !== 'number' || !Number.isInteger(port) || port < 0 || port > 65535) {
    throw 'invalid args `config` for command `save_smtp_config`: invalid value for `port`, expected u16'
  }
  if (typeof o.secure !== 'boolean') throw 'invalid args `config` for command `save_smtp_config`: invalid type for `secure`, expected a boolean'
  for (const f of ['host', 'user', 'from_name', 'from_email'] as const) {
    if (typeof o[f] !== 'string') throw `invalid args \`config\` for command \`save_smtp_config\`: invalid type for \`${f}\`, expected a string`
  }
  return { host: o.host as string, port, secure: o.secure, user: o.user as string, from_name: o.from_name as string, from_email: o.from_email as string }
}

export const MAIL_COMMANDS = {
  async get_smtp_config(_a, d) {
    const db = await d.open(CORE_DB)
    const text = db.exec("SELECT value FROM app_meta WHERE scope = 'smtp' AND key = 'config'")[0]?.values[0]?.[0]
    if (typeof text !== 'string') return null
    return readConfig(JSON.parse(text))
  },
  async save_smtp_config(a, d) {
    const config = readConfig(a.config)
    const db = await d.open(CORE_DB)
    db.run("INSERT OR REPLACE INTO app_meta (scope, key, value) VALUES ('smtp', 'config', ?1)", [JSON.stringify(config)])
    await d.persist(CORE_DB)
    return null
  },
} satisfies MockHandlers<'get_smtp_config' | 'save_smtp_config'>
