// A static server on 127.0.0.1 for the browser tests: serves a built web
// folder with the program's content security policy on every HTML page, and
// forwards the bridge's paths (/__zelk/...) to the native runner's loopback
// bridge once one is attached, so the page calls it on its own origin.
import { createServer, request, type Server } from 'node:http'
import { readFile, stat } from 'node:fs/promises'
import { extname, join, normalize, sep } from 'node:path'

export const CSP =
  "default-src 'self'; script-src 'self' blob: 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self' https: http://localhost:11434; font-src 'self' data:; object-src 'none'; base-uri 'none'"

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
}

export interface StaticServer {
  url: string
  /** Forwards the bridge's paths to the loopback bridge on this port from now on. */
  forwardBridge(port: number): void
  close(): Promise<void>
}

const BRIDGE_PREFIX = '/__zelk/'

export async function serveStatic(root: string): Promise<StaticServer> {
  let bridgePort: number | null = null
  const server: Server = createServer(async (req, res) => {
    if (bridgePort !== null && (req.url ?? '').startsWith(BRIDGE_PREFIX)) {
      // Headers and body as the page sent them; the answer (an event stream
      // among them) streams back as it comes.
      const forwarded = request(
        { host: '127.0.0.1', port: bridgePort, method: req.method, path: req.url, headers: { ...req.headers, connection: 'close' }, agent: false },
        (answer) => {
          res.writeHead(answer.statusCode ?? 502, answer.headers)
          answer.pipe(res)
        },
      )
      forwarded.on('error', () => res.destroy())
      res.on('close', () => forwarded.destroy())
      req.pipe(forwarded)
      return
    }
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname)
    const file = normalize(join(root, path === '/' ? '/index.html' : path))
    if (!file.startsWith(root + sep)) {
      res.writeHead(403).end()
      return
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file')
      const body = await readFile(file)
      const type = TYPES[extname(file)] ?? 'application/octet-stream'
      const headers: Record<string, string> = { 'Content-Type': type, 'Cache-Control': 'no-store' }
      if (type.startsWith('text/html')) headers['Content-Security-Policy'] = CSP
      res.writeHead(200, headers).end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const addr = server.address()
  if (!addr || typeof addr === 'string') throw new Error('server has no port')
  return {
    url: `http://127.0.0.1:${addr.port}`,
    forwardBridge: (port) => void (bridgePort = port),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections()
        server.close(() => resolve())
      }),
  }
}
