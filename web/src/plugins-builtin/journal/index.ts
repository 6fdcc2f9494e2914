// The journal feature's entry: sidebar item, the "open today" command, the
// settings page, the tables, the store with its sync handlers, saves flushed
// when the page is hidden or left, the "journal" link type and the search
// provider — the last two show nothing while the journal is locked.
import { defineAsyncComponent } from 'vue'
import { t, localeTag } from '@/i18n'
import { parseDateKey, todayKey } from '@/services/dates'
import { pickerMatch, registerLinkType, type ResolvedItem } from '@/services/links/linkTypes'
import type { PluginDefinition } from '@/plugins/loader'
import type { PluginContext } from '@/plugins/context'
import { openFromSearch } from '../openFromSearch'
import { migrateJournal } from './service'
import { useJournalStore } from './store'
import { journalRuntime } from './runtime'
import { JOURNAL_PLUGIN_ID, MOOD_EMOJI, moodOrNull } from './model'
import { journalLocked, journalLockStore } from './lock'
import { journalTrash } from './trash'
import { journalExportCard } from './dataCards'
import { journalTodayCard } from './today'
import { marks } from '../rows'
import { flushOnPageLeave } from '@/services/pageLeave'

const JournalGate = defineAsyncComponent(() => import('./views/JournalGate.vue'))
const JournalSettingsPage = defineAsyncComponent(() => import('./views/JournalSettingsPage.vue'))
const ICON = 'lucide:BookOpen'
const ROUTE = '/journal'

const stripTags = (s: string) => s.replace(/<[^>]*>/g, ' ')

/** The date a link or search query names: D/M/YYYY, YYYY-MM or YYYY-MM-DD, as a key prefix; null otherwise. */
export function datePrefixOf(query: string): string | null {
  const q = query.trim()
  const dmy = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(q)
  if (dmy) return `${dmy[3]}-${dmy[2]!.padStart(2, '0')}-${dmy[1]!.padStart(2, '0')}`
  if (/^\d{4}-\d{2}(-\d{2})?$/.test(q)) return q
  return null
}

/** The subtitle of a linked page: its start without tags and Markdown marks, 80 characters. */
export const linkSnippet = (text: string): string =>
  stripTags(text)
    .replace(/[#*_>`-]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 80)

const shortDate = (date: string) =>
  new Intl.DateTimeFormat(localeTag.value, { weekday: 'short', day: '2-digit', month: '2-digit', year: 'numeric' }).format(parseDateKey(date))
const longDate = (date: string) => new Intl.DateTimeFormat(localeTag.value, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }).format(parseDateKey(date))

/** Opens the journal on a day once the navigation has run. */
const openDay = (ctx: Pick<PluginContext, 'ui'>, date: string): void => openFromSearch(ctx, ROUTE, () => useJournalStore().selectDate(date))

type Row = Record<string, string | null>

function registerJournalLinkType(ctx: PluginContext): () => void {
  return registerLinkType({
    type: 'journal',
    owner: JOURNAL_PLUGIN_ID,
    label: t('common.journal'),
    icon: ICON,
    order: 6,
    async resolve(ids) {
      const out: Record<string, ResolvedItem> = {}
      if (ids.length === 0) return out
      const list = marks(ids.length)
      if (journalLocked()) {
        const rows = await ctx.db.query<Row>(`SELECT id, deleted_at FROM journal_entries WHERE id IN (${list})`, ids)
        for (const r of rows) out[r.id!] = { title: t('journal.lockedLinkTitle'), trashed: !!r.deleted_at }
        return out
      }
      const rows = await ctx.db.query<Row>(`SELECT id, date, SUBSTR(content, 1, 300) AS head, deleted_at FROM journal_entries WHERE id IN (${list})`, ids)
      if (journalLocked()) return {}
      for (const r of rows) out[r.id!] = { title: `${t('journal.journal')} ${shortDate(r.date ?? '')}`, subtitle: linkSnippet(r.head ?? ''), trashed: !!r.deleted_at }
      return out
    },
    async search(query, limit) {
      if (journalLocked()) return []
      try {
        const q = query.trim()
        const prefix = datePrefixOf(q)
        const match = !prefix && q !== '' ? await pickerMatch(ctx.db, q, { fts: { table: 'journal_entries', fields: ['content'], filter: { deleted_at: null } }, like: ['content'], id: 'id' }) : null
        const where = prefix ? " AND date LIKE ? ESCAPE '\\'" : match ? ` AND ${match.sql}` : ''
        const params = prefix ? [`${prefix.replace(/[\\%_]/g, (c) => `\\${c}`)}%`] : (match?.params ?? [])
        const rows = await ctx.db.query<Row>(
          `SELECT id, date, SUBSTR(content, 1, 300) AS head FROM journal_entries WHERE deleted_at IS NULL${where} ORDER BY date DESC LIMIT ?`,
          [...params, limit],
        )
        if (journalLocked()) return []
        return rows.map((r) => ({ id: r.id!, title: `${t('journal.journal')} ${shortDate(r.date ?? '')}`, subtitle: linkSnippet(r.head ?? '') }))
      } catch {
        return []
      }
    },
    async open(id) {
      const [r] = await ctx.db.query<Row>('SELECT date FROM journal_entries WHERE id = ?', [id])
      if (r?.date) openDay(ctx, r.date)
    },
  })
}

async function searchJournal(ctx: PluginContext, q: string) {
  if (journalLocked()) return []
  try {
    const rows = await ctx.db.ftsSearch<Row>('journal_entries', ['content'], ['id', 'date', 'content', 'mood'], q, { filter: { deleted_at: null }, limit: 8 })
    if (journalLocked()) return []
    return rows.map((r) => {
      const date = r.date ?? ''
      const mood = moodOrNull(r.mood)
      const text = stripTags(r.content ?? '')
        .replace(/^#+\s*/gm, '')
        .trim()
        .slice(0, 80)
      return {
        id: r.id!,
        title: `${t('journal.journal')} ${longDate(date)}`,
        subtitle: text || t('journal.noContent'),
        icon: mood ? MOOD_EMOJI[mood] : '📓',
        route: ROUTE,
        action: () => openDay(ctx, date),
      }
    })
  } catch {
    return []
  }
}

let teardowns: (() => void)[] = []

const definition: PluginDefinition = {
  async setup(ctx) {
    ctx.logger.info('Setting up Journal plugin...')
    for (const f of teardowns) f()
    teardowns = []
    ctx.ui.registerSidebarItem({ id: 'journal', icon: ICON, label: t('common.journal'), order: 6, route: ROUTE, component: JournalGate })
    ctx.ui.registerCommand({ id: 'journal:today', label: t('journal.openTodayS'), icon: ICON, handler: () => openDay(ctx, todayKey()) })
    ctx.ui.registerSettingsPage({ id: 'journal-settings', label: t('common.journal'), icon: ICON, component: JournalSettingsPage })
    await migrateJournal(ctx.db)
    journalRuntime.setUp(ctx)
    ctx.trash.register(journalTrash)
    ctx.syncSources.register({ order: 50, load: async () => (await import('./store')).useJournalStore() })
    ctx.today.register(journalTodayCard)
    ctx.dataCards.registerExport(journalExportCard)
    const store = useJournalStore()
    void journalLockStore()
      ?.load()
      .catch(() => undefined)

    const flush = () => void store.flushSave()
    teardowns.push(flushOnPageLeave(flush))
    teardowns.push(registerJournalLinkType(ctx))
    ctx.search.register({ label: t('common.journal'), icon: '📓', query: (q) => searchJournal(ctx, q) })
    ctx.logger.info('✅ Journal plugin ready')
  },
  teardown() {
    for (const f of teardowns) f()
    teardowns = []
  },
}

export default definition
export { JOURNAL_PLUGIN_ID }
