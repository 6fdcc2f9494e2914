// Builds the interface in its e2e mode (product pages plus the UI kit page) once per run.
import { execFileSync } from 'node:child_process'
import { resolve } from 'node:path'

export default function setup(): void {
  execFileSync('npx', ['vite', 'build', '--mode', 'e2e', '--logLevel', 'warn'], {
    cwd: resolve(import.meta.dirname, '../../web'),
    stdio: 'inherit',
  })
}
