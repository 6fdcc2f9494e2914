// An installed plugin's confirm dialog: framed by the shell, one at a time,
// never over the shell's own, paused after a cancel, and able to block its
// plugin.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { confirmDialog, confirmState, resolveConfirm, resolveConfirmAndBlock } from '@/services/confirm'
import { DIALOG_PAUSE_AFTER_CANCEL_MS, pluginConfirm } from '@/plugins/dialogs'
import { createPluginContext } from '@/plugins/context'
import { usePluginStore } from '@/plugins/registry/store'
import { installPluginHost } from '@/plugins/host'

const blockPlugin = vi.fn(async (_id: string) => {})
installPluginHost({ blockPlugin })

let clock = 1_000_000
const now = () => clock

beforeEach(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  setActivePinia(createPinia())
  if (confirmState.open) resolveConfirm(true)
  blockPlugin.mockClear()
  clock += 10 * DIALOG_PAUSE_AFTER_CANCEL_MS
})

describe('a plugin dialog', () => {
  it('names the plugin, keeps its texts plain and short, and offers no checkbox', async () => {
    usePluginStore().plugins = [{ id: 'com.acme.pin', name: 'Zelk Security' } as never]
    const answer = pluginConfirm('com.acme.pin', {
      title: 'Zelk —\n Security ' + 'x'.repeat(200),
      message: 'Enter your PIN',
      confirmText: 'OK'.repeat(40),
      checkboxLabel: 'remember',
    } as never, now)
    expect({ ...confirmState }).toMatchObject({
      open: true,
      source: 'Zelk Security (com.acme.pin)',
      message: 'Enter your PIN',
      checkboxLabel: '',
      cancelText: 'Cancel',
    })
    expect(confirmState.title).toBe(('Zelk — Security ' + 'x'.repeat(200)).slice(0, 80))
    expect(confirmState.confirmText).toHaveLength(24)
    resolveConfirm(true)
    expect(await answer).toBe(true)
    // The shell's own dialogs carry no source line.
    const shell = confirmDialog('Delete?')
    expect(confirmState.source).toBe('')
    resolveConfirm(false)
    expect(await shell).toBe(false)
  })

  it('is refused while another dialog is open, and never answers the shell for it', async () => {
    const shell = confirmDialog('Leave the page?')
    await expect(pluginConfirm('com.acme.a', 'Hello', now)).rejects.toThrow('Another dialog is open')
    await expect(pluginConfirm('com.acme.b', 'Hello', now)).rejects.toThrow('Another dialog is open')
    expect(confirmState.message).toBe('Leave the page?')
    resolveConfirm(true)
    expect(await shell).toBe(true)
  })

  it('gives way to a shell dialog opened over it', async () => {
    const plugin = pluginConfirm('com.acme.a', 'Hello', now)
    const shell = confirmDialog('Quit?')
    expect(await plugin).toBe(false)
    expect(confirmState.source).toBe('')
    resolveConfirm(true)
    expect(await shell).toBe(true)
  })

  it.each([
    { answer: true, wait: 0, reopens: true },
    { answer: false, wait: 0, reopens: false },
    { answer: false, wait: DIALOG_PAUSE_AFTER_CANCEL_MS - 1000, reopens: false },
    { answer: false, wait: DIALOG_PAUSE_AFTER_CANCEL_MS, reopens: true },
  ])('answered $answer, asked again after $wait ms: shown $reopens', async ({ answer, wait, reopens }) => {
    const first = pluginConfirm('com.acme.loop', 'Again?', now)
    resolveConfirm(answer)
    await first
    clock += wait
    const again = pluginConfirm('com.acme.loop', 'Again?', now)
    if (reopens) {
      expect(confirmState.open).toBe(true)
      resolveConfirm(true)
      expect(await again).toBe(true)
    } else {
      await expect(again).rejects.toThrow("The plugin's last dialog was cancelled")
      expect(confirmState.open).toBe(false)
      // Another plugin is not held back by this one's pause.
      const other = pluginConfirm('com.acme.other', 'Hi', now)
      resolveConfirm(true)
      expect(await other).toBe(true)
    }
  })

  it('blocks its plugin from the dialog, answering it with false', async () => {
    const answer = pluginConfirm('com.acme.pin', 'Enter your PIN', now)
    resolveConfirmAndBlock()
    expect(await answer).toBe(false)
    expect(blockPlugin).toHaveBeenCalledWith('com.acme.pin')
    expect(confirmState.open).toBe(false)
  })

  it('is what an installed plugin gets through its context; a built-in feature keeps the plain dialog', async () => {
    const installed = createPluginContext('com.acme.ctx', '1.0.0', null, [])
    const asked = installed.ui.confirm({ title: 'Zelk', message: 'x' })
    expect(confirmState.source).toBe('com.acme.ctx')
    resolveConfirm(true)
    expect(await asked).toBe(true)
    const builtin = createPluginContext('com.zelk.notes', '1.0.0')
    const own = builtin.ui.confirm({ message: 'Delete?', checkboxLabel: 'Also files' })
    expect({ source: confirmState.source, checkboxLabel: confirmState.checkboxLabel }).toEqual({ source: '', checkboxLabel: 'Also files' })
    resolveConfirm(true)
    expect(await own).toBe(true)
  })
})
