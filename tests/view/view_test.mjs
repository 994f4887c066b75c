// The live view in a real browser: Debian's chromium, headless, over the
// DevTools protocol, against cmmserver and armsim in the rig. One case a
// run (its name the first argument), each with an armsim of its own:
//   point    touches in the part's system appear in the list as the I++
//            client hears them; commands and their outcomes shown as text;
//            the CSV; the screenshot of docs/view.md
//   link     the link shown lost when armsim falls silent, connected after;
//            the server answers reading only
//   restart  the page reconnects to a restarted server by itself
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { Ipp, Sim, openBrowser, startServer } from './rig.mjs';

const kWait = 60000;  // for what takes a second on a quiet machine

// x' = M (x - x0) of a part system turned Theta about x: (x, y, z) -> (x, z, -y) at 90 degrees.
const kPart = { origin: [10, 20, 30], theta: 90 };
function inPart(p, direction = false) {
  const d = direction ? p : p.map((v, i) => v - kPart.origin[i]);
  const t = kPart.theta * Math.PI / 180, c = Math.cos(t), s = Math.sin(t);
  return [d[0], c * d[1] + s * d[2], -s * d[1] + c * d[2]];
}
// One request's status, with the Host header given.
function status(url, method, host) {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const r = http.request({ host: u.hostname, port: u.port, path: u.pathname, method, headers: host ? { Host: host } : {} },
      (res) => { res.resume(); resolve(res.statusCode); });
    r.on('error', reject);
    r.end();
  });
}

const numbers = (line, name) => line.slice(line.indexOf(name + '(') + name.length + 1).split(')')[0].split(',').map(Number);

async function touch(sim, point, normal) {
  const answer = await sim.ok(`touch COM1 ${point.join(' ')} ${normal.join(' ')}`);
  return Number(answer.slice(3));  // the press begins then, on armsim's clock
}

async function session(port) {
  const ipp = await Ipp.connect(port);
  assert.deepEqual(await ipp.call('StartSession()'), ['00001 &', '00001 %']);
  await ipp.call('EnableUser()');
  await ipp.call('OnPtMeasReport(X(), Y(), Z(), IJK())');
  return ipp;
}

const cases = {
  async point({ sim, server, browser }) {
    const ipp = await session(server.ipp);
    await ipp.call(`SetCsyTransformation(PartCsy, ${kPart.origin.join(', ')}, ${kPart.theta}, 0, 0)`);
    await ipp.call('SetCoordSystem(PartCsy)');
    // A method's text that would be markup if the page took it as such.
    const markup = 'FindTool("<img src=x onerror=window.injected=1>")';
    const refused = await ipp.call(markup);
    assert.match(refused[1], /1502/);
    await ipp.call('ClearAllErrors()');
    await browser.open(server.url);
    await browser.waitFor('cmmView.csy && cmmView.csy.name === "PartCsy"', kWait, 'the part system on the page');

    const touches = [
      { point: [150, 250, 300], normal: [0, 0, 1] },
      { point: [210, 250, 300], normal: [0, 0, 1] },
      { point: [240, 300, 260], normal: [1, 0, 0] },
      { point: [150, 330, 260], normal: [0, 1, 0], ptMeas: true },
    ];
    for (const [i, t] of touches.entries()) {
      const number = i + 1;
      const tag = t.ptMeas ? ipp.send('PtMeas(X(0), Y(0), Z(0))') : null;
      if (tag) await ipp.expect(tag + ' &');
      const pressAt = await touch(sim, t.point, t.normal);
      const heard = (await ipp.expect(tag ? tag + ' # ' : 'E0000 # PtMeas(')).line;
      const row = await browser.waitFor(`(() => {
        const tr = document.querySelector('#points tbody tr[data-number="${number}"]');
        return tr && [...tr.cells].map((c) => c.textContent);
      })()`, kWait, `point ${number} in the list`);
      const want = inPart(t.point).map((v) => v.toFixed(4));
      assert.deepEqual(row.slice(1, 4), want, `point ${number}: the page's X, Y, Z in PartCsy`);
      assert.deepEqual(row.slice(1, 4).map(Number), [numbers(heard, 'X')[0], numbers(heard, 'Y')[0], numbers(heard, 'Z')[0]],
        `point ${number}: the page and the I++ client agree`);
      const ijk = row.slice(4, 7).map(Number), wantIjk = inPart(t.normal, true);
      ijk.forEach((v, k) => assert.ok(Math.abs(v - wantIjk[k]) < 0.002, `point ${number}: IJK ${ijk} for ${wantIjk}`));
      assert.equal(row[8], 'PartCsy');
      assert.equal(row[9], tag ? `PtMeas ${tag}` : 'manual');
      // Released, and seen so, before the next touch.
      await sim.polled(pressAt + 400);
    }
    const top = await browser.evaluate('document.querySelector("#points tbody tr").dataset.number');
    assert.equal(top, String(touches.length), 'the newest first');

    // The client's lines and their outcomes, as text.
    const commands = await browser.waitFor(`(() => {
      const items = [...document.querySelectorAll('#commands li')].map((li) => li.textContent);
      return items.some((t) => t.includes('FindTool')) && items;
    })()`, kWait, 'the client\'s commands on the page');
    assert.ok(commands.some((t) => t.includes('SetCsyTransformation(PartCsy, 10, 20, 30, 90, 0, 0)') && t.endsWith('done')), commands.join('\n'));
    assert.ok(commands.some((t) => t.includes(markup) && t.includes('error 1502')), commands.join('\n'));
    assert.equal(await browser.evaluate('document.querySelectorAll("#commands *:not(li):not(span)").length'), 0, 'no element from a text');
    assert.equal(await browser.evaluate('window.injected'), undefined);
    assert.match(await browser.evaluate('document.getElementById("client-address").textContent'), /^127\.0\.0\.1:\d+$/);

    // The CSV: every point, in the system it was taken in.
    const csv = (await browser.evaluate('cmmView.csv()')).trim().split('\r\n');
    assert.equal(csv[0], 'number,x,y,z,i,j,k,probe,radius,system,source,time');
    assert.equal(csv.length, touches.length + 1);
    assert.equal(csv[1].split(',').slice(0, 4).join(','), ['1', ...inPart(touches[0].point).map((v) => v.toFixed(4))].join(','));

    // docs/view.md's picture: the probe moving on, its trail, the points.
    await sim.ok('set COM1 path circle 200 280 280 70 6');
    const seen = await browser.evaluate('cmmView.stats.positions');
    await browser.waitFor(`cmmView.stats.positions > ${seen} + 90`, kWait, 'three seconds of positions');
    await browser.evaluate('document.getElementById("reset").click()');
    await browser.screenshot(process.env.CMMARM_VIEW_SCREENSHOT || path.join(process.cwd(), 'view.png'));
    ipp.close();
  },

  async link({ sim, server, browser }) {
    // Only reading, only at its loopback names.
    const requests = [
      ['GET', '', null, 200], ['GET', 'view.js', null, 200], ['HEAD', 'events', null, 200],
      ['GET', 'nothing', null, 404], ['GET', '../server.cpp', null, 404],
      ['POST', '', null, 405], ['PUT', 'events', null, 405], ['DELETE', 'view.js', null, 405],
      ['GET', '', 'localhost', 200], ['GET', '', 'attacker.example:' + server.view, 403],
    ];
    for (const [method, file, host, want] of requests)
      assert.equal(await status(server.url + file, method, host), want, `${method} /${file} Host ${host}`);
    await browser.open(server.url);
    await browser.waitFor('cmmView.link && cmmView.link.state === "connected"', kWait, 'connected');
    await sim.ok('silent COM1 on');
    await browser.waitFor('document.getElementById("link-state").textContent === "lost"', kWait, 'lost');
    const lost = await browser.evaluate('cmmView.link');
    assert.ok(lost.stale > 0, 'stale copies counted: ' + JSON.stringify(lost));
    await sim.ok('silent COM1 off');
    await browser.waitFor('document.getElementById("link-state").textContent === "connected"', kWait, 'connected again');
    await browser.waitFor('cmmView.link.freshPerSecond > 0', kWait, 'fresh samples counted again');
  },

  async restart({ sim, server, browser }) {
    await browser.open(server.url);
    const first = await browser.waitFor('cmmView.link && cmmView.started', kWait, 'the first server');
    let ipp = await session(server.ipp);
    await touch(sim, [120, 220, 320], [0, 0, 1]);
    await ipp.expect('E0000 # PtMeas(');
    await browser.waitFor('cmmView.points.length === 1', kWait, 'the first server\'s point');
    ipp.close();

    await server.stop();
    await browser.waitFor('document.getElementById("stream").textContent === "reconnecting"', kWait,
      'the page seeing the server gone');
    const again = await startServer({ view: `127.0.0.1:${server.view}` });
    await browser.waitFor(`cmmView.started !== ${first} && cmmView.link && cmmView.link.state === "connected"` +
      ' && document.getElementById("stream").textContent === "live"', kWait, 'the page live on the new server');
    assert.equal(await browser.evaluate('cmmView.points.length'), 0, 'a new server has no points yet');
    ipp = await session(again.ipp);
    await touch(sim, [130, 230, 330], [0, 0, 1]);
    await ipp.expect('E0000 # PtMeas(');
    await browser.waitFor('document.querySelector(\'#points tbody tr[data-number="1"]\')', kWait,
      'the new server\'s first point');
    ipp.close();
    await again.stop();
  },
};

async function main() {
  const name = process.argv[2];
  if (!cases[name]) throw new Error(`usage: view_test.mjs ${Object.keys(cases).join('|')}`);
  const sim = await Sim.connect();
  await sim.ok('role COM1 controller');
  // As on a cable: 115200 baud, paced at that rate.
  await sim.ok('set COM1 line 115200 n');
  await sim.ok('set COM1 pacing on');
  await sim.ok('set COM1 point 100 200 300 30 60 0');
  let server, browser;
  try {
    server = await startServer();
    browser = await openBrowser();
    await cases[name]({ sim, server, browser });
    console.log(`ok: view ${name}`);
  } catch (e) {
    if (server) console.error('cmmserver said:\n  ' + server.output.join('\n  '));
    throw e;
  } finally {
    if (browser) await browser.close();
    if (server) await server.stop();
    sim.close();
  }
}

main().catch((e) => { console.error(`FAIL: view ${process.argv[2]}: ${e.stack || e}`); process.exit(1); });
