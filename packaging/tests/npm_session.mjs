// One session of the official MCP SDK client with `npx --no-install
// tarnel-mcp-server`, run in a folder where the npm packages are installed, as
// a host configured with npx starts it. The client lists the tools and asks
// for the vault context; then the client's side of standard input is closed
// and the process must end by itself. Prints, as JSON, the tool names, the
// context's text, the exit code and signal, and what went to standard error.
// Usage: node npm_session.mjs <folder holding the SDK's node_modules> <install folder> <vault> <home>
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [sdkFolder, installFolder, vault, home] = process.argv.slice(2);
const sdk = (part) => import(pathToFileURL(join(sdkFolder, 'node_modules', '@modelcontextprotocol', 'sdk', 'dist', 'esm', part)).href);
const { Client } = await sdk('client/index.js');
const { ReadBuffer, serializeMessage } = await sdk('shared/stdio.js');

// The SDK's stdio framing over a process this script starts itself, so that
// it sees the exit status (the SDK's own stdio transport keeps it private).
class ProcessTransport {
  constructor(command, args, options) {
    this.child = spawn(command, args, { ...options, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.exited = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => resolve({ code, signal }));
    });
  }

  async start() {
    const buffer = new ReadBuffer();
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.child.stdout.on('data', (chunk) => {
      buffer.append(chunk);
      for (let message = buffer.readMessage(); message !== null; message = buffer.readMessage()) {
        this.onmessage?.(message);
      }
    });
    this.child.on('error', (error) => this.onerror?.(error));
  }

  async send(message) {
    this.child.stdin.write(serializeMessage(message));
  }

  async close() {
    this.child.stdin.end();
  }
}

const transport = new ProcessTransport('npx', ['--no-install', 'tarnel-mcp-server'], {
  cwd: installFolder,
  env: {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    npm_config_cache: join(home, 'npm-cache'),
    VAULT_PATH: vault,
  },
});
const client = new Client({ name: 'tarnel-packaging', version: '1.0.0' });
await client.connect(transport);
const { tools } = await client.listTools();
const context = await client.callTool({ name: 'get_vault_context', arguments: {} });
// Closing standard input is the end of the session: no signal is sent.
await transport.close();
const deadline = setTimeout(() => transport.child.kill('SIGKILL'), 20000);
const { code, signal } = await transport.exited;
clearTimeout(deadline);
process.stdout.write(JSON.stringify({
  server: client.getServerVersion(),
  tools: tools.map((t) => t.name),
  context: context.content.map((c) => c.text).join(''),
  contextIsError: context.isError ?? false,
  code,
  signal,
  stderr: transport.stderr,
}));
