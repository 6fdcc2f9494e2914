"""A note's share link in the real program, against the fake cloud over TLS on loopback.

The link is made from the note's share dialog: the page encrypts the note and
the program's cloud proxy uploads it, so the server holds the ciphertext only
and never the key of the link's fragment; the link shows in the dialog, and
revoking it there revokes it at the server."""
import sys

import shell_e2e as h

sys.path.insert(0, str(h.ROOT / "e2e" / "cloud"))
import fake_cloud as fc  # noqa: E402

EMAIL = "chia.e2e@example.com"
PASSWORD = "Mat-khau-9x"
TITLE = "Bí mật chia sẻ"
SECRET = "Nội dung riêng tư của ghi chú"

CREATE_NOTE = """
const done = arguments[arguments.length - 1];
(async () => {
  const svc = window.__zelk_plugin_services?.get('notes');
  if (!svc) return done(null);
  const n = await svc.createNote({ title: arguments[0], content: '<p>' + arguments[1] + '</p>' });
  done(n.id);
})().catch((e) => done('error: ' + e));
"""


def dialog_text(d, css):
    return d.run("const e = document.querySelector('.ui-dialog ' + arguments[0]); return e ? (e.value ?? e.textContent) : ''", css)


def case_note_share_link_made_and_revoked_through_the_program(ctx):
    fc.with_cloud(ctx, run_case)


def run_case(ctx, env, cloud):
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        fc.register(h, d, "Chia", EMAIL, PASSWORD)
        d.run("location.hash = '#/notes'")
        h.wait_for(lambda: d.run("return !!window.__zelk_plugin_services?.get('notes')"), "the notes service", 60)
        note_id = d.run_async(CREATE_NOTE, TITLE, SECRET)
        assert note_id and not str(note_id).startswith("error"), note_id
        h.reload_page(d)
        h.click(d, f'[data-note-id="{note_id}"]')
        h.wait_for(lambda: SECRET in d.run("return document.querySelector('.tiptap-editor-body')?.textContent ?? ''"),
                   "the note open in the editor", 30)
        h.click(d, '[data-testid="note-share"]')
        h.click(d, '.ui-dialog button[name="createShare"]')
        h.wait_for(lambda: "#k=" in dialog_text(d, "input.slr__url"), "the new link in the dialog", 30)
        url = dialog_text(d, "input.slr__url")
        key = url.split("#k=")[1]
        st = cloud.state()
        assert len(st["shares"]) == 1, st["shares"]
        stored = st["shares"][0]
        assert url == f"https://{fc.CLOUD_NAME}/s/{stored['id']}#k={key}", url
        assert len(key) == 43, key
        # Only ciphertext reached the server, and the key never did, in any request.
        assert SECRET not in str(stored) and TITLE not in str(stored), stored
        assert key not in str(st["log"]), "the link's key reached the server"

        h.click(d, '.ui-dialog button[name="revokeShare"]')
        h.click(d, 'button[name="confirmRevoke"]')
        h.wait_for(lambda: cloud.state()["shares"][0].get("revoked_at"), "the share revoked at the server", 30)
        h.wait_for(lambda: d.run("return document.querySelectorAll('.ui-dialog input.slr__url').length") == 0,
                   "the revoked link no longer offered", 30)


RUN_CASES = [case_note_share_link_made_and_revoked_through_the_program]
