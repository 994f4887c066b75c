// What the view's browser tests and benchmark drive, from the Linux side of
// the rig (rig/rig run --native): cmmserver.exe under the slot's Wine,
// armsim's control channel, an I++ client over TCP and Debian's chromium
// over the DevTools protocol. Every process started here is ended by its
// id when the program ends, however it ends.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import CDP from 'chrome-remote-interface';

const started = new Set();  // child processes to end on the way out
process.on('exit', () => { for (const child of started) child.kill('SIGKILL'); });
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

// Milliseconds on CLOCK_MONOTONIC: the clock of armsim's `time` and log.
export const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

// The build's programs, unless the environment names others.
const build = path.join(process.env.CMMARM_BUILD_DIR || path.join(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), '../../build'), 'win32');
const defaults = {
  CMMSERVER_EXE: path.join(build, 'server/cmmserver.exe'),
  CMMARM_DLL: path.join(build, 'driver/cmmarm.dll'),
  SERVER_BENCH_EXE: path.join(build, 'bench/server_bench.exe'),
};

export const need = (name) => {
  const value = process.env[name] || defaults[name];
  if (!value) throw new Error(`${name} is not set: run this through rig/rig run RIGDIR --native`);
  return value;
};

// A path as the Wine programs see it: the Unix root is drive Z:.
export const winPath = (p) => 'Z:' + path.resolve(p).replace(/\//g, '\\');

// Lines of a stream, each handed to onLine as it completes.
function lines(stream, onLine) {
  let rest = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    rest += chunk;
    let at;
    while ((at = rest.indexOf('\n')) >= 0) {
      onLine(rest.slice(0, at).replace(/\r$/, ''));
      rest = rest.slice(at + 1);
    }
  });
}

// Waits for check() to give something, trying every 50 ms; throws with what
// never came once ms have passed.
export async function waitUntil(check, ms, what) {
  const end = nowMs() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (nowMs() > end) throw new Error(`never came within ${ms} ms: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// ---- armsim's control channel ----

export class Sim {
  static async connect() {
    const sim = new Sim();
    sim.socket = net.connect(Number(need('CMMARM_SIM_PORT')), '127.0.0.1');
    sim.queue = [];
    sim.waiters = [];
    lines(sim.socket, (line) => {
      sim.queue.push(line);
      sim.waiters.splice(0).forEach((w) => w());
    });
    await new Promise((resolve, reject) => { sim.socket.once('connect', resolve); sim.socket.once('error', reject); });
    return sim;
  }
  async line() {
    while (!this.queue.length) await new Promise((r) => this.waiters.push(r));
    return this.queue.shift();
  }
  // One command's answer: "ok ...", "err ...", or a list's lines.
  async call(command) {
    this.socket.write(command + '\n');
    const first = await this.line();
    if (first !== 'ok list') return first;
    const list = [];
    for (let l = await this.line(); l !== '.'; l = await this.line()) list.push(l);
    return list;
  }
  async ok(command) {
    const answer = await this.call(command);
    if (typeof answer !== 'string' || !answer.startsWith('ok')) throw new Error(`armsim: ${command}: ${answer}`);
    return answer;
  }
  // Three polls answered after armsim's time `after`: the driver has
  // delivered a sample of what armsim holds now.
  async polled(after) {
    await waitUntil(async () => {
      const log = await this.call('log COM1');
      return log.filter((l) => { const f = l.split(' '); return Number(f[0]) > after && f[6] === 'handled' && f[8] === '_F'; }).length >= 3;
    }, 30000, 'three polls of the driver');
  }
  close() { this.socket.destroy(); }
}

// ---- cmmserver under Wine ----

export async function startServer({ view = '127.0.0.1:0', listen = '127.0.0.1:0' } = {}) {
  const config = fs.mkdtempSync(path.join(process.cwd(), 'config-'));
  const args = [need('CMMSERVER_EXE'), '--dll', winPath(need('CMMARM_DLL')), '--config', winPath(config),
    '--listen', listen, '--view', view];
  // The rig's shim makes the pseudo-terminals answer as serial ports.
  const child = spawn('wine', args, { env: { ...process.env, LD_PRELOAD: need('CMMARM_SHIM') }, stdio: ['ignore', 'pipe', 'pipe'] });
  started.add(child);
  const server = { child, output: [], ipp: 0, view: 0, exited: null };
  const take = (line) => {
    if (line.includes('wrong ELF class')) return;  // the 64-bit helpers and the 32-bit shim
    server.output.push(line);
    const ipp = line.match(/listening on 127\.0\.0\.1:(\d+)/);
    if (ipp) server.ipp = Number(ipp[1]);
    const page = line.match(/the live view on (http:\/\/[\d.]+:(\d+)\/)/);
    if (page) { server.url = page[1]; server.view = Number(page[2]); }
  };
  lines(child.stdout, take);
  lines(child.stderr, take);
  child.on('exit', (code, signal) => { server.exited = code ?? signal; started.delete(child); });
  server.stop = async () => {
    if (server.exited === null) child.kill('SIGKILL');
    await waitUntil(() => server.exited !== null, 30000, 'cmmserver to end');
  };
  await waitUntil(() => (server.view && server.ipp) || server.exited !== null, 60000,
    'cmmserver listening with its view');
  if (server.exited !== null) throw new Error('cmmserver ended:\n' + server.output.join('\n'));
  return server;
}

// ---- an I++ client ----

export class Ipp {
  static async connect(port) {
    const c = new Ipp();
    c.socket = net.connect(port, '127.0.0.1');
    c.lines = [];
    c.waiters = [];
    c.tag = 0;
    lines(c.socket, (line) => { c.lines.push({ line, at: nowMs() }); c.waiters.splice(0).forEach((w) => w()); });
    await new Promise((resolve, reject) => { c.socket.once('connect', resolve); c.socket.once('error', reject); });
    return c;
  }
  send(method, tag) {
    const t = tag || String(++this.tag).padStart(5, '0');
    this.socket.write(`${t} ${method}\r\n`);
    return t;
  }
  // The next line that starts with prefix (others stay), and when it came.
  async expect(prefix, ms = 30000) {
    const end = nowMs() + ms;
    for (;;) {
      const i = this.lines.findIndex((l) => l.line.startsWith(prefix));
      if (i >= 0) return this.lines.splice(i, 1)[0];
      if (nowMs() > end) throw new Error(`no I++ line ${prefix} within ${ms} ms; had ${JSON.stringify(this.lines.slice(-5))}`);
      await new Promise((r) => { this.waiters.push(r); setTimeout(r, 200); });
    }
  }
  // A command's lines up to its "%", as they came.
  async call(method, tag) {
    const t = this.send(method, tag);
    const got = [];
    for (;;) {
      const l = (await this.expect(t + ' ')).line;
      got.push(l);
      if (l === t + ' %') return got;
    }
  }
  close() { this.socket.destroy(); }
}

// ---- Debian's chromium ----

// chromium from CMMARM_CHROMIUM, else from PATH.
function chromiumPath() {
  if (process.env.CMMARM_CHROMIUM) return process.env.CMMARM_CHROMIUM;
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('no chromium on PATH (scripts/setup installs Debian\'s chromium; CMMARM_CHROMIUM names another)');
  }
}

export async function openBrowser({ width = 1280, height = 900 } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'cmmarm-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, '--remote-debugging-port=0',
    `--window-size=${width},${height}`];
  // Its sandbox cannot start as root; as anyone else it keeps it.
  if (process.getuid() === 0) args.push('--no-sandbox');
  args.push('about:blank');
  const env = { ...process.env };
  delete env.LD_PRELOAD;
  delete env.WINEPREFIX;
  const child = spawn(chromiumPath(), args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  started.add(child);
  let exited = null;
  child.on('exit', (code, signal) => { exited = code ?? signal; started.delete(child); });
  const said = [];
  let endpoint = null;
  lines(child.stderr, (line) => {
    said.push(line);
    const m = line.match(/DevTools listening on (ws:\/\/\S+)/);
    if (m) endpoint = m[1];
  });
  await waitUntil(() => endpoint || exited !== null, 60000, 'chromium\'s DevTools endpoint');
  if (!endpoint) throw new Error('chromium ended:\n' + said.slice(-20).join('\n'));
  const port = Number(new URL(endpoint).port);
  const targets = await CDP.List({ port });
  const client = await CDP({ port, target: targets.find((t) => t.type === 'page') });
  await client.Page.enable();
  await client.Runtime.enable();
  // The page's own size, whatever the headless window's frame takes.
  await client.Emulation.setDeviceMetricsOverride({ width, height, deviceScaleFactor: 1, mobile: false });
  const browser = {
    client,
    async open(url) {
      await client.Page.navigate({ url });
      await browser.waitFor('window.cmmView && window.cmmView.stats.connects > 0', 60000, 'the page and its stream');
    },
    async evaluate(expression) {
      const r = await client.Runtime.evaluate({ expression, returnByValue: true, awaitPromise: true });
      if (r.exceptionDetails) throw new Error(`in the page: ${expression}: ${r.exceptionDetails.exception?.description}`);
      return r.result.value;
    },
    // Waits in the page until expression is truthy; its value, or a throw
    // saying what never came.
    async waitFor(expression, ms, what) {
      const value = await browser.evaluate(`new Promise((resolve) => {
        const end = performance.now() + ${ms};
        const check = () => {
          let v;
          try { v = (${expression}); } catch (e) { v = undefined; }
          if (v) resolve(v); else if (performance.now() > end) resolve(null); else setTimeout(check, 50);
        };
        check();
      })`);
      if (!value) throw new Error(`never came within ${ms} ms in the page: ${what || expression}`);
      return value;
    },
    async screenshot(file) {
      const shot = await client.Page.captureScreenshot({ format: 'png' });
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, Buffer.from(shot.data, 'base64'));
    },
    async close() {
      try { await client.Browser.close(); } catch { /* it may be gone already */ }
      await client.close().catch(() => {});
      await waitUntil(() => exited !== null, 30000, 'chromium to end').catch(() => child.kill('SIGKILL'));
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
  return browser;
}
