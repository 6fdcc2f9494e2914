// The shell's message areas (key prefixes) in the catalogues' fixed order, and
// the assembly of one language's catalogue from the shell's per-area modules
// and then the built-in features' own (each feature keeps its texts beside its
// code, in `i18n/<lang>/<area>.ts`), so both catalogues list the same keys in
// the same order.
export const AREAS = [
  'pluginManager', 'lock', 'systemStatus', 'generalSettings', 'common', 'backups', 'connectedAccounts',
  'emailSettings', 'trash', 'signIn', 'today', 'security', 'settings', 'automation', 'onboarding', 'updates', 'sync',
  'pluginStore', 'trustCenter', 'notificationSettings', 'syncConflicts', 'register', 'importExport', 'pluginApi',
  'marketplace', 'usageStats', 'activityLog', 'devices', 'permissions', 'profile', 'sidebar', 'pluginConsent',
  'importCounts', 'pluginMenu', 'exportRun', 'marketplaceDetail', 'pluginPage', 'notificationPanel', 'pluginLoading',
  'syncIndicator', 'links', 'password', 'uiKit', 'appShell', 'commandPalette', 'accountKey', 'globalSearch',
  'linkPicker', 'pluginChangelog', 'signInPrompt', 'priority', 'plugin', 'relativeTime', 'welcome', 'app', 'oauth',
  'pluginErrorBoundary', 'pluginOutlet', 'confirm', 'notificationTest', 'toast', 'shortcuts',
  'holidays', 'checklist', 'imageIntake',
  'errors',
] as const

type AreaModules = Record<string, { default: Record<string, string> }>

const FEATURE_AREA = /\/plugins-builtin\/([^/]+)\/i18n\/[a-z]+\/([^/]+)\.ts$/

/**
 * Joins the shell's area modules of one language (keyed by './<lang>/<area>.ts')
 * in area order, then the features' area modules (keyed by their path) in path
 * order; a key given twice is an error, so two areas cannot shadow each other.
 */
export function assembleCatalogue(modules: AreaModules, lang: string, features: AreaModules = {}): Record<string, string> {
  const out: Record<string, string> = {}
  const add = (from: string, texts: Record<string, string>) => {
    for (const [key, text] of Object.entries(texts)) {
      if (Object.hasOwn(out, key)) throw new Error(`catalogue ${lang}: key ${key} of ${from} given twice`)
      out[key] = text
    }
  }
  for (const area of AREAS) {
    const mod = modules[`./${lang}/${area}.ts`]
    if (!mod) throw new Error(`catalogue ${lang}: area ${area} missing`)
    add(area, mod.default)
  }
  for (const path of Object.keys(features).sort()) {
    const m = FEATURE_AREA.exec(path)
    if (m) add(`${m[1]}/${m[2]}`, features[path]!.default)
  }
  return out
}
