// Where dialogs and menus are drawn: the root component names a place inside
// the content that the app lock makes inert and hides, so a dialog left open
// (or opened by a timer) behind the lock screen is neither seen, focused nor
// read out. Outside the root (a component shown alone) they go to the body.
import { inject, type InjectionKey } from 'vue'

export const LAYER_TARGET: InjectionKey<string> = Symbol('zelk:layer-target')
export const LAYER_ID = 'app-layers'

export function useLayerTarget(): string {
  return inject(LAYER_TARGET, 'body')
}
