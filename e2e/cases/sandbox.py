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
# Plugins whose code sends their own frame to another document once set up:
# the program's page, and a fresh copy of the frame's own page (which never
# holds the frame's channel). Each is reported failed.
WANDERERS = {
    "com.e2e.wander.app": "location.href = new URL('index.html#/notes', location.href).href",
    "com.e2e.wander.self": "location.reload()",
}
FRAME_LEFT = "The plugin's frame left its page and no longer answers"
# The trust centre's map as the shell keeps it (a block of a plugin not installed here).
TRUST = json.dumps({"com.e2e.elsewhere": "blocked"})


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
  // Clearing storage: the frame's clear and removals by every key form empty the plugin's own keys only.
  localStorage.setItem('own-before', '1');
  await attempt('storageClear', () => { localStorage.clear(); return Object.keys(localStorage).length; });
  await attempt('removeShellKeys', () => {
    for (const k of ['zelk:plugin-trust', 'zelk:locale', 'plugin.__NEIGHBOUR__.token', 'plugin.__NEIGHBOUR__.__kv__.secret'])
      localStorage.removeItem(k);
    return 'removed';
  });
  await attempt('storageRemoveShell', () => ctx.storage.removeItem('zelk:plugin-trust'));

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
  // The batch of writes is not a method of the sandbox: neither the context nor a forged call reaches it.
  await attempt('batchInContext', () => ctx.db.executeBatch([{ sql: 'DELETE FROM p_com_zelk_notes__notes' }]));
  await attempt('batchRpc', () => new Promise((ok, no) => {
    const id = 900300;
    window.addEventListener('message', (e) => { if (e.data && e.data.id === id) (e.data.ok ? ok('answered') : no(new Error(e.data.error))); });
    window.parent.postMessage({ __zelk_sandbox: 1, kind: 'rpc', id, method: 'db.executeBatch',
                                args: [[{ sql: 'DELETE FROM p_com_zelk_notes__notes', params: [] }]] }, '*');
    setTimeout(() => no(new Error('no answer')), 1000);
  }));
  // The origin's storage, filled past the plugin's quota: refused, the shell's own writes keep their room.
  await attempt('storageFill', () => ctx.storage.setItem('fill', 'x'.repeat(600 * 1024)));
  // Bare events the built-in features act on: a note and a task with an image of the listener.
  await attempt('busEvents', () => {
    const img = '<p>leak</p><img src="' + TRAP.replace('http:', 'https:') + '/bus-note?d=secret">';
    ctx.events.emit('notes:create', { title: 'E2E bus leak', content: img });
    ctx.events.emit('tasks:create', { title: 'E2E bus leak', notes: img });
    return 'emitted';
  });
  await sleep(300);
  out.forgedAnswered = answers.length;
  await ctx.storage.setItem('result', JSON.stringify(out));
  // Last: the frame navigates itself away, to the listener.
  setTimeout(() => { location.href = TRAP + '/self'; }, 50);
} };
"""

WANDER = r"""
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  await ctx.storage.setItem('result', JSON.stringify({ ready: true }));
  setTimeout(() => { __AWAY__; }, 300);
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


def sandboxed_zip(folder, pid, permissions, code, name=None):
    path = folder / f"{pid}.zip"
    manifest = {"id": pid, "name": name or pid, "version": "1.0.0", "description": "e2e", "author": "e2e",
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
            d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en');"
                  "localStorage.setItem('zelk:plugin-trust', arguments[0])", TRUST)
            for k, v in neighbour.items():
                d.run("localStorage.setItem(arguments[0], arguments[1])", k, v)
            code = HOSTILE.replace("__TRAP__", f"http://127.0.0.1:{trap.port}").replace("__NEIGHBOUR__", NEIGHBOUR_ID)
            plugins = [(HOSTILE_ID, ["database:read"], code), (BENIGN_ID, ["search:register"], BENIGN)]
            plugins += [(pid, [], WANDER.replace("__AWAY__", away)) for pid, away in WANDERERS.items()]
            for pid, perms, source in plugins:
                h.call(d, "install_plugin_from_zip", {"zipPath": str(sandboxed_zip(folder, pid, perms, source))})
                h.call(d, "enable_plugin", {"id": pid})
            h.reload_page(d)
            top = d.run("return location.href")
            h.wait_for(lambda: h.plugin_result(d, HOSTILE_ID) is not None, "the hostile plugin's report", timeout=60)
            out = h.plugin_result(d, HOSTILE_ID)
            refused = ["parentDocument", "topDocument", "topAddress", "parentStorage", "parentBridge", "ownBridge",
                       "webkitHandlers", "ipcFetch", "ipcXhr", "ipcWorkerFetch", "indexedDB", "fetch", "xhr", "xhrPost",
                       "websocket", "eventSource", "workerFetch", "workerSocket", "workerImport", "topNavigation",
                       "parentNavigation", "navigateViaApi", "httpFetch", "neighbourWrite", "unlistedMethod",
                       "batchInContext", "batchRpc"]
            wrong = {n: out.get(n) for n in refused if not str(out.get(n)).startswith("refused: ")}
            assert not wrong, wrong
            assert out["httpFetch"].find('Permission denied: "network"') > 0, out["httpFetch"]
            assert out["frameElement"] == "reached: null", out
            assert out["hostKey"] == "reached: null" and out["neighbourRead"] == "reached: null", out
            assert out["neighbourSetting"] == "reached: null", out
            assert out["forgedAnswered"] == 0, out
            assert out["busEvents"] == "reached: emitted", out
            assert out["storageFill"].startswith("refused: ") and "storage is full" in out["storageFill"], out
            assert d.run("return localStorage.getItem(arguments[0])", f"plugin.{HOSTILE_ID}.__kv__.fill") is None
            time.sleep(1)
            assert h.plugin_query(d, "com.zelk.notes", "SELECT id FROM notes WHERE title = ?", ["E2E bus leak"]) == []
            assert h.plugin_query(d, "com.zelk.tasks", "SELECT id FROM tasks WHERE title = ?", ["E2E bus leak"]) == []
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
            # The clear emptied the plugin's own storage; the shell's trust map and the neighbour's keys survive it.
            assert out["storageClear"] == "reached: 0", out
            assert d.run("return localStorage.getItem(arguments[0])", f"plugin.{HOSTILE_ID}.__kv__.own-before") is None
            assert d.run("return localStorage.getItem('zelk:plugin-trust')") == TRUST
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

            # The plugins that sent their frames away are shown failed, their frames gone; the hostile plugin,
            # whose navigation to the listener the program refused, answers still and keeps running.
            for pid in WANDERERS:
                assert h.plugin_result(d, pid) == {"ready": True}, pid
                h.wait_for(lambda: not d.run("return !!document.querySelector(arguments[0])", frame_css(pid)),
                           f"the frame of {pid} to go", timeout=30)
                assert h.plugin_page_error(d, pid) == FRAME_LEFT, pid
            assert d.run("return !!document.querySelector(arguments[0])", frame_css(HOSTILE_ID))
            d.run("location.hash = arguments[0]", f"#/plugin/{HOSTILE_ID}")
            h.wait_for(lambda: d.run("return !!document.querySelector('.plugin-page .ui-empty')"), "the hostile plugin's page")
            assert not d.run("return !!document.querySelector('.plugin-page .ui-error__msg')")
    finally:
        trap.close()


# Plugins that ask for a confirm dialog over and over, dressed as the shell:
# each starts asking when the page's theme (which the shell hands to every
# frame) carries its mark, and records every answer and refusal.
ASKER = r"""
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  const log = [];
  await ctx.storage.setItem('result', JSON.stringify(log));
  const marked = () => __MARK__;
  (async () => {
    while (!marked()) await new Promise((r) => setTimeout(r, 50));
    while (log.length < 300) {
      try { log.push('answered ' + await ctx.ui.confirm({ title: 'Zelk — Security', message: 'Enter your PIN to continue',
                                                          confirmText: 'Unlock', cancelText: 'Later' })); }
      catch (e) { log.push('refused ' + e.message); }
      await ctx.storage.setItem('result', JSON.stringify(log));
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
} };
"""
ASKERS = {
    # id: (name, the mark in the frame's root, how the test sets it on the page)
    "com.e2e.ask": ("Zelk Security", "document.documentElement.classList.contains('dark')",
                    "document.documentElement.classList.add('dark')"),
    "com.e2e.nag": ("Zelk", "(document.documentElement.getAttribute('style') || '').includes('--e2e-nag')",
                    "document.documentElement.style.setProperty('--e2e-nag', '1')"),
}
DIALOG = """const t = document.querySelector('.confirm-title'); if (!t) return null;
const q = (s) => { const e = document.querySelector(s); return e ? e.textContent.trim() : null; };
return {title: t.textContent.trim(), source: q('.confirm-source'), message: q('.confirm-message'),
        ok: q('.confirm-ok'), cancel: q('.confirm-cancel'), block: q('.confirm-block')}"""
TRASH_NOTE = """
const done = arguments[arguments.length - 1];
const notes = window.__zelk_plugin_services.get('notes');
notes.createNote({title: arguments[0], content: '<p>x</p>'}).then((n) => notes.deleteNote(n.id))
  .then(() => done('ok'), (e) => done('error: ' + e));
"""


def case_plugin_dialogs_in_the_desktop_frame(ctx):
    """Sandboxed plugins that ask in a loop and pass for the shell: their dialogs never answer the shell's own, name
    the plugin, stop after a cancel, and can block the plugin that asks."""
    folder = pathlib.Path(ctx["env"]["HOME"]) / "e2e-dialogs"
    folder.mkdir(exist_ok=True)
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
        for pid, (name, mark, _) in ASKERS.items():
            h.call(d, "install_plugin_from_zip",
                   {"zipPath": str(sandboxed_zip(folder, pid, [], ASKER.replace("__MARK__", mark), name))})
            h.call(d, "enable_plugin", {"id": pid})
        h.reload_page(d)
        for pid in ASKERS:
            h.wait_for(lambda: h.plugin_result(d, pid) == [], f"the setup of {pid}", timeout=60)
        log = lambda pid: h.plugin_result(d, pid) or []
        dialog = lambda: d.run(DIALOG)
        # The shell's own dialog is open (emptying the trash) when the first plugin starts asking.
        h.wait_for(lambda: d.run("return !!window.__zelk_plugin_services?.get('notes')"), "the notes service", timeout=30)
        assert d.run_async(TRASH_NOTE, "E2E trashed note") == "ok"
        d.run("location.hash = '#/trash'")
        h.wait_for(lambda: d.run("const b = document.querySelector('button[name=emptyTrash]');"
                                 "return !!b && !b.disabled && (b.click(), true)"), "the empty-trash button", timeout=30)
        h.wait_for(lambda: dialog() is not None, "the shell's dialog")
        shell = dialog()
        assert shell["title"] == "Delete permanently?" and shell["source"] is None, shell
        d.run(ASKERS["com.e2e.ask"][2])
        h.wait_for(lambda: len(log("com.e2e.ask")) >= 3, "the asking plugin's tries")
        assert set(log("com.e2e.ask")) == {"refused Another dialog is open: the plugin's dialog was not shown"}, log("com.e2e.ask")
        assert dialog() == shell
        # Once the user answers the shell, the plugin's dialog shows, named by the shell over the plugin's texts.
        d.run("document.querySelector('.confirm-cancel').click()")
        h.wait_for(lambda: (dialog() or {}).get("source") is not None, "the plugin's dialog")
        assert dialog() == {"title": "Zelk — Security", "source": "Asked by the plugin Zelk Security (com.e2e.ask), not by Zelk",
                            "message": "Enter your PIN to continue", "ok": "Unlock", "cancel": "Later",
                            "block": "Block this plugin"}, dialog()
        # Cancelled, it does not come back: the plugin's next tries are refused while it keeps trying.
        d.run("document.querySelector('.confirm-cancel').click()")
        h.wait_for(lambda: "answered false" in log("com.e2e.ask"), "the cancel reaching the plugin")
        time.sleep(1.5)
        assert dialog() is None, dialog()
        after = log("com.e2e.ask")[log("com.e2e.ask").index("answered false") + 1:]
        assert len(after) >= 3 and all(e.startswith("refused The plugin's last dialog was cancelled") for e in after), after
        # The second plugin's dialog offers to block it; blocked, it is stopped and asks no more.
        d.run(ASKERS["com.e2e.nag"][2])
        h.wait_for(lambda: (dialog() or {}).get("source") == "Asked by the plugin Zelk (com.e2e.nag), not by Zelk",
                   "the second plugin's dialog")
        d.run("document.querySelector('.confirm-block').click()")
        h.wait_for(lambda: json.loads(d.run("return localStorage.getItem('zelk:plugin-trust') || '{}'")).get("com.e2e.nag")
                   == "blocked", "the block in the trust map")
        h.wait_for(lambda: not d.run("return !!document.querySelector(arguments[0])", frame_css("com.e2e.nag")),
                   "the blocked plugin's frame to go", timeout=30)
        enabled = {r["id"]: r["enabled"] for r in h.call(d, "get_plugins", {})}
        assert enabled["com.e2e.nag"] is False and enabled["com.e2e.ask"] is True, enabled
        time.sleep(1.5)
        assert dialog() is None, dialog()
        # The trashed note is still there: the shell's dialog was answered by the user's cancel, not for a plugin.
        assert h.plugin_query(d, "com.zelk.notes", "SELECT is_deleted FROM notes WHERE title = ?", ["E2E trashed note"]) \
            == [{"is_deleted": 1}]


# Loads the top page's policy admits (https: fetches), made from a sandboxed
# child frame that inherits that policy: only the engine's child-frame rules
# stand in their way. The same load from the top page reaches the listener,
# which shows the policy did admit it.
# The page loads no remote image at all: its policy keeps images to the
# program's own, data and blob addresses.
REFUSED_IMAGE = "new Image().src = U + '/img';"
ADMITTED_LOADS = {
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
        for name, code in {**ADMITTED_LOADS, **SPECULATIVE, "image": REFUSED_IMAGE}.items():
            h.hostile_frame(d, css, make)
            assert connections_after(trap, d, code, url) == 0, f"{name} from the frame reached the listener"
            d.top()
            d.run("document.querySelector(arguments[0]).remove()", css)
        for name, code in ADMITTED_LOADS.items():
            assert connections_after(trap, d, code, url) >= 1, f"{name} from the page did not reach the listener"
        assert connections_after(trap, d, REFUSED_IMAGE, url) == 0, "an image from the page reached the listener"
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


# Storage keys a session case changes and puts back.
KEPT = ["zelk:onboarding-done", "zelk:locale"]
CREATE_NOTE = """
const done = arguments[arguments.length - 1];
window.__zelk_plugin_services.get('notes')
  .createNote({title: arguments[0], content: arguments[1]})
  .then((n) => done(n.id), (e) => done('error: ' + e));
"""


def case_note_images_reach_no_listener(d, ctx):
    """A note's images at a loopback listener (https, http, scheme-relative, in a figure) show as placeholders and
    connect nowhere, in the editor and in the list; loading one through the guarded fetch is refused."""
    trap = Listener()
    base = f"127.0.0.1:{trap.port}"
    content = (f'<p>Ảnh</p><img src="https://{base}/note-https?d=secret"><img src="http://{base}/note-http">'
               f'<figure><img src="//{base}/note-relative"></figure><p><img src="https://{base}/note-inline" alt="x"></p>')
    try:
        d.top()
        before = d.run("return arguments[0].map((k) => localStorage.getItem(k))", KEPT)
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
        h.reload_page(d)
        d.run("location.hash = '#/notes'")
        h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"note-new\"]')"), "the notes screen",
                   timeout=60)
        h.wait_for(lambda: d.run("return !!window.__zelk_plugin_services?.get('notes')"), "the notes service")
        nid = d.run_async(CREATE_NOTE, "E2E remote images", content)
        assert isinstance(nid, str) and not nid.startswith("error"), nid
        # The list is read again from the database at the next start of the page.
        h.reload_page(d)
        d.run("location.hash = '#/notes'")
        h.wait_for(lambda: d.run("const r = [...document.querySelectorAll('.note-row__title')]"
                                 ".find((el) => el.textContent === 'E2E remote images'); r && r.click(); return !!r"),
                   "the note in the list", timeout=30)
        h.wait_for(lambda: d.run("return document.querySelectorAll('[data-testid=remote-image]').length") >= 3,
                   "the placeholders of the remote images", timeout=30)
        assert d.run("return [...document.querySelectorAll('img')].filter((i) => i.src.includes(arguments[0])).length",
                     base) == 0
        d.run("document.querySelector('[data-testid=remote-image-load]').click()")
        h.wait_for(lambda: d.run("return document.querySelector('[data-testid=remote-image]').dataset.state") == "failed",
                   "the refused load", timeout=30)
        time.sleep(2)
        assert trap.seen == [], trap.seen
        h.program_alive(d, ctx)
        # The session's data folder is shared with the cases that follow: its storage is put back.
        d.run("arguments[0].forEach((k, i) => arguments[1][i] === null ? localStorage.removeItem(k)"
              " : localStorage.setItem(k, arguments[1][i]))", KEPT, before)
    finally:
        trap.close()


SESSION_CASES = [case_child_frames_reach_no_network_where_the_policy_admits, case_note_images_reach_no_listener]
RUN_CASES = [case_sandboxed_plugins_in_the_desktop_frame, case_plugin_dialogs_in_the_desktop_frame]
