"""The journal in the real program: today's page typed, the program closed
once the page says it is saved, and the text is there after the restart."""
import shell_e2e as h

TEXT = "Hôm nay trời đẹp — viết nhật ký"


def open_journal(d):
    d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
    h.reload_page(d)
    d.run("location.hash = '#/journal'")
    h.wait_for(lambda: d.run("const t = document.querySelector('textarea[name=\"journalText\"]');"
                             " return !!t && !t.readOnly"), "today's journal page", timeout=60)


def case_journal_page_survives_restart(ctx):
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_journal(d)
        d.run("""
          const t = document.querySelector('textarea[name="journalText"]');
          t.focus();
          t.value = arguments[0];
          t.dispatchEvent(new Event('input', { bubbles: true }));
        """, TEXT)
        # "Saved" shows only once the page has been written (it has an id) and no save runs.
        try:
            h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"journal-saved\"]')"), "the saved state", timeout=40)
        except AssertionError as e:
            foot = d.run("const f = document.querySelector('.jv-foot'); const t = document.querySelector('textarea[name=\"journalText\"]');"
                         " return [f ? f.textContent : null, t ? t.value : null]")
            raise AssertionError(f"{e}; the footer says {foot[0]!r}, the editor holds {foot[1]!r}") from None
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_journal(d)
        h.wait_for(lambda: d.run("return document.querySelector('textarea[name=\"journalText\"]').value") == TEXT,
                   "today's text after the restart", timeout=30)


RUN_CASES = [case_journal_page_survives_restart]
