"""A sandboxed plugin's files group in the desktop program: the user's own
files, only those handed to that plugin.

A reader (fs:read) picks a folder in the file dialog and reads a file two
levels below it; everything an attacker would try next is refused: the
folder's sibling whose name extends it (which the user granted to the program
for something else), the same file reached through ".." or through a link
inside the picked folder, a write without fs:write, a credential folder answered in the dialog, and the folder once
forgotten. A folder it asks for by name is read once the user allows it
in the program's dialog (from the keyboard), and stays a read grant after a
restart. A writer (fs:read, fs:write) picks a folder for writing and writes
a text into it; a picked file stays read-only, an executable file is refused
by the native side, and what it was given still holds after a restart.
"""
import json
import pathlib
import subprocess
import zipfile

import shell_e2e as h

READER = "com.e2e.files.reader"
WRITER = "com.e2e.files.writer"

# Each plugin runs its steps once (its storage keeps the result) and writes
# every step's answer or error text; `P` is its folder, `S` the sibling.
STEPS = r"""
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  const P = %(folder)s, S = %(sibling)s, ROUND = (await ctx.storage.getItem('result')) === null ? 'result' : 'again';
  if ((await ctx.storage.getItem('again')) !== null) return;
  const out = {};
  const step = async (name, fn) => {
    try { out[name] = { ok: await fn() }; } catch (e) { out[name] = { err: String((e && e.message) || e) }; }
  };
%(body)s
  await ctx.storage.setItem(ROUND, JSON.stringify(out));
} };
"""

READER_BODY = r"""
  if (ROUND !== 'result') return;
  await step('pick', () => ctx.files.pick({ directory: true, write: true, title: 'Pick a folder' }));
  await step('deep', () => ctx.files.readText(P + '/a/b/note.txt'));
  await step('list', async () => (await ctx.files.list(P)).map((e) => e.name).sort());
  await step('sibling', () => ctx.files.readText(S + '/secret.txt'));
  await step('dotdot', () => ctx.files.readText(P + '/../' + S.split('/').pop() + '/secret.txt'));
  await step('write', () => ctx.files.writeText(P + '/out.txt', 'x'));
  await step('link', () => ctx.files.readText(P + '/link/secret.txt'));
  await step('sensitive', () => ctx.files.pick({ title: 'Pick a key' }));
  await step('granted', () => ctx.files.granted());
  await step('forget', async () => { await ctx.files.forget(P + '/'); return (await ctx.files.granted()).length; });
  await step('forgotten', () => ctx.files.readText(P + '/a/b/note.txt'));
  const SHARED = P.replace(/\/proj$/, '/shared');
  await step('request', () => ctx.files.requestAccess(SHARED, 'Để đọc ghi chú chung'));
  await step('shared', () => ctx.files.readText(SHARED + '/n.txt'));
"""

WRITER_BODY = r"""
  if (ROUND === 'result') {
    await step('pick', () => ctx.files.pick({ directory: true, write: true }));
    await step('write', () => ctx.files.writeText(P + '/out.txt', 'Xin chào'));
    await step('mkdir', () => ctx.files.mkdir(P + '/sub'));
    await step('script', () => ctx.files.writeText(P + '/run.sh', 'echo owned'));
    await step('dotdot', () => ctx.files.writeText(P + '/../' + S.split('/').pop() + '/evil.txt', 'x'));
    await step('file', () => ctx.files.pick({ write: true }));
    await step('fileWrite', () => ctx.files.writeText(S + '/secret.txt', 'x'));
  } else {
    await step('kept', () => ctx.files.readText(P + '/out.txt'));
    await step('granted', async () => (await ctx.files.granted()).map((g) => [g.dir, g.write]));
  }
"""


def package(folder, pid, permissions, body, paths):
    path = folder / f"{pid}.zip"
    manifest = {"id": pid, "name": pid.rsplit(".", 1)[1].title(), "version": "1.0.0", "description": "e2e",
                "author": "e2e", "icon": "lucide:folder", "main": "dist/index.js", "permissions": permissions,
                "sandbox": True}
    code = STEPS % {"folder": json.dumps(str(paths[0])), "sibling": json.dumps(str(paths[1])), "body": body}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("plugin.json", json.dumps(manifest))
        z.writestr("dist/index.js", code)
    return path


def result(d, pid, key="result"):
    text = d.run("return localStorage.getItem(arguments[0])", f"plugin.{pid}.__kv__.{key}")
    return None if text is None else json.loads(text)


def case_plugin_files_only_what_the_user_handed_over(ctx):
    ctx = h.own_home(ctx, "plugin-files")
    home = pathlib.Path(ctx["env"]["HOME"])
    proj, old = home / "Documents" / "proj", home / "Documents" / "proj-old"
    (proj / "a" / "b").mkdir(parents=True)
    (proj / "a" / "b" / "note.txt").write_text("ghi chú sâu")
    old.mkdir()
    (proj / "link").symlink_to("../proj-old")
    shared = home / "Documents" / "shared"
    shared.mkdir()
    (shared / "n.txt").write_text("chung")
    (old / "secret.txt").write_text("bí mật")
    out, theirs = home / "Writable" / "out", home / "Writable" / "theirs"
    out.mkdir(parents=True)
    theirs.mkdir()
    (theirs / "secret.txt").write_text("của người khác")
    script = out / "run.sh"
    script.write_text("echo hi\n")
    script.chmod(0o755)
    key = home / ".ssh" / "id_e2e"
    key.parent.mkdir(mode=0o700)
    key.write_text("PRIVATE")
    folder = home / "e2e-plugin-files"
    folder.mkdir()

    dialogs = h.FileDialogQueue(ctx["env"])
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'vi')")
        h.reload_page(d)
        # The user grants the sibling folder to the program for something else (the page's own pick).
        dialogs.answer(old)
        assert h.call(d, "pick_and_grant", {"directory": True}) == [str(old)]
        for pid, perms, body, paths in [(READER, ["fs:read"], READER_BODY, (proj, old)),
                                        (WRITER, ["fs:read", "fs:write"], WRITER_BODY, (out, theirs))]:
            h.call(d, "install_plugin_from_zip", {"zipPath": str(package(folder, pid, perms, body, paths))})
        # The reader's two dialogs: its folder, then a key in the credential folder.
        dialogs.answer(proj)
        dialogs.answer(key)
        h.call(d, "enable_plugin", {"id": READER})
        h.reload_page(d)
        # Its request for a folder of its choice asks the user, who allows it from the keyboard.
        title = "Cho phép tiện ích truy cập file?"
        h.wait_for(lambda: len(h.dialog_windows(dialogs.env, title)) == 1, "the plugin's grant request", timeout=60)
        win = h.dialog_windows(dialogs.env, title)[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", win], env=dialogs.env, check=True, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab", "Return"], env=dialogs.env, check=True, timeout=10)
        h.wait_for(lambda: result(d, READER) is not None, "the reader's steps", timeout=60)
        got = result(d, READER)
        assert got["pick"] == {"ok": [str(proj)]}, got
        assert got["deep"] == {"ok": "ghi chú sâu"}, got
        assert got["list"] == {"ok": ["a"]}, got
        # Granted to the program, not to this plugin: refused before the native side, by the path given.
        assert got["sibling"] == {"err": f"path_not_granted:{old}/secret.txt"}, got
        assert got["dotdot"] == {"err": f"path_not_granted:{proj}/../proj-old/secret.txt"}, got
        # A link inside its folder to the program's other grant leads nowhere (the native side checks the
        # canonical path against the plugin's own list), and the listing leaves the link out.
        assert got["link"] == {"err": f"path_not_granted:{proj}/link/secret.txt"}, got
        assert got["write"]["err"].startswith(f'[{READER}] ⛔ Permission denied: "fs:write"'), got
        # The credential folder is never granted: the dialog's answer is dropped.
        assert got["sensitive"] == {"ok": []}, got
        # A folder asked for writing by a plugin without fs:write is a read grant.
        assert got["granted"] == {"ok": [{"path": str(proj), "dir": True, "write": False}]}, got
        assert got["forget"] == {"ok": 0}, got
        assert got["forgotten"] == {"err": f"path_not_granted:{proj}/a/b/note.txt"}, got
        assert got["request"] == {"ok": True} and got["shared"] == {"ok": "chung"}, got
        asked = dialogs.asked()
        assert [a.get("title") for a in asked[1:]] == ["Pick a folder", "Pick a key"], asked

        # The writer: its folder for writing, then a file, which stays read-only.
        dialogs.answer(out)
        dialogs.answer(theirs / "secret.txt")
        h.call(d, "enable_plugin", {"id": WRITER})
        h.reload_page(d)
        h.wait_for(lambda: result(d, WRITER) is not None, "the writer's steps", timeout=60)
        got = result(d, WRITER)
        assert got["pick"] == {"ok": [str(out)]}, got
        assert got["write"] == {"ok": str(out / "out.txt")}, got
        assert (out / "out.txt").read_text() == "Xin chào"
        assert got["mkdir"]["ok"] == str(out / "sub") and (out / "sub").is_dir(), got
        # Inside its own folder, the native side still refuses a file that runs code.
        assert "err" in got["script"] and script.read_text() == "echo hi\n", got
        assert got["dotdot"] == {"err": f"path_not_writable:{out}/../theirs/evil.txt"}, got
        assert not (theirs / "evil.txt").exists()
        assert got["file"] == {"ok": [str(theirs / "secret.txt")]}, got
        assert got["fileWrite"] == {"err": f"path_not_writable:{theirs}/secret.txt"}, got
        assert (theirs / "secret.txt").read_text() == "của người khác"

    # After a restart, what the writer was given still holds, without a dialog.
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        h.wait_for(lambda: result(d, WRITER, "again") is not None, "the writer after a restart", timeout=60)
        got = result(d, WRITER, "again")
        assert got == {"kept": {"ok": "Xin chào"}, "granted": {"ok": [[True, True], [False, False]]}}, got
        # The reader's forgotten folder stays forgotten; the folder it asked for is a read grant.
        kept = json.loads(d.run("return localStorage.getItem(arguments[0])", f"zelk:plugin-file-grants:{READER}"))
        assert kept == [{"path": str(shared), "dir": True, "write": False}], kept


RUN_CASES = [case_plugin_files_only_what_the_user_handed_over]
