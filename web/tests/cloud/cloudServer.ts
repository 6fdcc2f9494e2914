// The fake cloud behind a real HTTP server on 127.0.0.1 (port chosen by the
// system): the tests' native proxy sends each request over the socket as the
// program's proxy does, with the session token as a bearer header.
import { createServer } from 'node:http'
import type { FakeCloud } from './fakeCloud'

export interface CloudServer {
  url: string
  close(): Promise<void>
}

export async function serveCloud(cloud: FakeCloud): Promise<CloudServer> {
  const server = createServer((req, res) => {
    const chunks: Buffer[] = []
    req.on('data', (c: Buffer) => chunks.push(c))
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8')
      const auth = req.headers.authorization ?? ''
      let body: Record<string, unknown> = {}
      try {
        body = text ? (JSON.parse(text) as Record<string, unknown>) : {}
      } catch {
        res.writeHead(400, { 'Content-Type': 'application/json' }).end('{"message":"bad json"}')
        return
      }
      const a = cloud.handle({
        method: req.method ?? 'GET',
        path: (req.url ?? '/').replace(/^\/api\/v1/, ''),
        token: auth.startsWith('Bearer ') ? auth.slice(7) : null,
        body,
      })
      res.writeHead(a.status, { 'Content-Type': 'application/json' }).end(a.body)
    })
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const addr = server.address()
  if (!addr || typeof addr === 'string') throw new Error('server has no port')
  return {
    url: `http://127.0.0.1:${addr.port}/api/v1`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  }
}
