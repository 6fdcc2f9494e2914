// Before every test file: the browser mock is the backend, as main.ts plugs
// it in for the page outside the desktop shell.
import { afterAll, vi } from 'vitest'
import { plugInBrowserMock } from '@/app/browserMock'

plugInBrowserMock()

// A wait in a test lasts up to 10 s instead of vitest's 1 s: the cases check
// what the program does, not how fast, and on a loaded machine a route's first
// import or a retried plugin load can take longer than a second. A wait whose
// condition holds still ends at once; one that names its own timeout keeps it.
const waitFor = vi.waitFor.bind(vi)
vi.waitFor = (callback, options) => waitFor(callback, typeof options === 'number' ? options : { timeout: 10_000, ...options })

// Features load their modules in the background (the plugin loader's idle
// start): a file's last test can end while such an import still runs, and
// what it logs or loads after the file's environment closed is an error of
// the run, not of any test. The file ends once those imports have settled.
afterAll(async () => {
  await vi.dynamicImportSettled()
})
