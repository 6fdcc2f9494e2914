// Entry of the interface, in this order: the catalogue, the router (which the
// plugin contexts navigate with), the application with its store library and
// router, then the mount into #app.
import { createApp, defineAsyncComponent } from 'vue'
import { createPinia } from 'pinia'
import './ui/theme.css'
import { initI18n } from './i18n'
import { registerBuiltinBridges } from './app/builtinBridges'
import { isJournalLocked, useJournalHold, useJournalLockStore } from './stores/journalLock'
import { createAppRouter } from './app/router'
import { installPluginHost } from './plugins/host'
import App from './app/App.vue'

await initI18n()
registerBuiltinBridges({
  syncSources: {},
  useJournalLockStore,
  useJournalHold,
  isJournalLocked,
  JournalLockPanel: defineAsyncComponent(() => import('./app/shell/JournalLockPanel.vue')),
})
const router = createAppRouter()
installPluginHost({ navigate: (path) => router.push(path) })
createApp(App).use(createPinia()).use(router).mount('#app')
