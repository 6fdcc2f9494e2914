// What the browser mock can do of what the desktop shell does: none of the
// desktop program's own work (its stand-ins answer the commands only).
import { NO_CAPABILITIES, type Capabilities } from '../bridge'

export const MOCK_CAPABILITIES: Capabilities = { ...NO_CAPABILITIES }
