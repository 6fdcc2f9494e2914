// Entry of the interface: the catalogue first, then the application, then mount.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import './ui/theme.css'
import { initI18n } from './i18n'
import App from './App.vue'

await initI18n()
createApp(App).use(createPinia()).mount('#app')
