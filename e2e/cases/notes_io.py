"""Web clips in the real program.

A clip link given to a second start of the program reaches the running one:
its notes screen opens the clip dialog filled from the link, and Save files
the note in "Web Clipper"."""
import base64
import json
import subprocess

import shell_e2e as h


def clip_link(clip):
    data = base64.urlsafe_b64encode(json.dumps({"v": 1, **clip}).encode()).decode().rstrip("=")
    return "zelk://clip?d=" + data


def value_of(d, css):
    return d.run("const e = document.querySelector(arguments[0]); return e ? e.value : null", css)


KEPT = ["zelk:onboarding-done", "zelk:locale"]


def case_clip_link_handed_to_the_running_program(d, ctx):
    # The session's data folder is shared with the cases that follow (one of them
    # expects a first start with onboarding): its storage is put back afterwards.
    before = d.run("return arguments[0].map((k) => localStorage.getItem(k))", KEPT)
    try:
        run_clip_case(d, ctx)
    finally:
        d.run("arguments[0].forEach((k, i) => arguments[1][i] === null ? localStorage.removeItem(k)"
              " : localStorage.setItem(k, arguments[1][i]))", KEPT, before)


def run_clip_case(d, ctx):
    d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
    h.reload_page(d)
    d.run("location.hash = '#/notes'")
    h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"note-new\"]')"), "the notes screen", timeout=60)
    link = clip_link({"url": "https://news.example.org/a", "title": "Clipped in the desktop", "md": "Body *of* the page",
                      "tags": ["web"]})
    second = subprocess.run([str(ctx["binary"]), link], env=ctx["env"], timeout=30, capture_output=True)
    assert second.returncode == 0, second
    h.wait_for(lambda: value_of(d, 'input[name="clipTitle"]') == "Clipped in the desktop", "the clip dialog", timeout=30)
    assert value_of(d, 'input[name="clipTags"]') == "web"
    d.run("document.querySelector('button[name=\"clipSave\"]').click()")
    h.wait_for(lambda: d.run("return !document.querySelector('[data-testid=\"clip-dialog\"]')"), "the dialog to close")
    h.wait_for(lambda: d.run("return [...document.querySelectorAll('.note-row__title')]"
                             ".some((el) => el.textContent === 'Clipped in the desktop')"), "the clipped note", timeout=30)
    h.wait_for(lambda: d.run("return [...document.querySelectorAll('*')].some((el) => el.children.length === 0"
                             " && el.textContent.trim() === 'Web Clipper')"), "the Web Clipper notebook")


SESSION_CASES = [case_clip_link_handed_to_the_running_program]
