"""Scripts the screen benchmarks run in the program's page through WebKitWebDriver.

Each is an asynchronous script: its last argument is the callback that answers.
"""

# Opens a route and answers the time until the first row matching a selector
# has painted (a frame after it appeared), or -1 after a minute.
OPEN_SCREEN = """
const [route, row, done] = arguments;
const t0 = performance.now();
location.hash = route;
const tick = () => {
  if (document.querySelector(row)) requestAnimationFrame(() => done(performance.now() - t0));
  else if (performance.now() - t0 > 60000) done(-1);
  else requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""

# Scrolls the element matching the first selector by 400 px a frame for the
# given number of frames, or until it stops at the end of a short list (the
# frames after the end would time an idle page); answers each frame's time,
# the final scroll offset and how many rows matching the second selector are
# in the DOM at the end, or null when there is no such element.
SCROLL = """
const [scroller, row, count, done] = arguments;
const el = document.querySelector(scroller);
if (!el) { done(null); return; }
const frames = [];
let last = 0, n = 0, still = 0;
const step = (now) => {
  frames.push(now - last);
  last = now;
  const before = el.scrollTop;
  el.scrollTop += 400;
  // A list that grows as it is read (a page more near its end) gets a few frames to move again.
  still = el.scrollTop === before ? still + 1 : 0;
  if (++n < count && still < 10) requestAnimationFrame(step);
  else done({frames: still ? frames.slice(0, frames.length - still) : frames, top: el.scrollTop, rows: el.querySelectorAll(row).length});
};
requestAnimationFrame((now) => { last = now; requestAnimationFrame(step); });
"""

# The floor of the scroll figures: a plain list of static rows (two lines of
# text each, 2,000 of them) in a box the size of the given scroller, laid over
# it in the same page and scrolled as SCROLL scrolls; answers as SCROLL does
# and takes the box away. What it costs is what the machine and the web view
# take for any scroll, the list's own code aside.
FLOOR_SCROLL = """
const [scroller, count, done] = arguments;
const under = document.querySelector(scroller);
if (!under) { done(null); return; }
const r = under.getBoundingClientRect();
const box = document.createElement('div');
box.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;overflow-y:auto;z-index:9999;background:var(--bg, #fff)`;
for (let i = 0; i < 2000; i++) {
  const row = document.createElement('div');
  row.className = 'bench-floor-row';
  row.style.cssText = 'padding:8px 12px;border-bottom:1px solid #ddd';
  row.innerHTML = `<b>Row ${i}</b><div>Đoạn ${i}: kế hoạch, việc cần làm và ý tưởng.</div>`;
  box.appendChild(row);
}
document.body.appendChild(box);
const frames = [];
let last = 0, n = 0;
const step = (now) => {
  frames.push(now - last);
  last = now;
  box.scrollTop += 400;
  if (++n < count) requestAnimationFrame(step);
  else { box.remove(); done({frames, top: 0, rows: 2000}); }
};
requestAnimationFrame((now) => { last = now; requestAnimationFrame(step); });
"""

# Answers the wall-clock time (milliseconds since the epoch) at the frame
# after the first element matching the selector appeared, and whether it was
# there already when the script began (then the time is a late bound); -1
# after the given number of milliseconds.
PAINTED_AT = """
const [row, limit, done] = arguments;
const t0 = performance.now();
const already = !!document.querySelector(row);
const tick = () => {
  if (document.querySelector(row)) requestAnimationFrame(() => done({at: Date.now(), already}));
  else if (performance.now() - t0 > limit) done({at: -1, already});
  else requestAnimationFrame(tick);
};
tick();
"""


def p95(frames):
    """The 95th percentile of a list of frame times (NaN for none)."""
    s = sorted(frames)
    return s[max(0, int(len(s) * 0.95) - 1)] if s else float("nan")


# Keeps what the page reports as errors (console errors, uncaught errors and
# rejections) with their stacks in window.__benchErrors, so that a screen that
# never painted can say why.
ERRORS_HOOK = """
if (window.__benchErrors) return true;
const kept = window.__benchErrors = [];
const text = (x) => (x && x.stack ? `${x}\\n${x.stack}` : String(x));
const error = console.error.bind(console);
console.error = (...a) => { kept.push(a.map(text).join(' ')); error(...a); };
window.addEventListener('error', (e) => kept.push(`uncaught: ${e.message} ${e.error ? text(e.error) : ''}`));
window.addEventListener('unhandledrejection', (e) => kept.push(`unhandled: ${text(e.reason)}`));
// Which component failed, and in which of its hooks: the views' error boundary keeps only the error.
const app = document.querySelector('#app')?.__vue_app__;
const nameOf = (c) => c?.$options?.__name || c?.$options?.name || '?';
app?.mixin({ errorCaptured(err, instance, info) {
  if (instance?.$parent === this) kept.push(`in ${nameOf(instance)} (${info}), below ${nameOf(instance?.$parent)}: ${text(err)}`);
} });
return true;
"""
