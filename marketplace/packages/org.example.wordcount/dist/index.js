// Development marketplace sample from an independent publisher: counts words.
export function countWords(text) {
  return String(text ?? "").split(/\s+/).filter(Boolean).length;
}
export default {
  activate() {},
};
