// The fake cloud of the unit and browser tests behind HTTPS on 127.0.0.1, for
// the real program: its cloud requests are sent here by the test build's
// network settings, under the cloud's own name, which the throwaway
// certificate given as arguments carries. Prints the port, then serves until
// it is ended. Besides the API below /api/v1, GET /__state answers what the
// server holds (accounts, sync records, shares and the request log) for the
// test to check; POST /__offline with {"on": true} makes every API request
// fail as an unreachable server would (the connection is closed).
import { createServer } from 'node:https'
import { readFileSync } from 'node:fs'
import { FakeCloud } from '../../web/tests/cloud/fakeCloud'

const [certFile, keyFile] = process.argv.slice(2)
if (!certFile || !keyFile) {
  console.error('usage: server CERT KEY')
  process.exit(2)
}
const cloud = new FakeCloud()
let offline = false

function state() {
  return {
    accounts: cloud.accounts,
    records: Object.fromEntries([...cloud.spaces.entries()].map(([id, sp]) => [id, [...sp.records.values()]])),
    shares: [...cloud.shares.values()],
    log: cloud.log.map((r) => ({ method: r.method, path: r.path, token: r.token, body: r.body })),
    tokens: [...cloud.tokens.keys()],
  }
}

const server = createServer({ cert: readFileSync(certFile), key: readFileSync(keyFile) }, (req, res) => {
  const chunks: Buffer[] = []
  req.on('data', (c: Buffer) => chunks.push(c))
  req.on('end', () => {
    const text = Buffer.concat(chunks).toString('utf8')
    const url = req.url ?? '/'
    if (url === '/__state') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(state()))
      return
    }
    if (url === '/__offline') {
      offline = Boolean((JSON.parse(text || '{}') as { on?: boolean }).on)
      res.writeHead(200, { 'Content-Type': 'application/json' }).end('{}')
      return
    }
    if (offline) {
      req.socket.destroy()
      return
    }
    if (!url.startsWith('/api/v1/')) {
      res.writeHead(404, { 'Content-Type': 'application/json' }).end('{"message":"not found"}')
      return
    }
    let body: Record<string, unknown> = {}
    try {
      body = text ? (JSON.parse(text) as Record<string, unknown>) : {}
    } catch {
      res.writeHead(400, { 'Content-Type': 'application/json' }).end('{"message":"bad json"}')
      return
    }
    const auth = req.headers.authorization ?? ''
    const a = cloud.handle({ method: req.method ?? 'GET', path: url.slice('/api/v1'.length), token: auth.startsWith('Bearer ') ? auth.slice(7) : null, body })
    if ([204, 205, 304].includes(a.status)) res.writeHead(a.status).end()
    else res.writeHead(a.status, { 'Content-Type': 'application/json' }).end(a.body)
  })
})
server.listen(0, '127.0.0.1', () => {
  const addr = server.address()
  if (!addr || typeof addr === 'string') process.exit(1)
  console.log(addr.port)
})
