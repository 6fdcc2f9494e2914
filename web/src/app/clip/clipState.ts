// The one web clip waiting for the user's confirmation (null when none): the
// root component watches it from the first screen on, while the link parsing
// (./pendingClip) loads with the first deep link.
import { ref } from 'vue'
import type { Clip } from '@/plugins-builtin/notes/io/clip'

export const pendingClip = ref<Clip | null>(null)
