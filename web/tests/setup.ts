// Before every test file: the browser mock is the backend, as main.ts plugs
// it in for the page outside the desktop shell.
import { afterAll, vi } from 'vitest'
import { plugInBrowserMock } from '@/app/browserMock'

plugInBrowserMock()

// Features load their modules in the background (the plugin loader's idle
// start): a file's last test can end while such an import still runs, and
// what it logs or loads after the file's environment closed is an error of
// the run, not of any test. The file ends once those imports have settled.
afterAll(async () => {
  await vi.dynamicImportSettled()
})
