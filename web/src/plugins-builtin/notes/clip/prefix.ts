// The links the web clipper opens ("zelk://clip?d=…"): the handler takes them
// by this prefix, and io/clip.ts reads what they carry.
export const CLIP_PREFIX = 'zelk://clip'
