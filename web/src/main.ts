// Entry of the interface, in this order: the browser mock as the backend
// outside the desktop shell, the catalogue, the recovery screen when the
// database cannot be used, the router (which the plugin contexts navigate
// with), the application with its store library and
// router, the error capture, then the mount into #app. In e2e builds the
// loopback bridge comes first, before anything reads the native global.
import './native/loopback'
import { createApp, defineAsyncComponent } from 'vue'
import { createPinia } from 'pinia'
import './ui/theme.css'
import { initI18n } from './i18n'
import { tellInterfaceLanguage } from './services/interfaceLanguage'
import { mountRecoveryIfNeeded } from './app/recovery'
import { isJournalLocked, useJournalHold, useJournalLockStore } from './stores/journalLock'
import { useAuthStore } from './stores/auth'
import { createAppRouter } from './app/router'
import { installPluginHost } from './plugins/host'
import { useOAuthStore } from './stores/oauth'
import App from './app/App.vue'
import { plugInBrowserMock } from './app/browserMock'
import { startTelemetry } from './services/telemetry'
import { noticeRefusedStorageWrites } from './app/storageNotice'

// The start runs in a function rather than at the module's top level: an
// entry with a top-level await makes every chunk that imports from it an
// asynchronous module, and WebKit then may settle the import() of a lazily
// loaded view before the view's module has run, so its component reads as
// "Cannot access uninitialized variable" and the view fails to open.
void start()

async function start() {
  plugInBrowserMock()
  await initI18n()
  void tellInterfaceLanguage()
  // A start whose database cannot be used shows the recovery screen instead, and goes no further.
  if (await mountRecoveryIfNeeded('#app')) return
  const router = createAppRouter()
  installPluginHost({
    navigate: (path) => router.push(path),
    blockPlugin: async (id) => (await import('./plugins/block')).blockPlugin(id),
    oauth: {
      getToken: (provider, accountId) => useOAuthStore().getToken(provider, accountId || undefined),
      listAccounts: (provider) => useOAuthStore().accountsByProvider(provider).map((a) => ({ ...a })),
    },
    shell: {
      isSignedIn: () => useAuthStore().isAuthenticated,
      userId: () => {
        const auth = useAuthStore()
        return auth.isAuthenticated && auth.user?.id !== undefined && auth.user.id !== null ? String(auth.user.id) : null
      },
      journalLock: {
        isLocked: isJournalLocked,
        store: () => useJournalLockStore(),
        hold: useJournalHold,
        panel: defineAsyncComponent(() => import('./app/shell/JournalLockPanel.vue')),
      },
    },
  })
  const app = createApp(App).use(createPinia()).use(router)
  noticeRefusedStorageWrites()
  startTelemetry(app)
  app.mount('#app')
}
