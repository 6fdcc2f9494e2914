// Development marketplace sample: shows a greeting.
export default {
  activate(ctx) {
    ctx?.ui?.toast?.(ctx?.locale === "en" ? "Hello from Zelk" : "Xin chào từ Zelk");
  },
};
