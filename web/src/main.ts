// Entry of the interface, in this order: the catalogue, the router (which the
// plugin contexts navigate with), the application with its store library and
// router, the error capture, then the mount into #app.
import { createApp, defineAsyncComponent } from 'vue'
import { createPinia } from 'pinia'
import './ui/theme.css'
import { initI18n } from './i18n'
import { registerBuiltinBridges } from './app/builtinBridges'
import { isJournalLocked, useJournalHold, useJournalLockStore } from './stores/journalLock'
import { useAuthStore } from './stores/auth'
import { createAppRouter } from './app/router'
import { installPluginHost } from './plugins/host'
import { useOAuthStore } from './stores/oauth'
import App from './app/App.vue'
import { startTelemetry } from './services/telemetry'

await initI18n()
// The sync sources, in the order the engine gathers them.
const source = (pluginId: string, load: () => Promise<unknown>) => ({ pluginId, load })
registerBuiltinBridges({
  syncSources: {
    notes: source('com.zelk.notes', async () => (await import('./plugins-builtin/notes/store')).useNotesStore()),
    tasks: source('com.zelk.tasks', async () => (await import('./plugins-builtin/tasks/store')).useTasksStore()),
    contacts: source('com.zelk.contacts', async () => (await import('./plugins-builtin/contacts/store')).useContactsStore()),
    kanban: source('com.zelk.kanban', async () => (await import('./plugins-builtin/kanban/store')).useKanbanStore()),
    journal: source('com.zelk.journal', async () => (await import('./plugins-builtin/journal/store')).useJournalStore()),
    calendar: source('com.zelk.calendar', async () => (await import('./plugins-builtin/calendar/store')).useCalendarStore()),
  },
  useJournalLockStore,
  useJournalHold,
  isJournalLocked,
  isSignedIn: () => useAuthStore().isAuthenticated,
  JournalLockPanel: defineAsyncComponent(() => import('./app/shell/JournalLockPanel.vue')),
})
const router = createAppRouter()
installPluginHost({
  navigate: (path) => router.push(path),
  oauth: {
    getToken: (provider, accountId) => useOAuthStore().getToken(provider, accountId || undefined),
    listAccounts: (provider) => useOAuthStore().accountsByProvider(provider).map((a) => ({ ...a })),
  },
  importNotes: async (batch) => (await import('./app/notesIo/notesService')).importBatchFromPlugin(batch),
})
const app = createApp(App).use(createPinia()).use(router)
startTelemetry(app)
app.mount('#app')
