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
# given number of frames; answers each frame's time, the final scroll offset
# and how many rows matching the second selector are in the DOM at the end,
# or null when there is no such element.
SCROLL = """
const [scroller, row, count, done] = arguments;
const el = document.querySelector(scroller);
if (!el) { done(null); return; }
const frames = [];
let last = 0, n = 0;
const step = (now) => {
  frames.push(now - last);
  last = now;
  el.scrollTop += 400;
  if (++n < count) requestAnimationFrame(step);
  else done({frames, top: el.scrollTop, rows: el.querySelectorAll(row).length});
};
requestAnimationFrame((now) => { last = now; requestAnimationFrame(step); });
"""


def p95(frames):
    """The 95th percentile of a list of frame times."""
    s = sorted(frames)
    return s[max(0, int(len(s) * 0.95) - 1)]
