// The message areas (key prefixes) in the catalogues' fixed order, and the
// assembly of one language's catalogue from its per-area modules, so both
// catalogues list the same keys in the same order.
export const AREAS = [
  'nt', 'cal', 'fl', 'kb', 'ct', 'jn', 'tk', 'pm', 'lock', 'sys', 'gs', 'common', 'bk', 'ca', 'smtp', 'trash',
  'auth', 'today', 'sec', 'sv', 'av', 'ob', 'upd', 'sync', 'an', 'ps', 'tc', 'ns', 'scc', 'reg', 'de', 'err',
  'clip', 'mks', 'tel', 'al', 'dl', 'perm', 'pv', 'sb', 'pcm', 'io', 'pmp', 'dx', 'mpd', 'dpv', 'np', 'pl', 'si',
  'li', 'pw', 'ui', 'as', 'cp', 'au', 'gs2', 'lp', 'pcl', 'plw', 'prio', 'plugin', 'time', 'vc', 'wv', 'app', 'oa',
  'peb', 'plo', 'wc', 'cf', 'ics', 'nm', 'notes', 'notify', 'toast',
] as const

type AreaModules = Record<string, { default: Record<string, string> }>

/** Joins the area modules of one language (keyed by './<lang>/<area>.ts') in area order. */
export function assembleCatalogue(modules: AreaModules, lang: string): Record<string, string> {
  const out: Record<string, string> = {}
  for (const area of AREAS) {
    const mod = modules[`./${lang}/${area}.ts`]
    if (!mod) throw new Error(`catalogue ${lang}: area ${area} missing`)
    Object.assign(out, mod.default)
  }
  return out
}
