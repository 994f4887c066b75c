// The live view's figures, each beside its yardstick in one run, against
// armsim paced at 115200 baud: server_bench's figures without a page and
// with one open in Debian's headless chromium; then, from a client here,
// the prefix's CPU with and without the page, the press to the point in
// the page's list beside the press to the I++ event, the page's update
// rate and armsim's silence to "lost" on the page and for the client.
// It prints figures and ratios; it is no pass/fail test.
//   rig/rig run RIGDIR --native node bench/view_bench.mjs [SECONDS]
// SECONDS: each server_bench run's, and the client's CPU windows' in all
// for each of no page and page open (default 30). VIEW_BENCH_DETAIL=1
// leaves server_bench out and prints every press.
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import { Ipp, Sim, need, nowMs, openBrowser, startServer, waitUntil } from '../tests/view/rig.mjs';

const seconds = Number(process.argv[2] || 30);
const median = (v) => (v.length ? [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)] : NaN);
const mean = (v) => v.reduce((a, b) => a + b, 0) / v.length;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The CPU seconds of the Wine prefix's processes: its programs and its
// wine server, found by the WINEPREFIX in their environment (armsim, node
// and chromium carry none or are no Wine process).
function prefixCpu() {
  const wanted = `WINEPREFIX=${process.env.WINEPREFIX}`;
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(wanted)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (!comm.includes('.exe') && !comm.startsWith('wineserver')) continue;
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(f[11]) + Number(f[12])) / 100;  // utime, stime in ticks
    } catch { /* gone meanwhile */ }
  }
  return total;
}

// chromium's processes (named so by Linux), for what the page costs the
// machine outside the prefix.
function browserCpu() {
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (!comm.startsWith('chrom')) continue;
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(f[11]) + Number(f[12])) / 100;
    } catch { /* gone meanwhile */ }
  }
  return total;
}

// server_bench.exe in this prefix, one run, its figures by name; with a
// page, the page is opened on its server's view before it measures.
async function serverBench(withPage) {
  const args = [need('SERVER_BENCH_EXE'), String(seconds), '--runs', '1'];
  if (withPage) args.push('--page');
  const child = spawn('wine', args, { env: { ...process.env, LD_PRELOAD: need('CMMARM_SHIM') }, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '', browser = null, exited = null;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => { out += d; });
  child.on('exit', (code) => { exited = code; });
  try {
    if (withPage) {
      const url = (await waitUntil(() => out.match(/^page (http\S+)/m) || exited !== null, 120000, 'server_bench\'s page'))[1];
      browser = await openBrowser();
      await browser.open(url);
      child.stdin.write('open\n');
    }
    await waitUntil(() => exited !== null, 600000, 'server_bench to end');
  } finally {
    if (browser) await browser.close();
    if (exited === null) child.kill('SIGKILL');
  }
  const figures = {};
  for (const line of out.split(/\r?\n/)) {
    const m = line.match(/^(.{44}) +(-?[\d.]+) (us|ms|%) +(-?[\d.]+) (us|ms|%) +([\d.]+) (.*)$/);
    if (m) figures[m[1].trim()] = { value: Number(m[2]), yardstick: Number(m[4]), unit: m[3], ratio: Number(m[6]), goal: m[7] };
  }
  if (!Object.keys(figures).length) throw new Error('server_bench printed no figures:\n' + out);
  return figures;
}

// Round trips of Get, in microseconds.
async function getTrips(ipp, count, into) {
  for (let i = 0; i < count; ++i) {
    const start = nowMs();
    await ipp.call('Get(X(), Y(), Z())');
    into.push((nowMs() - start) * 1000);
  }
}

// Touches: from armsim's press to the I++ event, and to the page's list.
async function presses(sim, ipp, browser, count, into) {
  for (let i = 0; i < count; ++i) {
    const number = browser ? await browser.evaluate('cmmView.points.length') + 1 : 0;
    const press = Number((await sim.ok(`touch COM1 ${150 + (into.event.length % 10) * 10} 250 300 0 0 1`)).slice(3));
    into.event.push((await ipp.expect('E0000 # PtMeas(')).at - press);
    if (browser) into.list.push(await waitUntil(() => browser.rows.get(number), 30000, `point ${number} in the list`) - press);
    await sim.polled(press + 400);  // released, and seen so
  }
}

// A window of the daemon at 10 a second: the prefix's CPU, the report
// intervals and the page's updates over it.
async function window(sim, ipp, tag, browser, ms, into) {
  // The probe moving, so that the page has news all the time.
  await sim.ok('set COM1 path circle 200 250 300 60 6');
  await sleep(300);  // the path under way; a duration by design
  ipp.lines = ipp.lines.filter((l) => !l.line.startsWith(tag));
  const positions = browser ? await browser.evaluate('cmmView.stats.positions') : 0;
  const t0 = nowMs(), c0 = prefixCpu(), b0 = browserCpu();
  await sleep(ms);  // the measurement is a duration
  const t1 = nowMs();
  into.cpu += prefixCpu() - c0;
  into.browser += browserCpu() - b0;
  into.time += (t1 - t0) / 1000;
  if (browser) into.positions += await browser.evaluate('cmmView.stats.positions') - positions;
  const at = ipp.lines.filter((l) => l.line.startsWith(tag + ' # ') && l.at <= t1).map((l) => l.at);
  for (let i = 1; i < at.length; ++i) into.intervals.push(at[i] - at[i - 1]);
}

function pollPeriod(log) {
  const at = log.filter((l) => l.split(' ')[8] === '_F' && l.split(' ')[6] === 'handled').map((l) => Number(l.split(' ')[0]));
  const gaps = [];
  for (let i = Math.max(1, at.length - 200); i < at.length; ++i) gaps.push(at[i] - at[i - 1]);
  return median(gaps);
}

async function main() {
  const sim = await Sim.connect();
  for (const c of ['role COM1 controller', 'set COM1 line 115200 n', 'set COM1 pacing on', 'set COM1 point 100 200 300'])
    await sim.ok(c);
  const skip = process.env.VIEW_BENCH_DETAIL;
  const benchWithout = skip ? {} : await serverBench(false), benchWith = skip ? {} : await serverBench(true);
  const server = await startServer();
  const ipp = await Ipp.connect(server.ipp);
  ipp.socket.setNoDelay(true);
  await ipp.call('StartSession()');
  await ipp.call('EnableUser()');
  let browser;
  try {
    browser = await openBrowser();
    browser.rows = new Map();  // point number -> when the page listed it
    await browser.client.Runtime.addBinding({ name: 'cmmListed' });
    await browser.client.Runtime.addBinding({ name: 'cmmLinkState' });
    browser.client.Runtime.bindingCalled(({ name, payload }) => {
      if (name === 'cmmListed') browser.rows.set(Number(payload), nowMs());
      if (name === 'cmmLinkState' && payload === 'lost' && !browser.lostAt) browser.lostAt = nowMs();
    });
    // The page, told of each row and of the link's state as it shows them;
    // or no page (the stream ends with it).
    const page = async (open) => {
      if (!open) {
        await browser.client.Page.navigate({ url: 'about:blank' });
        return null;
      }
      browser.rows.clear();
      await browser.open(server.url);
      await browser.evaluate(`(() => {
        new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => n.dataset && cmmListed(n.dataset.number))))
          .observe(document.querySelector('#points tbody'), { childList: true });
        new MutationObserver(() => cmmLinkState(document.getElementById('link-state').textContent))
          .observe(document.getElementById('link-state'), { childList: true, characterData: true, subtree: true });
      })()`);
      return browser;
    };
    const tag = 'E0001';
    await ipp.call('OnMoveReportE(Time(0.1), X(), Y(), Z())', tag);
    await ipp.expect(tag + ' # ');
    // Without and with the page in turn, so that what else the machine
    // does falls on both alike.
    const rounds = 6;
    const figures = [false, true].map(() => ({ trips: [], press: { event: [], list: [] }, cpu: 0, browser: 0, time: 0, positions: 0, intervals: [] }));
    for (let round = 0; round < rounds; ++round) {
      for (const open of [false, true]) {
        const f = figures[Number(open)], shown = await page(open);
        await getTrips(ipp, 20, []);
        await getTrips(ipp, 150, f.trips);
        await presses(sim, ipp, shown, 3, f.press);
        await window(sim, ipp, tag, shown, seconds * 1000 / rounds, f);
      }
    }
    const poll = pollPeriod(await sim.call('log COM1'));
    await ipp.call(`StopDaemon(${tag})`);

    // armsim falls silent: the I++ error and the page's "lost".
    await page(true);
    const silentAt = nowMs();
    await sim.ok('silent COM1 on');
    const ippLost = (await ipp.expect('E0000 ! Error(9, 0503')).at - silentAt;
    await waitUntil(() => browser.lostAt, 30000, 'the page showing lost');
    const pageLost = browser.lostAt - silentAt;
    await sim.ok('silent COM1 off');

    const f1 = (v) => v.toFixed(1), f0 = (v) => v.toFixed(0);
    const line = (r) => console.log(r[0].padEnd(44) + r[1].padStart(20) + r[2].padStart(20) + r[3].padStart(9) + '   ' + r[4]);
    console.log(`server_bench (${seconds} s runs, one without a page, then one with it): figure / yardstick = ratio\n`);
    line(['figure', 'no page', 'page open', 'open/no', 'goal']);
    for (const [name, a] of Object.entries(benchWithout)) {
      const b = benchWith[name];
      const shown = (f) => `${f.value} / ${f.yardstick} = ${f.ratio.toFixed(2)}`;
      line([name, shown(a), b ? shown(b) : '-', b ? (b.value / a.value).toFixed(2) : '', a.goal]);
    }
    const [a, b] = figures;
    const cpu = (f) => f.cpu / f.time;
    console.log(`\nthe live view, a client here: ${rounds} rounds without and with the page in turn, ${seconds} s of each in all\n`);
    line(['figure', 'no page', 'page open', 'open/no', 'goal']);
    const rows = [
      ['Get(X(),Y(),Z()) round trip, us', f0(median(a.trips)), f0(median(b.trips)), (median(b.trips) / median(a.trips)).toFixed(2), ''],
      ['FRONT press to PtMeas event, ms', f1(median(a.press.event)), f1(median(b.press.event)),
        (median(b.press.event) / median(a.press.event)).toFixed(2), `<= poll + 3 (poll ${f1(poll)})`],
      ['FRONT press to the page\'s list, ms', '-', f1(median(b.press.list)), '', '<= 200'],
      ['OnMoveReportE interval / Time(0.1)', (mean(a.intervals) / 100).toFixed(3), (mean(b.intervals) / 100).toFixed(3), '', 'within 5 %'],
      ['prefix CPU, daemon at 10/s, %', f1(cpu(a) * 100), f1(cpu(b) * 100), (cpu(b) / cpu(a)).toFixed(2), '<= 1.15'],
      ['page updates a second', '-', f1(b.positions / b.time), '', '>= 20'],
      ['chromium\'s own CPU (no Wine process), %', f1(a.browser / a.time * 100), f1(b.browser / b.time * 100), '', 'software WebGL'],
      ['armsim silent to "lost", ms (I++ / page)', '-', `${f0(ippLost)} / ${f0(pageLost)}`, '', '<= 2000'],
    ];
    rows.forEach(line);
    if (process.env.VIEW_BENCH_DETAIL) console.log('presses', JSON.stringify([a.press.event.map(Math.round), b.press.event.map(Math.round)]));
    console.log(`\n(${a.press.event.length} presses and ${a.intervals.length} report intervals each)`);
  } finally {
    if (browser) await browser.close();
    ipp.close();
    await server.stop();
    sim.close();
  }
}

main().catch((e) => { console.error(`view_bench: ${e.stack || e}`); process.exit(1); });
