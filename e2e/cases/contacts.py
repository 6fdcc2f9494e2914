"""Contacts in the real program (WebKitGTK), in English.

A contact added by its full name gets the last word as its first name; its
detail shows no empty date field for the birthday or the last contact (the
desktop web view draws an empty one with today's date) but buttons that ask
for them, and "Just contacted" reads "Contacted today". The address book
(a named contact, one with only an e-mail and one with only a phone) is
exported as vCards to the path the test answers the save dialog with, and
that file imported again adds and changes nothing: every card is a
duplicate of the contact it was written from, the name-less ones included."""
import shell_e2e as h

CARD_EXPORT = 'section[data-export="contacts"]'
CARD_IMPORT = 'section[data-import="contacts"]'

CREATE = """
const [done] = arguments;
const svc = window.__zelk_plugin_services.get('contacts');
Promise.all([
  svc.createContact({ lastName: 'Lê', firstName: 'Hoa', phone: '0912 345 678', birthday: '--03-15' }),
  svc.createContact({ email: 'chi@example.vn' }),
  svc.createContact({ phone: '0987 654 321' }),
]).then(() => done('ok'), (e) => done(String(e)));
"""


def text_of(d, css):
    return d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : ''", css)


def rows(d):
    return h.plugin_query(d, "com.zelk.contacts",
                          "SELECT first_name, last_name, email, phone, updated_at FROM contacts WHERE deleted_at IS NULL ORDER BY email, phone")


def case_contacts_names_dates_and_own_export_read_back(ctx):
    # A book of its own: the case counts every contact, and other cases add theirs to the shared home.
    ctx = h.own_home(ctx, "contacts-export")
    dialogs = h.FileDialogQueue(ctx["env"])
    target = h.home_file(ctx, "e2e-contacts", "book.vcf")
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        h.prepare_page(d)
        d.run("location.hash = '#/contacts'")
        h.wait_for(lambda: d.run("return !!(window.__zelk_plugin_services && window.__zelk_plugin_services.get('contacts'))"),
                   "the contacts service", timeout=60)
        assert d.run_async(CREATE) == "ok"

        h.wait_for(lambda: d.run("return !!document.querySelector('button[name=\"addContact\"]')"), "the contacts view", timeout=60)
        h.click(d, 'button[name="addContact"]')
        d.run("const i = document.querySelector('input[name=\"quickName\"]'); i.value = arguments[0];"
              "i.dispatchEvent(new Event('input', {bubbles: true})); i.form.requestSubmit()", "Nguyễn Văn An")
        h.wait_for(lambda: text_of(d, ".ctd-name") == "Nguyễn Văn An", "the new contact's pane")
        names = d.run("return [document.querySelector('input[name=\"lastName\"]').value, document.querySelector('input[name=\"firstName\"]').value]")
        assert names == ["Nguyễn Văn", "An"], names
        assert d.run("return document.querySelectorAll('input[name=\"birthday\"], input[name=\"lastContactedDate\"]').length") == 0
        assert d.run("return !!document.querySelector('button[name=\"addBirthday\"]') && !!document.querySelector('button[name=\"pickContactDate\"]')")
        h.click(d, 'button[name="markContacted"]')
        h.wait_for(lambda: text_of(d, '[data-testid="last-contacted"]') == "Contacted today", "the time since the last contact")
        before = rows(d)
        assert len(before) == 4, before

        d.run("location.hash = '#/settings?tab=export'")
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'{CARD_EXPORT} button[name="export"]'),
                   "the contacts export card", timeout=60)
        dialogs.answer(target)
        h.click(d, f'{CARD_EXPORT} button[name="export"]')
        h.wait_for(lambda: text_of(d, f'{CARD_EXPORT} [data-testid="export-status"]') == "Saved: book.vcf", "the export's saved status")
        text = target.read_text(encoding="utf-8")
        assert text.count("BEGIN:VCARD") == 4 and text.count("@zelk.app") == 4, text

        dialogs.answer(target)
        h.click(d, f'{CARD_IMPORT} button[name="chooseFiles"]')
        h.wait_for(lambda: text_of(d, f'{CARD_IMPORT} [data-testid="import-status"]'), "the import's outcome", timeout=60)
        status = text_of(d, f'{CARD_IMPORT} [data-testid="import-status"]')
        assert status == "Imported 0 contacts, skipped 4 duplicates.", status
        after = rows(d)
        assert after == before, (before, after)


RUN_CASES = [case_contacts_names_dates_and_own_export_read_back]
