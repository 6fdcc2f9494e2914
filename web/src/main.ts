// Entry of the interface, in this order: the catalogue, the router (which the
// plugin contexts navigate with), the application with its store library and
// router, then the mount into #app.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import './ui/theme.css'
import { initI18n } from './i18n'
import { registerBuiltinBridges } from './app/builtinBridges'
import { createAppRouter } from './app/router'
import { installPluginHost } from './plugins/host'
import App from './app/App.vue'

await initI18n()
registerBuiltinBridges({ syncSources: {} })
const router = createAppRouter()
installPluginHost({ navigate: (path) => router.push(path) })
createApp(App).use(createPinia()).use(router).mount('#app')
