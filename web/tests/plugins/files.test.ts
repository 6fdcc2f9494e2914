import { describe, it, expect, beforeEach, vi } from 'vitest'
import { createPluginContext } from '@/plugins/context'
import { addGrant, grantAllows, grantsKey, MAX_GRANTS, pickExtensions, readGrants, type FileGrant } from '@/plugins/fileAccess'
import { mockBackend, type Recorded } from './support'

let rec: Recorded
const ID = 'com.example.files'
beforeEach(async () => {
  rec = await mockBackend()
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('grant check', () => {
  const list: FileGrant[] = [
    { path: '/home/u/Docs', dir: true, write: false },
    { path: 'C:\\Users\\u\\Notes\\', dir: true, write: true },
    { path: '/home/u/one.txt', dir: false, write: false },
  ]
  const cases: { path: string; write: boolean; ok: boolean }[] = [
    { path: '/home/u/Docs/a/b.txt', write: false, ok: true },
    { path: '/home/u/Docs-old/b.txt', write: false, ok: false },
    { path: '/home/u/Docs/../.ssh/id_rsa', write: false, ok: false },
    { path: '/home/u/Docs/a.txt', write: true, ok: false },
    { path: 'C:/Users/u/Notes/x.md', write: true, ok: true },
    { path: 'C:\\Users\\u\\Notes\\', write: false, ok: true },
    { path: '/home/u/one.txt', write: false, ok: true },
    { path: '/home/u/one.txt/x', write: false, ok: false },
    { path: '', write: false, ok: false },
  ]
  it.each(cases)('$path (write $write) → $ok', (c) => expect(grantAllows(list, c.path, c.write)).toBe(c.ok))
})

describe('the grant list', () => {
  it('drops malformed entries and keeps the last 500', () => {
    localStorage.setItem(grantsKey(ID), JSON.stringify([{ path: 3 }, { path: '/a', dir: 1, write: 'yes' }]))
    expect(readGrants(ID)).toEqual([{ path: '/a', dir: true, write: true }])
    localStorage.setItem(grantsKey(ID), '{oops')
    expect(readGrants(ID)).toEqual([])
    for (let i = 0; i <= MAX_GRANTS; i++) addGrant(ID, { path: `/f${i}`, dir: false, write: false })
    const g = readGrants(ID)
    expect(g.length).toBe(MAX_GRANTS)
    expect(g[0]!.path).toBe('/f1')
    addGrant(ID, { path: '/f1', dir: true, write: false })
    expect(readGrants(ID).at(-1)).toEqual({ path: '/f1', dir: true, write: false })
  })

  it('cleans pick extensions', () => expect(pickExtensions(['.MD', 'txt', 'a b', 'x'.repeat(11), 7])).toEqual(['md', 'txt', '7']))
})

describe('the files group', () => {
  it('refuses paths outside the list before any native call', async () => {
    const ctx = createPluginContext(ID, '1.0.0', null, ['fs:read'])
    const before = rec.calls.length
    await expect(ctx.files.read('/home/u/secret.txt')).rejects.toThrow('path_not_granted:/home/u/secret.txt')
    expect(rec.calls.length).toBe(before)
  })

  it('re-raises a native refusal with the path it was given', async () => {
    addGrant(ID, { path: '/home/u/Docs', dir: true, write: false })
    const ctx = createPluginContext(ID, '1.0.0', null, ['fs:read'])
    await expect(ctx.files.list('/home/u/Docs\\sub\\')).rejects.toThrow('path_not_granted:/home/u/Docs\\sub\\')
  })

  it('hands the native side its list as the scope of the call, only the writable entries for a write', async () => {
    addGrant(ID, { path: '/home/u/Docs', dir: true, write: false })
    addGrant(ID, { path: '/home/u/Out', dir: true, write: true })
    const ctx = createPluginContext(ID, '1.0.0', null, ['fs:read', 'fs:write'])
    await ctx.files.read('/home/u/Docs/a.txt').catch(() => {})
    await ctx.files.writeText('/home/u/Out/b.txt', 'x').catch(() => {})
    const scopes = rec.calls.filter(([cmd]) => cmd === 'read_native_file_preview' || cmd === 'write_granted_text_file').map(([cmd, a]) => [cmd, a.within])
    expect(scopes).toEqual([
      ['read_native_file_preview', [{ path: '/home/u/Docs', dir: true }, { path: '/home/u/Out', dir: true }]],
      ['write_granted_text_file', [{ path: '/home/u/Out', dir: true }]],
    ])
  })

  it('makes a picked folder a read grant only without fs:write', async () => {
    const ctx = createPluginContext(ID, '1.0.0', null, ['fs:read'])
    const inner = rec.backend.invoke.bind(rec.backend)
    rec.backend.invoke = async (cmd, args) => (cmd === 'pick_and_grant' ? ['/home/u/Projects'] : inner(cmd, args))
    const { setBackend } = await import('@/native')
    setBackend(rec.backend)
    expect(await ctx.files.pick({ directory: true, write: true, title: 'T'.repeat(200), extensions: ['.md'] })).toEqual(['/home/u/Projects'])
    expect(readGrants(ID)).toEqual([{ path: '/home/u/Projects', dir: true, write: false }])
    await expect(ctx.files.writeText('/home/u/Projects/a.md', 'x')).rejects.toThrow(/Permission denied: "fs:write"/)
  })
})
