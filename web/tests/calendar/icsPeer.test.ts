// A second iCalendar implementation (Debian's python3-icalendar, with
// python3-dateutil expanding rules) reads what toIcs writes, and a file it
// writes, with a VTIMEZONE block and a Windows zone name, reads back here.
import { describe, it, expect, beforeAll } from 'vitest'
import { execFileSync } from 'node:child_process'
import { freshBackend } from '../plugins/support'
import { parseIcs, toIcs, ZELK_UID_SUFFIX } from '@/plugins-builtin/calendar/engine/ics'
import { occurrenceStarts } from '@/plugins-builtin/calendar/engine/expand'
import { ev } from './fixtures/events'

const python = (script: string, input: string) => execFileSync('/usr/bin/python3', ['-c', script], { input, encoding: 'utf8' })

beforeAll(async () => {
  await freshBackend()
})

const READER = `import sys, json
from datetime import datetime, date, timezone
from dateutil import tz
from dateutil.rrule import rrulestr
from icalendar import Calendar
cal = Calendar.from_ical(sys.stdin.read())
def zoned(prop):
    d = prop.dt
    if isinstance(d, datetime) and 'TZID' in prop.params:
        d = d.replace(tzinfo=tz.gettz(str(prop.params['TZID'])))
    return d
def iso(d):
    if isinstance(d, datetime):
        return d.astimezone(timezone.utc).strftime('%Y-%m-%dT%H:%M:%S.000Z')
    return d.isoformat()
out = []
for e in cal.walk('VEVENT'):
    s = zoned(e['DTSTART'])
    item = {'uid': str(e['UID']), 'summary': str(e['SUMMARY']), 'description': str(e.get('DESCRIPTION', '')),
            'start': iso(s), 'end': iso(zoned(e['DTEND'])), 'exdates': []}
    if 'RRULE' in e:
        item['starts'] = [iso(x) for x in rrulestr(e['RRULE'].to_ical().decode(), dtstart=s)][:60]
    ex = e.get('EXDATE')
    for line in (ex if isinstance(ex, list) else [ex] if ex is not None else []):
        for d in line.dts:
            item['exdates'].append(iso(zoned(d) if 'TZID' in line.params and isinstance(d.dt, datetime) else d.dt))
    out.append(item)
print(json.dumps(out))`

describe('iCalendar files with a peer implementation', () => {
  it('the peer reads our events with their zones, dates, rules and text', () => {
    const rows = [
      ev({ id: 'zoned', title: 'Họp, quý; 1', description: 'dòng một\ndòng hai, ' + 'dài '.repeat(30), startAt: '2024-03-04T22:00:00.000Z', endAt: '2024-03-04T23:30:00.000Z', tz: 'Asia/Ho_Chi_Minh', rrule: 'FREQ=DAILY;UNTIL=20240310', exdates: '["2024-03-06T22:00:00.000Z"]' }),
      ev({ id: 'berlin', title: 'Weekly', startAt: '2024-03-04T08:00:00.000Z', endAt: '2024-03-04T09:00:00.000Z', tz: 'Europe/Berlin', rrule: 'FREQ=WEEKLY;BYDAY=MO,TH;COUNT=8' }),
      ev({ id: 'allday', title: 'Tết', startAt: '2024-02-10T00:00:00.000Z', endAt: '2024-02-12T23:59:00.000Z', allDay: 1 }),
      ev({ id: 'utc', title: 'UTC', startAt: '2024-06-01T12:00:00.000Z', endAt: '2024-06-01T13:00:00.000Z', tz: null }),
    ]
    const peer = JSON.parse(python(READER, toIcs(rows, new Date('2024-01-01T00:00:00.000Z')))) as Record<string, unknown>[]
    const window = [Date.parse('2024-01-01'), Date.parse('2025-01-01')] as const
    expect(peer).toEqual([
      {
        uid: `zoned${ZELK_UID_SUFFIX}`, summary: 'Họp, quý; 1', description: rows[0]!.description, start: '2024-03-04T22:00:00.000Z', end: '2024-03-04T23:30:00.000Z',
        starts: occurrenceStarts(rows[0]!, ...window), exdates: ['2024-03-06T22:00:00.000Z'],
      },
      { uid: `berlin${ZELK_UID_SUFFIX}`, summary: 'Weekly', description: '', start: '2024-03-04T08:00:00.000Z', end: '2024-03-04T09:00:00.000Z', starts: occurrenceStarts(rows[1]!, ...window), exdates: [] },
      { uid: `allday${ZELK_UID_SUFFIX}`, summary: 'Tết', description: '', start: '2024-02-10', end: '2024-02-13', exdates: [] },
      { uid: `utc${ZELK_UID_SUFFIX}`, summary: 'UTC', description: '', start: '2024-06-01T12:00:00.000Z', end: '2024-06-01T13:00:00.000Z', exdates: [] },
    ])
    // The last start of the Hanoi series is 05:00 local on its UNTIL date, for the peer as for us.
    expect((peer[0]!.starts as string[]).at(-1)).toBe('2024-03-09T22:00:00.000Z')
  })

  it('a file the peer writes, with a VTIMEZONE and a Windows zone name, reads back at the right times', () => {
    const text = python(
      `from datetime import datetime, date, timedelta
from icalendar import Calendar, Event, Alarm, Timezone, TimezoneStandard, TimezoneDaylight
cal = Calendar(); cal.add('prodid', '-//Peer//EN'); cal.add('version', '2.0')
zone = Timezone(); zone.add('tzid', 'W. Europe Standard Time')
std = TimezoneStandard(); std.add('dtstart', datetime(1601, 10, 28, 3, 0)); std.add('rrule', {'freq': 'yearly', 'bymonth': 10, 'byday': '-1su'})
std.add('tzoffsetfrom', timedelta(hours=2)); std.add('tzoffsetto', timedelta(hours=1)); zone.add_component(std)
dst = TimezoneDaylight(); dst.add('dtstart', datetime(1601, 3, 25, 2, 0)); dst.add('rrule', {'freq': 'yearly', 'bymonth': 3, 'byday': '-1su'})
dst.add('tzoffsetfrom', timedelta(hours=1)); dst.add('tzoffsetto', timedelta(hours=2)); zone.add_component(dst)
cal.add_component(zone)
e = Event(); e.add('uid', 'peer-1'); e.add('summary', 'Họp, quý; 1'); e.add('description', 'dòng một\\n' + 'dài ' * 40)
e.add('dtstart', datetime(2024, 3, 5, 9, 0), parameters={'TZID': 'W. Europe Standard Time'})
e.add('dtend', datetime(2024, 3, 5, 10, 30), parameters={'TZID': 'W. Europe Standard Time'})
e.add('rrule', {'freq': 'weekly', 'count': 6})
e.add('exdate', datetime(2024, 3, 19, 9, 0), parameters={'TZID': 'W. Europe Standard Time'})
a = Alarm(); a.add('action', 'DISPLAY'); a.add('description', 'alarm'); a.add('trigger', timedelta(minutes=-15)); e.add_component(a)
cal.add_component(e)
d = Event(); d.add('uid', 'peer-2'); d.add('summary', 'Nghỉ lễ'); d.add('dtstart', date(2024, 4, 30)); d.add('dtend', date(2024, 5, 2)); cal.add_component(d)
print(cal.to_ical().decode(), end='')`,
      '',
    )
    const file = parseIcs(text)
    expect(file.invalid).toBe(0)
    expect(file.events).toEqual([
      expect.objectContaining({
        uid: 'peer-1', title: 'Họp, quý; 1', description: `dòng một\n${'dài '.repeat(40).trim()}`, startAt: '2024-03-05T08:00:00.000Z', endAt: '2024-03-05T09:30:00.000Z',
        tz: 'Europe/Berlin', rrule: 'FREQ=WEEKLY;COUNT=6', exdates: ['2024-03-19T08:00:00.000Z'],
      }),
      expect.objectContaining({ uid: 'peer-2', title: 'Nghỉ lễ', allDay: true, startAt: '2024-04-30T00:00:00.000Z', endAt: '2024-05-01T23:59:00.000Z', tz: null }),
    ])
    // After the change to summer time on 31 March the same 09:00 is 07:00 UTC.
    const master = ev({ startAt: file.events[0]!.startAt, endAt: file.events[0]!.endAt, tz: file.events[0]!.tz, rrule: file.events[0]!.rrule })
    expect(occurrenceStarts(master, Date.parse('2024-03-01'), Date.parse('2024-05-01'))).toEqual([
      '2024-03-05T08:00:00.000Z', '2024-03-12T08:00:00.000Z', '2024-03-19T08:00:00.000Z', '2024-03-26T08:00:00.000Z', '2024-04-02T07:00:00.000Z', '2024-04-09T07:00:00.000Z',
    ])
  })
})

// The peer reads our times through the VTIMEZONE blocks of the file alone
// (each turned into a zone by the peer) and, beside it, through the system's
// zone database: both must give the instants we stored.
const ZONED_READER = `import sys, json
from datetime import timezone
from zoneinfo import ZoneInfo
from dateutil.rrule import rrulestr
from icalendar import Calendar
cal = Calendar.from_ical(sys.stdin.read())
blocks = {str(z['TZID']): z.to_tz() for z in cal.walk('VTIMEZONE')}
used = set()
def both(prop):
    zone = str(prop.params['TZID'])
    used.add(zone)
    wall = prop.dt.replace(tzinfo=None)
    return wall, zone
def iso(d):
    return d.astimezone(timezone.utc).strftime('%Y-%m-%dT%H:%M:%S.000Z')
out = {}
for e in cal.walk('VEVENT'):
    wall, zone = both(e['DTSTART'])
    walls = [wall]
    if 'RRULE' in e:
        walls = list(rrulestr(e['RRULE'].to_ical().decode(), dtstart=wall))
    out[str(e['UID'])] = {
        'block': [iso(blocks[zone].localize(w)) for w in walls],
        'system': [iso(w.replace(tzinfo=ZoneInfo(zone))) for w in walls],
    }
print(json.dumps({'events': out, 'used': sorted(used), 'blocks': sorted(blocks)}))`

describe('time zones written with the file', () => {
  it('a New York and a Sydney event across a change read through the file\'s own VTIMEZONEs at the zones\' real offsets', () => {
    const rows = [
      // 09:00 in New York on Mondays from 4 March 2024: the clocks go forward on 10 March.
      ev({ id: 'ny', startAt: '2024-03-04T14:00:00.000Z', endAt: '2024-03-04T15:00:00.000Z', tz: 'America/New_York', rrule: 'FREQ=WEEKLY;COUNT=4' }),
      // 10:00 in Sydney daily from 5 April 2024: the clocks go back on 7 April.
      ev({ id: 'syd', startAt: '2024-04-04T23:00:00.000Z', endAt: '2024-04-05T00:00:00.000Z', tz: 'Australia/Sydney', rrule: 'FREQ=DAILY;COUNT=4' }),
      // One Sydney afternoon in October, after the clocks go forward on the 6th.
      ev({ id: 'syd-oct', startAt: '2024-10-08T04:00:00.000Z', endAt: '2024-10-08T05:00:00.000Z', tz: 'Australia/Sydney' }),
    ]
    const text = toIcs(rows, new Date('2024-01-01T00:00:00.000Z'))
    const peer = JSON.parse(python(ZONED_READER, text)) as { events: Record<string, { block: string[]; system: string[] }>; used: string[]; blocks: string[] }
    expect(peer.blocks).toEqual(peer.used)
    const ours = {
      ny: ['2024-03-04T14:00:00.000Z', '2024-03-11T13:00:00.000Z', '2024-03-18T13:00:00.000Z', '2024-03-25T13:00:00.000Z'],
      syd: ['2024-04-04T23:00:00.000Z', '2024-04-05T23:00:00.000Z', '2024-04-07T00:00:00.000Z', '2024-04-08T00:00:00.000Z'],
      'syd-oct': ['2024-10-08T04:00:00.000Z'],
    }
    for (const [id, starts] of Object.entries(ours)) {
      expect(occurrenceStarts(rows.find((r) => r.id === id)!, Date.parse('2024-01-01'), Date.parse('2025-01-01'))).toEqual(starts)
      expect(peer.events[`${id}${ZELK_UID_SUFFIX}`]).toEqual({ block: starts, system: starts })
    }
    // The peer's start-up alone can take seconds on a busy machine.
  }, 30_000)

  it('names every zone once, and a file without zones gets no VTIMEZONE', () => {
    const zoned = toIcs([
      ev({ id: 'a', startAt: '2024-03-04T14:00:00.000Z', tz: 'America/New_York' }),
      ev({ id: 'b', startAt: '2024-07-04T14:00:00.000Z', tz: 'America/New_York' }),
      ev({ id: 'c', startAt: '2024-07-04T14:00:00.000Z', tz: 'Asia/Ho_Chi_Minh' }),
    ])
    expect(zoned.match(/^TZID:.*$/gm)).toEqual(['TZID:America/New_York', 'TZID:Asia/Ho_Chi_Minh'])
    // Hanoi keeps one offset: one block without changes.
    expect(zoned).toMatch(/TZID:Asia\/Ho_Chi_Minh\r\nBEGIN:STANDARD\r\nDTSTART:20240703T210000\r\nTZOFFSETFROM:\+0700\r\nTZOFFSETTO:\+0700\r\nEND:STANDARD\r\nEND:VTIMEZONE/)
    const plain = toIcs([ev({ id: 'u', startAt: '2024-06-01T12:00:00.000Z', tz: 'UTC' }), ev({ id: 'd', startAt: '2024-02-10T00:00:00.000Z', endAt: '2024-02-10T23:59:00.000Z', allDay: 1 })])
    expect(plain).not.toContain('VTIMEZONE')
    // Our own reader takes the file with its blocks as before.
    expect(parseIcs(zoned).events.map((e) => [e.startAt, e.tz])).toEqual([
      ['2024-03-04T14:00:00.000Z', 'America/New_York'],
      ['2024-07-04T14:00:00.000Z', 'America/New_York'],
      ['2024-07-04T14:00:00.000Z', 'Asia/Ho_Chi_Minh'],
    ])
  })
})
