// The activity log's pure parts, and the browser mock's clearing, which keeps
// what the program keeps: entries of the last 30 or 7 days, never less than 7.
import { describe, it, expect, afterEach, vi } from 'vitest'
import { invoke } from '@/native'
import type { AuditLogRow } from '@/native/commands/database'
import { actionTone, clip, filterRows, pluginChoices, summary } from '@/app/views/settings/audit/auditLog'
import { mount, flushPromises } from '@vue/test-utils'
import { getActivePinia } from 'pinia'
import AuditLogView from '@/app/views/settings/audit/AuditLogView.vue'
import { freshBackend } from '../plugins/support'

const row = (id: number, plugin_id: string, action: string, success = true): AuditLogRow => ({ id, plugin_id, action, resource: null, timestamp: id, success, error: null })

describe('the log’s cells and filter', () => {
  it.each([
    ['db:write', 'accent'],
    ['http:fetch', 'violet'],
    ['fs:read', 'amber'],
    ['oauth:token', 'muted'],
    ['dbwrite', 'muted'],
  ])('%s is coloured %s', (action, tone) => expect(actionTone(action)).toBe(tone))

  const rows = [row(1, 'com.zelk.notes', 'db:write'), row(2, 'org.acme.weather', 'http:fetch', false), row(3, 'com.zelk.notes', 'fs:read')]

  it('offers each plugin once, by its installed name or its id’s last part', () => {
    expect(pluginChoices(rows, new Map([['com.zelk.notes', 'Ghi chú']]))).toEqual([
      { value: 'com.zelk.notes', label: 'Ghi chú' },
      { value: 'org.acme.weather', label: 'weather' },
    ])
  })

  it('counts the filtered list', () => {
    expect(summary(filterRows(rows, ''))).toEqual({ total: 3, ok: 2, failed: 1 })
    expect(summary(filterRows(rows, 'com.zelk.notes'))).toEqual({ total: 2, ok: 2, failed: 0 })
  })

  it('clips long texts', () => {
    expect(clip('x'.repeat(80), 60)).toHaveLength(60)
    expect(clip(null, 40)).toBe('')
  })
})

describe('clearing the log (browser mock)', () => {
  afterEach(() => vi.useRealTimers())

  it('30 days keeps the last 30 days, 7 days the last 7, and fewer days are refused', async () => {
    await freshBackend()
    const now = Date.UTC(2026, 5, 1)
    vi.useFakeTimers({ toFake: ['Date'] })
    for (const daysAgo of [40, 20, 8, 6, 0]) {
      vi.setSystemTime(now - daysAgo * 86_400_000 - 1000)
      await invoke('audit_log_write', { pluginId: 'com.zelk.notes', action: `db:${daysAgo}`, resource: null, payloadHash: null, success: true, error: null })
    }
    vi.setSystemTime(now)
    const actions = async () => (await invoke('audit_log_query', { pluginId: null, limit: 500 })).map((r) => r.action)
    expect(await invoke('audit_log_clear', { days: 30 })).toBe(1)
    expect(await actions()).toEqual(['db:0', 'db:6', 'db:8', 'db:20'])
    expect(await invoke('audit_log_clear', { days: 7 })).toBe(2)
    expect(await actions()).toEqual(['db:0', 'db:6'])
    await expect(invoke('audit_log_clear', { days: 3 })).rejects.toMatch(/7/)
    expect(await actions()).toEqual(['db:0', 'db:6'])
  })
})

describe('the log view', () => {
  it('shows a failing clear and keeps the list; a working clear reloads it', async () => {
    const rec = await freshBackend()
    await invoke('audit_log_write', { pluginId: 'com.zelk.notes', action: 'db:write', resource: 'INSERT INTO notes', payloadHash: null, success: true, error: null })
    await invoke('audit_log_write', { pluginId: 'org.acme.weather', action: 'http:fetch', resource: null, payloadHash: null, success: false, error: 'blocked_address' })
    const w = mount(AuditLogView, { global: { plugins: [getActivePinia()!] } })
    await flushPromises()
    expect(w.find('[data-testid="audit-summary"]').text()).toBe('2 entries1 succeeded1 failed')
    expect(w.findAll('tbody tr').map((r) => r.find('.al__badge').classes())).toEqual([['al__badge', 'al__badge--violet'], ['al__badge', 'al__badge--accent']])

    rec.failWith.set('audit_log_clear', 'database is locked')
    await w.find('button[name="clear7"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-testid="audit-error"]').text()).toBe('database is locked')
    expect(w.findAll('tbody tr')).toHaveLength(2)

    rec.failWith.delete('audit_log_clear')
    const before = rec.calls.filter(([c]) => c === 'audit_log_query').length
    await w.find('button[name="clear30"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-testid="audit-error"]').exists()).toBe(false)
    expect(rec.calls.filter(([c]) => c === 'audit_log_clear').at(-1)?.[1]).toEqual({ days: 30 })
    expect(rec.calls.filter(([c]) => c === 'audit_log_query').length).toBe(before + 1)
    w.unmount()
  })
})
