// Entry of the interface, in this order: the catalogue, the application with
// its store library and router, then the mount into #app.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import './ui/theme.css'
import { initI18n } from './i18n'
import { registerBuiltinBridges } from './app/builtinBridges'
import { createAppRouter } from './app/router'
import App from './app/App.vue'

await initI18n()
registerBuiltinBridges({ syncSources: {} })
createApp(App).use(createPinia()).use(createAppRouter()).mount('#app')
