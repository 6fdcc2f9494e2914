// Shared online flag; the window listeners exist while some component uses it.
import { ref, onMounted, onUnmounted, readonly } from 'vue'

const online = ref(typeof navigator === 'undefined' ? true : navigator.onLine)
let users = 0
const update = () => {
  online.value = navigator.onLine
}

export function useNetworkStatus() {
  onMounted(() => {
    if (users++ === 0) {
      update()
      window.addEventListener('online', update)
      window.addEventListener('offline', update)
    }
  })
  onUnmounted(() => {
    if (--users === 0) {
      window.removeEventListener('online', update)
      window.removeEventListener('offline', update)
    }
  })
  return readonly(online)
}
