// Before every test file: the browser mock is the backend, as main.ts plugs
// it in for the page outside the desktop shell.
import { plugInBrowserMock } from '@/app/browserMock'

plugInBrowserMock()
