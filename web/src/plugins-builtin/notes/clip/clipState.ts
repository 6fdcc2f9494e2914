// The one web clip waiting for the user's confirmation (null when none): the
// clip dialog shows it, while the link parsing (./pendingClip) loads with the
// first clip link.
import { ref } from 'vue'
import type { Clip } from './parse'

export const pendingClip = ref<Clip | null>(null)
