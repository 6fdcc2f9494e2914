// The installed tab and the consent dialog mounted together: which plugins
// go through consent, what the dialog shows for a tampered package, and the
// settings dialog's two guarded options.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import InstalledTab from '@/app/views/settings/plugins/InstalledTab.vue'
import PluginConsentModal from '@/app/views/settings/plugins/PluginConsentModal.vue'
import PluginSettingsDialog from '@/app/views/settings/plugins/PluginSettingsDialog.vue'
import { cancelConsent, consentState, pluginDeclaredPermissions } from '@/plugins/consent'
import { pluginSignatureStatuses, resetLoader } from '@/plugins/loader'
import { requireSandbox, setRequireSandbox } from '@/plugins/requireSandboxSetting'
import { confirmState, resolveConfirm } from '@/services/confirm'
import { STORAGE_KEYS } from '@/services/storage'
import { usePluginStore, type PluginRow } from '@/plugins/registry/store'
import { freshBackend, type Recorded } from '../plugins/support'

let rec: Recorded
const Both = defineComponent(() => () => h('div', [h(InstalledTab), h(PluginConsentModal)]))
const installed = (id: string, name: string): PluginRow => ({
  id,
  name,
  version: '1.0.0',
  icon: '',
  description: '',
  enabled: false,
  installed_at: '',
  has_update: false,
  new_version: null,
  hasUpdate: false,
  newVersion: '',
  changelog: '',
  hasBackup: false,
})

beforeEach(async () => {
  rec = await freshBackend()
  resetLoader()
  cancelConsent()
  pluginDeclaredPermissions.clear()
  document.body.innerHTML = ''
  const store = usePluginStore()
  await store.loadPlugins()
  store.plugins = [...store.plugins, installed('com.zelk.weather', 'Weather'), installed('com.acme.clock', 'Clock')]
})

describe('enabling from a card', () => {
  it('enables a verified "com.zelk." plugin at once, without a signature badge', async () => {
    pluginSignatureStatuses.set('com.zelk.weather', 'verified')
    rec.answers.set('validate_plugin_bundle', () => true)
    const w = mount(Both, { attachTo: document.body })
    const card = w.find('.ipc[data-plugin-id="com.zelk.weather"]')
    expect(card.find('[data-field="kind"]').text()).toBe('Official')
    expect(card.find('[data-field="signature"]').exists()).toBe(false)
    await card.find('[data-action="toggle"]').trigger('click')
    await flushPromises()
    expect(consentState.open).toBe(false)
    expect(rec.calls.filter(([c]) => c === 'enable_plugin')).toEqual([['enable_plugin', { id: 'com.zelk.weather' }]])
    w.unmount()
    // The first mount loads the icon chunk, which a busy machine takes a while for.
  }, 20000)

  it.each([
    { id: 'com.zelk.weather', status: 'signed' as const, badge: 'Self-signed' },
    { id: 'com.acme.clock', status: 'invalid' as const, badge: 'Bad signature' },
  ])('asks before enabling $id with status $status', async ({ id, status, badge }) => {
    pluginSignatureStatuses.set(id, status)
    rec.answers.set('read_plugin_bundle', () => ({
      source: '', signatureStatus: status, permissions: ['keychain:read', 'network'], version: '1.0.0', contentRating: null, thirdPartyContent: false, sandbox: true,
      // A reason that tries to fake a line of its own and reverse what follows.
      permissionReasons: { 'keychain:read': 'Keeps your API token\n\u202eyltnerruc', network: 42 }, settings: null, requiresPlugins: [],
    }))
    const w = mount(Both, { attachTo: document.body })
    const card = w.find(`.ipc[data-plugin-id="${id}"]`)
    expect(card.find('[data-field="kind"]').text()).toBe('Loaded')
    expect(card.find('[data-field="signature"]').text()).toBe(badge)
    await card.find('[data-action="toggle"]').trigger('click')
    await flushPromises()
    expect(consentState.open).toBe(true)
    expect(rec.calls.some(([c]) => c === 'enable_plugin')).toBe(false)
    const dialog = document.querySelector('[data-testid="plugin-consent"]')!.closest('[role="dialog"]')!
    expect(dialog.querySelector('[data-permission="keychain:read"]')?.textContent).toContain('Sensitive')
    // The manifest's reason is shown beside its permission, as plain text.
    expect(dialog.querySelector('[data-permission="keychain:read"] [data-field="reason"]')?.textContent).toBe('— Keeps your API token yltnerruc')
    expect(dialog.querySelector('[data-permission="network"] [data-field="reason"]')).toBeNull()
    // The card lists the package's permissions with the same reasons once the package was read.
    const perms = w.find(`.ipc[data-plugin-id="${id}"] .ipc__perms-toggle`)
    expect(perms.text()).toBe('2 permissions')
    await perms.trigger('click')
    expect(w.findAll(`.ipc[data-plugin-id="${id}"] .ipc__perm-list li`).map((li) => li.text())).toEqual([
      'Read OS Keychain (API keys) — Keeps your API token yltnerruc',
      'Network access (beyond the default domain)',
    ])
    const agree = dialog.querySelector('.pcm-agree')!
    expect(agree.classList.contains('ui-btn--danger')).toBe(status === 'invalid')
    expect(dialog.textContent?.includes('Only enable plugins from sources you trust.')).toBe(status === 'invalid')
    w.unmount()
  })
})

describe('the plugin settings dialog', () => {
  beforeEach(() => setRequireSandbox(true))

  it('keeps the sandbox requirement on when the confirmation is declined', async () => {
    const w = mount(PluginSettingsDialog, { props: { open: true }, attachTo: document.body })
    const box = document.querySelector<HTMLInputElement>('input[name="requireSandbox"]')!
    box.click()
    await flushPromises()
    expect(confirmState.open).toBe(true)
    expect(confirmState.danger).toBe(true)
    resolveConfirm(false)
    await flushPromises()
    expect(box.checked).toBe(true)
    expect(requireSandbox.value).toBe(true)
    expect(localStorage.getItem(STORAGE_KEYS.pluginRequireSandbox)).not.toBe('false')
    box.click()
    await flushPromises()
    resolveConfirm(true)
    await flushPromises()
    expect(box.checked).toBe(false)
    expect(localStorage.getItem(STORAGE_KEYS.pluginRequireSandbox)).toBe('false')
    w.unmount()
  })

  it.each([
    [null, '10'],
    ['7', '10'],
    ['0', '0'],
    ['30', '30'],
  ])('reads a stored idle time %s as %s, disabled and kept while start on demand is off', async (stored, shown) => {
    if (stored !== null) localStorage.setItem(STORAGE_KEYS.pluginIdleUnloadMin, stored)
    localStorage.setItem(STORAGE_KEYS.pluginLazyStart, 'false')
    const w = mount(PluginSettingsDialog, { props: { open: true }, attachTo: document.body })
    const select = document.querySelector<HTMLSelectElement>('select[name="idleUnload"]')!
    expect(select.value).toBe(shown)
    expect(select.disabled).toBe(true)
    expect(localStorage.getItem(STORAGE_KEYS.pluginIdleUnloadMin)).toBe(stored)
    w.unmount()
  })
})

vi.spyOn(console, 'info').mockImplementation(() => {})
