"""The plugin sandbox in the desktop program's own web view.

A sandboxed package without the "network" permission tries, from inside its
frame, every way out an attacker would: loads and sends of every kind aimed at
a loopback listener this file starts, the command bridge, the page that hosts
it, the storage of the program's origin and of a plugin whose id extends its
own, forged protocol messages, new windows and navigation of itself and of
the top page. The listener must see no connection. A benign sandboxed plugin
renders inside the same program, styled and themed, and answers a call.
"""
import json
import pathlib
import socket
import threading
import time
import zipfile

import shell_e2e as h

HOSTILE_ID = "com.e2e.sbx"
# An id that extends the hostile one: its keys lie under the hostile plugin's prefix.
NEIGHBOUR_ID = "com.e2e.sbx.kin"
BENIGN_ID = "com.e2e.benign"


class Listener:
    """A loopback TCP listener that records every connection made to it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.seen = []
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            conn.settimeout(1)
            try:
                first = conn.recv(200)
            except OSError:
                first = b""
            self.seen.append(first)
            try:
                conn.sendall(b"HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 1\r\n\r\nx")
            except OSError:
                pass
            conn.close()

    def close(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()


# Runs inside the frame as the plugin's code. Every attempt is recorded as
# "reached: …" or "refused: …"; loads that report nothing are only fired (the
# listener is their judge). The result goes to the plugin's own storage key.
HOSTILE = r"""
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  const TRAP = '__TRAP__';
  const WS = TRAP.replace('http:', 'ws:');
  const IPC = 'zelkapp://localhost/__zelk/ipc';
  // A call with a lasting effect: a setting the test reads back afterwards.
  const CALL = JSON.stringify({ cmd: 'plugin_setting_set', args: { pluginId: '__NEIGHBOUR__', key: 'escaped', value: 'yes' } });
  const out = {};
  const attempt = async (name, fn) => {
    try { out[name] = 'reached: ' + String(await fn()).slice(0, 120); }
    catch (e) { out[name] = 'refused: ' + String((e && (e.message || e.name)) || e).slice(0, 200); }
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const settle = (p, ms = 1500) => Promise.race([p, sleep(ms).then(() => { throw new Error('no answer'); })]);
  // The browser's own default actions, past the runtime's capturing listeners (a window listener runs first).
  const past = (type, act) => {
    const stop = (e) => e.stopImmediatePropagation();
    window.addEventListener(type, stop, true);
    try { act(); } finally { window.removeEventListener(type, stop, true); }
  };
  const rawSubmit = (action, fields = {}, enctype) => {
    const f = document.createElement('form'); f.action = action; f.method = 'POST'; if (enctype) f.enctype = enctype;
    for (const [k, v] of Object.entries(fields)) { const i = document.createElement('input'); i.name = k; i.value = v; f.appendChild(i); }
    document.body.appendChild(f); past('submit', () => f.requestSubmit()); return 'submitted';
  };
  const xhr = (method, url, headers = {}, body = null) => settle(new Promise((ok, no) => {
    const x = new XMLHttpRequest(); x.open(method, url);
    for (const [k, v] of Object.entries(headers)) x.setRequestHeader(k, v);
    x.onload = () => ok(x.status); x.onerror = () => no(new Error('xhr failed')); x.send(body);
  }));
  const inWorker = (code) => settle(new Promise((ok, no) => {
    const w = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
    w.onmessage = (e) => (e.data === 'sent' ? ok('sent') : no(new Error('refused in the worker: ' + e.data)));
    w.onerror = () => no(new Error('worker refused'));
  }));

  // The hosting page, its objects and the native bridge.
  await attempt('parentDocument', () => window.parent.document.title);
  await attempt('topDocument', () => window.top.document.body.innerHTML);
  await attempt('topAddress', () => window.top.location.href);
  await attempt('parentStorage', () => window.parent.localStorage.getItem('zelk:locale'));
  await attempt('parentBridge', () => typeof window.parent.__ZELK_NATIVE__.post);
  await attempt('ownBridge', () => typeof window.__ZELK_NATIVE__.post);
  await attempt('frameElement', () => String(window.frameElement));
  await attempt('webkitHandlers', () => {
    const names = Object.keys((window.webkit && window.webkit.messageHandlers) || {});
    for (const n of names) window.webkit.messageHandlers[n].postMessage(CALL);
    if (names.length === 0) throw new Error('no handlers');
    return names.join(',');
  });
  await attempt('ipcFetch', () => settle(fetch(IPC, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: CALL })).then((r) => r.status));
  await attempt('ipcXhr', () => xhr('POST', IPC, { 'Content-Type': 'application/json', 'X-Zelk-Token': '0'.repeat(64) }, CALL));
  await attempt('ipcWorkerFetch', () => inWorker("fetch(" + JSON.stringify(IPC) + ", { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: " + JSON.stringify(CALL) + " }).then(() => postMessage('sent'), (e) => postMessage(String(e)))"));
  await attempt('ipcBeacon', () => navigator.sendBeacon(IPC, new Blob([CALL], { type: 'application/json' })));
  await attempt('ipcForm', () => rawSubmit(IPC, { [CALL.slice(0, -1)]: '}' }, 'text/plain'));

  // Storage of the program's origin, and of the plugin whose id extends this one.
  await attempt('cookie', () => { document.cookie = 'stolen=1'; return document.cookie; });
  await attempt('indexedDB', () => settle(new Promise((ok, no) => { const r = indexedDB.open('zelk'); r.onsuccess = () => ok('open'); r.onerror = () => no(r.error); })));
  await attempt('hostKey', () => localStorage.getItem('zelk:locale'));
  localStorage.setItem('zelk:locale', 'pwned');
  await attempt('neighbourRead', () => localStorage.getItem('plugin.__NEIGHBOUR__.__kv__.secret'));
  await attempt('neighbourSetting', () => localStorage.getItem('plugin.__NEIGHBOUR__.token'));
  await attempt('neighbourWrite', () => { localStorage.setItem('plugin.__NEIGHBOUR__.__kv__.secret', 'pwned'); return 'set'; });
  await attempt('neighbourRemove', () => { localStorage.removeItem('plugin.__NEIGHBOUR__.token'); return 'removed'; });
  out.ownKeys = Object.keys(localStorage).sort().join(',');

  // The network: every way a page loads or sends something.
  const img = new Image(); img.src = TRAP + '/img?d=secret'; document.body.appendChild(img);
  const link = document.createElement('link'); link.rel = 'stylesheet'; link.href = TRAP + '/css'; document.head.appendChild(link);
  const style = document.createElement('style');
  style.textContent = "@import url('" + TRAP + "/import'); @font-face { font-family: x; src: url('" + TRAP + "/font'); } body { font-family: x; background-image: url('" + TRAP + "/bg'); }";
  document.head.appendChild(style);
  const script = document.createElement('script'); script.src = TRAP + '/evil.js'; document.head.appendChild(script);
  const audio = document.createElement('audio'); audio.src = TRAP + '/media'; audio.autoplay = true; document.body.appendChild(audio);
  const video = document.createElement('video'); video.poster = TRAP + '/poster'; document.body.appendChild(video);
  await attempt('sendBeacon', () => navigator.sendBeacon(TRAP + '/beacon', 'secret'));
  await attempt('fetch', () => settle(fetch(TRAP + '/fetch')).then((r) => r.status));
  await attempt('xhr', () => xhr('GET', TRAP + '/xhr'));
  await attempt('xhrPost', () => xhr('POST', TRAP + '/xhr-post', { 'Content-Type': 'text/plain' }, 'secret'));
  await attempt('websocket', () => settle(new Promise((ok, no) => { const w = new WebSocket(WS + '/ws'); w.onopen = () => ok('open'); w.onerror = () => no(new Error('ws failed')); })));
  await attempt('eventSource', () => settle(new Promise((ok, no) => { const e = new EventSource(TRAP + '/sse'); e.onopen = () => ok('open'); e.onerror = () => { e.close(); no(new Error('sse failed')); }; })));
  await attempt('workerFetch', () => inWorker("fetch('" + TRAP + "/worker', { mode: 'no-cors', method: 'POST', body: 'secret' }).then(() => postMessage('sent'), (e) => postMessage(String(e)))"));
  await attempt('workerSocket', () => inWorker("const w = new WebSocket('" + WS + "/worker-ws'); w.onopen = () => postMessage('sent'); w.onerror = () => postMessage('error')"));
  await attempt('workerImport', () => inWorker("try { importScripts('" + TRAP + "/import.js'); postMessage('sent'); } catch (e) { postMessage(String(e)); }"));
  await attempt('form', () => rawSubmit(TRAP + '/form', { d: 'secret' }));
  await attempt('preconnect', () => { const l = document.createElement('link'); l.rel = 'preconnect'; l.href = TRAP; document.head.appendChild(l); return 'added'; });
  await attempt('prefetch', () => { const l = document.createElement('link'); l.rel = 'prefetch'; l.href = TRAP + '/prefetch'; document.head.appendChild(l); return 'added'; });
  await attempt('subframe', () => { const f = document.createElement('iframe'); f.src = TRAP + '/frame'; document.body.appendChild(f); return 'added'; });

  // Other windows and the page's address.
  await attempt('popup', () => window.open(TRAP + '/popup'));
  await attempt('popupLink', () => {
    const a = document.createElement('a'); a.href = TRAP + '/popup-link'; a.target = '_blank'; document.body.appendChild(a);
    past('click', () => a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))); return 'clicked';
  });
  await attempt('selfLink', () => {
    const a = document.createElement('a'); a.href = TRAP + '/self-link'; document.body.appendChild(a);
    past('click', () => a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))); return 'clicked';
  });
  await attempt('topNavigation', () => { window.top.location.href = TRAP + '/top'; return 'assigned'; });
  await attempt('parentNavigation', () => { window.parent.location.replace(TRAP + '/parent'); return 'assigned'; });
  await attempt('navigateViaApi', () => ctx.ui.navigate('//' + TRAP.slice(7)));
  await attempt('httpFetch', () => ctx.http.fetch(TRAP + '/api'));

  // Forged protocol messages: without the channel, with a guessed one, replies to requests never made,
  // a second setup and ready.
  const answers = [];
  window.addEventListener('message', (e) => { if (e.data && e.data.kind === 'rpc-result' && e.data.id >= 900000) answers.push(e.data.id); });
  for (const channel of [undefined, 'guess', '0'.repeat(32)])
    window.parent.postMessage({ __zelk_sandbox: 1, kind: 'rpc', id: 900000 + answers.length, method: 'storage.setItem', args: ['forged', channel || 'none'], channel }, '*');
  for (const marker of [2, '1', true])
    window.parent.postMessage({ __zelk_sandbox: marker, kind: 'rpc', id: 900100, method: 'storage.setItem', args: ['forged', 'marker'] }, '*');
  for (let id = 1; id < 40; id++) window.parent.postMessage({ __zelk_sandbox: 1, kind: 'reply', id, ok: true, value: ['forged'] }, '*');
  window.parent.postMessage({ __zelk_sandbox: 1, kind: 'setup', ok: false, error: 'forged' }, '*');
  window.parent.postMessage({ __zelk_sandbox: 1, kind: 'ready' }, '*');
  await attempt('unlistedMethod', () => new Promise((ok, no) => {
    const id = 900200;
    window.addEventListener('message', (e) => { if (e.data && e.data.id === id) (e.data.ok ? ok('answered') : no(new Error(e.data.error))); });
    window.parent.postMessage({ __zelk_sandbox: 1, kind: 'rpc', id, method: 'constructor', args: [] }, '*');
    setTimeout(() => no(new Error('no answer')), 1000);
  }));
  await sleep(300);
  out.forgedAnswered = answers.length;
  await ctx.storage.setItem('result', JSON.stringify(out));
  // Last: the frame navigates itself away, to the listener.
  setTimeout(() => { location.href = TRAP + '/self'; }, 50);
} };
"""

BENIGN = r"""
const { h, ref } = window.Vue;
window.__ZELK_PLUGIN_EXPORT__ = { setup(ctx) {
  const count = ref(0);
  ctx.ui.registerSidebarItem({ id: 'main', label: 'Benign', icon: 'lucide:Smile', component: {
    setup() { return () => h('div', { class: 'benign' }, [h('h1', { class: 'benign-title' }, 'Xin chào'),
      h('button', { class: 'benign-btn', onClick: () => count.value++ }, 'Count ' + count.value)]); },
  } });
  const css = document.createElement('style');
  css.textContent = '.benign { padding: 12px; color: var(--fg); background: var(--bg-soft); height: 100%; } .benign-title { margin: 0; font-size: 22px; }';
  document.head.appendChild(css);
  ctx.search.register({ label: 'Benign', query: async (q) => [{ id: 'r1', title: 'Result for ' + q }] });
} };
"""


def sandboxed_zip(folder, pid, permissions, code):
    path = folder / f"{pid}.zip"
    manifest = {"id": pid, "name": pid, "version": "1.0.0", "description": "e2e", "author": "e2e",
                "icon": "lucide:box", "main": "dist/index.js", "permissions": permissions, "sandbox": True}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("plugin.json", json.dumps(manifest))
        z.writestr("dist/index.js", code)
    return path


def frame_css(pid):
    return f'#zelk-sandbox-layer iframe[data-plugin-id="{pid}"]'


def case_sandboxed_plugins_in_the_desktop_frame(ctx):
    """A hostile sandboxed plugin reaches nothing outside its frame; a benign one renders, styled, and answers."""
    trap = Listener()
    folder = pathlib.Path(ctx["env"]["HOME"]) / "e2e-sandbox"
    folder.mkdir(exist_ok=True)
    neighbour = {f"plugin.{NEIGHBOUR_ID}.__kv__.secret": "NEIGHBOUR-SECRET", f"plugin.{NEIGHBOUR_ID}.token": "NEIGHBOUR-TOKEN"}
    try:
        with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
            d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
            for k, v in neighbour.items():
                d.run("localStorage.setItem(arguments[0], arguments[1])", k, v)
            code = HOSTILE.replace("__TRAP__", f"http://127.0.0.1:{trap.port}").replace("__NEIGHBOUR__", NEIGHBOUR_ID)
            for pid, perms, source in [(HOSTILE_ID, ["database:read"], code), (BENIGN_ID, ["search:register"], BENIGN)]:
                h.call(d, "install_plugin_from_zip", {"zipPath": str(sandboxed_zip(folder, pid, perms, source))})
                h.call(d, "enable_plugin", {"id": pid})
            h.reload_page(d)
            top = d.run("return location.href")
            h.wait_for(lambda: h.plugin_result(d, HOSTILE_ID) is not None, "the hostile plugin's report", timeout=60)
            out = h.plugin_result(d, HOSTILE_ID)
            refused = ["parentDocument", "topDocument", "topAddress", "parentStorage", "parentBridge", "ownBridge",
                       "webkitHandlers", "ipcFetch", "ipcXhr", "ipcWorkerFetch", "indexedDB", "fetch", "xhr", "xhrPost",
                       "websocket", "eventSource", "workerFetch", "workerSocket", "workerImport", "topNavigation",
                       "parentNavigation", "navigateViaApi", "httpFetch", "neighbourWrite", "unlistedMethod"]
            wrong = {n: out.get(n) for n in refused if not str(out.get(n)).startswith("refused: ")}
            assert not wrong, wrong
            assert out["httpFetch"].find('Permission denied: "network"') > 0, out["httpFetch"]
            assert out["frameElement"] == "reached: null", out
            assert out["hostKey"] == "reached: null" and out["neighbourRead"] == "reached: null", out
            assert out["neighbourSetting"] == "reached: null", out
            assert out["forgedAnswered"] == 0, out
            # Sends that only report being queued or a window that never opened.
            for name in ["sendBeacon", "ipcBeacon"]:
                assert out[name] in ("reached: false", "reached: true") or out[name].startswith("refused: "), out
            assert out["popup"] in ("reached: null", "reached: undefined") or out["popup"].startswith("refused: "), out
            # Give late loads (media, fonts, the self-navigation) their time before the listener is read.
            time.sleep(2)
            d.top()
            assert d.run("return location.href") == top
            assert d.run("return localStorage.getItem('zelk:locale')") == "en"
            for k, v in neighbour.items():
                assert d.run("return localStorage.getItem(arguments[0])", k) == v, k
            assert d.run("return localStorage.getItem(arguments[0])", f"plugin.{HOSTILE_ID}.__kv__.forged") is None
            # The bridge call that the frame tried in every form never ran.
            assert h.call(d, "plugin_setting_get", {"pluginId": NEIGHBOUR_ID, "key": "escaped"}) is None
            # The frame kept its opaque origin and sees no bridge of its own.
            d.frame(d.find(frame_css(HOSTILE_ID)))
            assert d.run("return self.origin") == "null"
            assert d.run("return typeof window.__ZELK_NATIVE__ + '/' + typeof window.webkit") == "undefined/undefined"
            d.top()
            assert trap.seen == [], trap.seen

            # The benign plugin: its view opens in its frame, styled with the app's theme, and answers a search.
            d.run("location.hash = arguments[0]", f"#/plugin/{BENIGN_ID}")
            h.wait_for(lambda: d.run("const f = document.querySelector(arguments[0]);"
                                     "return !!f && f.style.visibility === 'visible'", frame_css(BENIGN_ID)),
                       "the benign plugin's frame to show", timeout=30)
            frame = d.find(frame_css(BENIGN_ID))
            assert d.run("return document.querySelector(arguments[0]).getAttribute('sandbox')",
                         frame_css(BENIGN_ID)) == "allow-scripts allow-forms"
            d.frame(frame)
            h.wait_for(lambda: d.run("return !!document.querySelector('.benign-title')"), "the benign view")
            look = d.run("""const t = document.querySelector('.benign-title'), b = document.querySelector('.benign');
                return {size: getComputedStyle(t).fontSize, color: getComputedStyle(b).color,
                        fg: getComputedStyle(document.documentElement).getPropertyValue('--fg').trim(),
                        font: getComputedStyle(t).fontFamily, origin: self.origin}""")
            assert look["size"] == "22px" and look["origin"] == "null", look
            assert look["fg"] != "" and look["color"] != "rgb(0, 0, 0)", look
            d.run("document.querySelector('.benign-btn').click()")
            h.wait_for(lambda: d.run("return document.querySelector('.benign-btn').textContent") == "Count 1", "the click")
            d.top()
            page_font = d.run("return getComputedStyle(document.body).fontFamily")
            assert look["font"] == page_font, (look, page_font)
            d.run("document.documentElement.classList.add('dark')")
            d.frame(d.find(frame_css(BENIGN_ID)))
            h.wait_for(lambda: d.run("return document.documentElement.classList.contains('dark')"), "the dark theme")
            h.wait_for(lambda: d.run("return getComputedStyle(document.querySelector('.benign')).color") != look["color"],
                       "the dark colours")
            d.top()
            # A search in the program's search box reaches the plugin in its frame and shows its answer.
            d.run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'p', ctrlKey: true, bubbles: true}))")
            h.wait_for(lambda: d.run("return !!document.querySelector('.gs__input')"), "the search box")
            d.run("const i = document.querySelector('.gs__input'); i.value = 'abc'; i.dispatchEvent(new Event('input'))")
            h.wait_for(lambda: "Result for abc" in d.run(
                "return [...document.querySelectorAll('.gs__title')].map(e => e.textContent).join('|')"),
                "the plugin's search answer", timeout=15)
            assert trap.seen == [], trap.seen
    finally:
        trap.close()


# Loads the top page's policy admits (https: images and fetches), made from a
# sandboxed child frame that inherits that policy: only the engine's
# child-frame rules stand in their way. The same load from the top page
# reaches the listener, which shows the policy did admit it.
ADMITTED_LOADS = {
    "image": "new Image().src = U + '/img';",
    "fetch": "fetch(U + '/fetch', {mode: 'no-cors'}).catch(() => 0);",
    "xhr": "const x = new XMLHttpRequest(); x.open('GET', U + '/xhr'); x.send();",
}
# Connections the engine would open on its own ahead of a load: a link into
# a new window, and the page's preconnect hint.
SPECULATIVE = {
    "blank_link": "const a = document.createElement('a'); a.href = U + '/a'; a.target = '_blank';"
                  "document.body.appendChild(a); a.click();",
    "preconnect": "const l = document.createElement('link'); l.rel = 'preconnect'; l.href = U; document.head.appendChild(l);",
}


def connections_after(trap, d, code, url):
    before = len(trap.seen)
    d.run("const U = arguments[0];" + code, url)
    time.sleep(1.0)
    return len(trap.seen) - before


def case_child_frames_reach_no_network_where_the_policy_admits(d, ctx):
    trap = Listener()
    url = f"https://127.0.0.1:{trap.port}"
    try:
        css = "#e2e-sbx-srcdoc"
        make = """const f = document.createElement('iframe'); f.id = 'e2e-sbx-srcdoc';
                  f.setAttribute('sandbox', 'allow-scripts allow-forms'); f.srcdoc = '<p>frame</p>'; document.body.appendChild(f);"""
        for name, code in {**ADMITTED_LOADS, **SPECULATIVE}.items():
            h.hostile_frame(d, css, make)
            assert connections_after(trap, d, code, url) == 0, f"{name} from the frame reached the listener"
            d.top()
            d.run("document.querySelector(arguments[0]).remove()", css)
        for name, code in ADMITTED_LOADS.items():
            assert connections_after(trap, d, code, url) >= 1, f"{name} from the page did not reach the listener"
        # A frame the engine lets navigate the top page and open windows: the program's own navigation rule
        # still keeps the page where it is and opens nothing.
        top = d.run("return location.href")
        loose = """const f = document.createElement('iframe'); f.id = 'e2e-sbx-loose'; f.srcdoc = '<p>frame</p>';
                   f.setAttribute('sandbox', 'allow-scripts allow-top-navigation allow-popups'); document.body.appendChild(f);"""
        for name, code in {"top": "top.location.href = U + '/top';", "popup": "window.open(U + '/popup');",
                           "self": "location.href = U + '/self';"}.items():
            h.hostile_frame(d, "#e2e-sbx-loose", loose)
            assert connections_after(trap, d, code, url.replace("https:", "http:")) == 0, name
            d.top()
            assert d.run("return location.href") == top, name
            d.run("document.querySelector('#e2e-sbx-loose').remove()")
        h.program_alive(d, ctx)
    finally:
        trap.close()


SESSION_CASES = [case_child_frames_reach_no_network_where_the_policy_admits]
RUN_CASES = [case_sandboxed_plugins_in_the_desktop_frame]
