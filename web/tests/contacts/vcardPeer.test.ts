// A second vCard implementation (Debian's python3-vobject, run by Debian's
// own interpreter) reads what
// toVcards writes, and a card it writes reads back here.
import { describe, it, expect } from 'vitest'
import { execFileSync } from 'node:child_process'
import { parseVcards, toVcards } from '@/plugins-builtin/contacts/vcard'

const python = (script: string, input: string) => execFileSync('/usr/bin/python3', ['-c', script], { input, encoding: 'utf8' })

describe('vCards with a peer implementation', () => {
  it('the peer reads our cards field by field', () => {
    const text = toVcards([
      {
        id: 'p1', last_name: 'Nguyễn Văn', first_name: 'An', email: 'an@x.vn', phone: '+84 912 345 678', company: 'Công ty; A', birthday: '1990-03-15',
        notes: 'Ghi chú, dài '.repeat(12), group_names: ['Bạn bè'],
        extra_fields: JSON.stringify([{ kind: 'phone', label: 'Nhà bà', value: '028 1' }]),
      },
    ])
    const out = python(
      `import sys, json, vobject
c = vobject.readOne(sys.stdin.read())
print(json.dumps({"n": [c.n.value.family, c.n.value.given], "fn": c.fn.value, "org": c.org.value, "bday": c.bday.value,
  "tels": [t.value for t in c.contents["tel"]], "email": c.email.value, "note": c.note.value, "cats": c.categories.value,
  "label": c.contents["x-ablabel"][0].value if "x-ablabel" in c.contents else None}))`,
      text,
    )
    expect(JSON.parse(out)).toEqual({
      n: ['Nguyễn Văn', 'An'], fn: 'Nguyễn Văn An', org: ['Công ty; A'], bday: '1990-03-15', tels: ['+84 912 345 678', '028 1'], email: 'an@x.vn',
      note: 'Ghi chú, dài '.repeat(12).trim(), cats: ['Bạn bè'], label: 'Nhà bà',
    })
  })

  it('a card the peer writes reads back here', () => {
    const card = python(
      `import vobject
c = vobject.vCard()
c.add("n").value = vobject.vcard.Name(family="Trần Thị", given="Bích")
c.add("fn").value = "Trần Thị Bích"
t = c.add("tel"); t.value = "0912 345 678"; t.type_param = "CELL"
e = c.add("email"); e.value = "bich@x.vn"; e.type_param = "WORK"
c.add("bday").value = "--0315"
c.add("note").value = "Một, hai; ba\\nbốn " + "dài " * 20
print(c.serialize(), end="")`,
      '',
    )
    expect(parseVcards(card)).toEqual([
      expect.objectContaining({
        lastName: 'Trần Thị', firstName: 'Bích', phone: '0912 345 678', email: 'bich@x.vn', birthday: '--03-15', notes: `Một, hai; ba\nbốn ${'dài '.repeat(20).trim()}`,
        extraFields: [{ kind: 'email', label: 'work', value: '', primary: true }],
      }),
    ])
  })
})
