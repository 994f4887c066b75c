// The live view's page: one stream of Server-Sent Events from cmmserver
// (EventSource tries again by itself when it breaks), drawn into the 3D
// scene and the panels. Read-only: nothing here sends anything back, and
// every text from the server reaches the page as text, never as markup.
'use strict';

const view = {
  started: 0, points: [], position: null, csy: null, probe: null, link: null, client: null,
  stats: { positions: 0, events: 0, rate: 0, connects: 0 },
};
window.cmmView = view;  // what the tests and a curious user may read

const $ = (id) => document.getElementById(id);
const mm = (v) => (v === null || v === undefined ? '-' : v.toFixed(4));
const unit = (v) => (v === null || v === undefined ? '-' : v.toFixed(6));
const clock = (ms) => (ms ? new Date(ms).toLocaleTimeString() : '-');
const text = (id, value) => { $(id).textContent = value; };

// ---- the 3D scene ----

const scene3d = (() => {
  const canvas = $('canvas');
  let renderer;
  try {
    renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
  } catch (e) {
    $('scene-note').hidden = false;
    $('scene-note').textContent = 'The 3D view needs WebGL, which this browser does not offer; the panels work without it.';
    return null;
  }
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0xfafbfc);
  const camera = new THREE.PerspectiveCamera(40, 1, 1, 200000);
  camera.up.set(0, 0, 1);
  camera.position.set(900, -1100, 800);
  const controls = new THREE.OrbitControls(camera, canvas);
  controls.enableDamping = false;

  const grid = new THREE.GridHelper(2000, 20, 0xb8c0cc, 0xdde2e8);
  grid.rotation.x = Math.PI / 2;  // the machine's XY plane, Z up
  scene.add(grid);
  const machineAxes = new THREE.AxesHelper(120);
  machineAxes.material.transparent = true;
  machineAxes.material.opacity = 0.45;
  scene.add(machineAxes);

  // The active system: three arrows at its origin.
  const active = new THREE.Group();
  const arrows = [0xd62728, 0x2ca02c, 0x1f77b4].map((color) => {
    const a = new THREE.ArrowHelper(new THREE.Vector3(1, 0, 0), new THREE.Vector3(), 200, color, 30, 14);
    active.add(a);
    return a;
  });
  scene.add(active);

  const tip = new THREE.Mesh(new THREE.SphereBufferGeometry(5, 20, 14), new THREE.MeshBasicMaterial({ color: 0xe8590c }));
  scene.add(tip);
  const shaftGeometry = new THREE.BufferGeometry();
  shaftGeometry.setAttribute('position', new THREE.Float32BufferAttribute(new Float32Array(6), 3));
  const shaft = new THREE.Line(shaftGeometry, new THREE.LineBasicMaterial({ color: 0x495057 }));
  scene.add(shaft);

  const trailMax = 600;
  const trailGeometry = new THREE.BufferGeometry();
  trailGeometry.setAttribute('position', new THREE.Float32BufferAttribute(new Float32Array(trailMax * 3), 3));
  const trail = new THREE.Line(trailGeometry, new THREE.LineBasicMaterial({ color: 0xf08c00 }));
  scene.add(trail);
  const trailPoints = [];  // {t, x, y, z}, the last seconds

  let pointsGeometry = new THREE.BufferGeometry();
  const pointsMaterial = new THREE.PointsMaterial({ color: 0x1864ab, size: 9, sizeAttenuation: false });
  const markers = new THREE.Points(pointsGeometry, pointsMaterial);
  scene.add(markers);
  const newest = new THREE.Mesh(new THREE.SphereBufferGeometry(4, 16, 12), new THREE.MeshBasicMaterial({ color: 0xf03e3e }));
  newest.visible = false;
  scene.add(newest);

  let pending = false, fitted = false;
  const render = () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      const w = canvas.clientWidth, h = canvas.clientHeight;
      if (canvas.width !== w || canvas.height !== h) {
        renderer.setSize(w, h, false);
        camera.aspect = w / Math.max(h, 1);
        camera.updateProjectionMatrix();
      }
      renderer.render(scene, camera);
    });
  };
  controls.addEventListener('change', render);
  window.addEventListener('resize', render);

  const fit = () => {
    const box = new THREE.Box3();
    if (view.position) box.expandByPoint(new THREE.Vector3(view.position.x, view.position.y, view.position.z));
    for (const p of view.points) box.expandByPoint(new THREE.Vector3(...p.machine));
    if (view.csy) box.expandByPoint(new THREE.Vector3(...view.csy.origin));
    const center = box.getCenter(new THREE.Vector3());
    const size = Math.max(box.getSize(new THREE.Vector3()).length(), 200);
    controls.target.copy(center);
    // From the front right, above: X to the right, Y away, Z up.
    camera.position.copy(center).add(new THREE.Vector3(0.45, -0.8, 0.55).multiplyScalar(size * 1.5));
    controls.update();
    render();
  };
  $('reset').addEventListener('click', fit);

  return {
    position(p, now) {
      // The stream sends a position only when it moved.
      tip.position.set(p.x, p.y, p.z);
      // The shaft from the tip back up, along the probe's axis.
      const t = p.theta * Math.PI / 180, f = p.phi * Math.PI / 180;
      const d = [-Math.sin(t) * Math.sin(f), Math.sin(t) * Math.cos(f), -Math.cos(t)];
      const s = shaftGeometry.attributes.position;
      s.setXYZ(0, p.x, p.y, p.z);
      s.setXYZ(1, p.x + 160 * d[0], p.y + 160 * d[1], p.z + 160 * d[2]);
      s.needsUpdate = true;
      trailPoints.push({ t: now, x: p.x, y: p.y, z: p.z });
      while (trailPoints.length > trailMax || (trailPoints.length && now - trailPoints[0].t > 5000)) trailPoints.shift();
      const a = trailGeometry.attributes.position;
      trailPoints.forEach((q, i) => a.setXYZ(i, q.x, q.y, q.z));
      a.needsUpdate = true;
      trailGeometry.setDrawRange(0, trailPoints.length);
      trailGeometry.computeBoundingSphere();
      if (!fitted) { fitted = true; fit(); }
      render();
    },
    csy(c) {
      active.position.set(...c.origin);
      c.axes.forEach((axis, i) => arrows[i].setDirection(new THREE.Vector3(...axis).normalize()));
      render();
    },
    points(list) {
      const flat = new Float32Array(list.length * 3);
      list.forEach((p, i) => flat.set(p.machine, i * 3));
      pointsGeometry.dispose();
      pointsGeometry = new THREE.BufferGeometry();
      pointsGeometry.setAttribute('position', new THREE.Float32BufferAttribute(flat, 3));
      markers.geometry = pointsGeometry;
      newest.visible = list.length > 0;
      if (list.length) newest.position.set(...list[list.length - 1].machine);
      render();
    },
    fit,
  };
})();

// ---- the panels ----

function showLink(l) {
  view.link = l;
  const state = $('link-state');
  state.textContent = l.state;
  state.className = 'state ' + l.state;
  text('link-rate', l.freshPerSecond.toFixed(1) + ' a second (' + l.fresh + ' in all)');
  text('link-stale', String(l.stale));
  text('link-fault', l.fault ? l.fault + ' at ' + clock(l.faultAt) : 'none');
  text('link-box', l.box ? l.box + ' at ' + clock(l.boxAt) : 'none');
}

function showProbe(p) {
  view.probe = p;
  text('probe', 'probe ' + p.index + ' (tool ' + p.tool + '), radius ' + mm(p.radius) + ' mm');
}

function showCsy(c) {
  view.csy = c;
  text('csy', c.name);
  if (scene3d) scene3d.csy(c);
  showReadout();
}

function outcomeClass(outcome) {
  if (!outcome) return 'waiting';
  return outcome.startsWith('error') ? 'error' : 'done';
}

function showClient(c) {
  view.client = c;
  text('client-address', c.connected ? c.address : c.address ? 'none (' + c.address + ' left)' : 'none');
  text('client-since', c.connected ? new Date(c.since).toLocaleString() : '-');
  const list = $('commands');
  list.replaceChildren();
  for (const k of c.recent.slice().reverse()) {
    const li = document.createElement('li');
    const tag = document.createElement('span');
    tag.textContent = k.tag;
    const line = document.createElement('span');
    line.className = 'text';
    line.textContent = k.text;
    const outcome = document.createElement('span');
    outcome.className = 'outcome ' + outcomeClass(k.outcome);
    outcome.textContent = k.outcome || 'waiting';
    li.append(tag, line, outcome);
    list.append(li);
  }
}

// The current position in the active system: x' = A (x - origin).
function inActive(p) {
  const c = view.csy;
  if (!c) return [p.x, p.y, p.z];
  const d = [p.x - c.origin[0], p.y - c.origin[1], p.z - c.origin[2]];
  return c.axes.map((a) => a[0] * d[0] + a[1] * d[1] + a[2] * d[2]);
}

function showReadout() {
  const p = view.position;
  if (!p) return;
  const a = inActive(p);
  text('readout', 'X ' + mm(a[0]) + '  Y ' + mm(a[1]) + '  Z ' + mm(a[2]) + '  (' + (view.csy ? view.csy.name : 'MachineCsy') + ')');
}

const kRows = 2000;  // rows kept in the table; the CSV has every point

function row(p) {
  const tr = document.createElement('tr');
  tr.dataset.number = p.number;
  const cells = [p.number, mm(p.active[0]), mm(p.active[1]), mm(p.active[2]), unit(p.ijk[0]), unit(p.ijk[1]),
    unit(p.ijk[2]), String(p.probe), p.csy, p.source, clock(p.at)];
  for (const value of cells) {
    const td = document.createElement('td');
    td.textContent = value;
    tr.append(td);
  }
  return tr;
}

function showPoints() {
  const body = $('points').tBodies[0];
  body.replaceChildren(...view.points.slice(-kRows).reverse().map(row));
  text('point-count', String(view.points.length));
  if (scene3d) scene3d.points(view.points);
}

function addPoint(p) {
  view.points.push(p);
  const body = $('points').tBodies[0];
  body.insertBefore(row(p), body.firstChild);
  while (body.rows.length > kRows) body.deleteRow(-1);
  text('point-count', String(view.points.length));
  if (scene3d) scene3d.points(view.points);
}

// Every point, in the active system each was taken in.
view.csv = () => {
  const quote = (s) => '"' + String(s).replace(/"/g, '""') + '"';
  const lines = ['number,x,y,z,i,j,k,probe,radius,system,source,time'];
  for (const p of view.points)
    lines.push([p.number, mm(p.active[0]), mm(p.active[1]), mm(p.active[2]), unit(p.ijk[0]), unit(p.ijk[1]),
      unit(p.ijk[2]), p.probe, mm(p.radius), quote(p.csy), quote(p.source), new Date(p.at).toISOString()].join(','));
  return lines.join('\r\n') + '\r\n';
};

$('csv').addEventListener('click', () => {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([view.csv()], { type: 'text/csv' }));
  link.download = 'points.csv';
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
});

// ---- the stream ----

let rateCount = 0, rateFrom = performance.now();

function connect() {
  const stream = new EventSource('/events');
  const on = (name, handle) => stream.addEventListener(name, (e) => {
    view.stats.events++;
    handle(JSON.parse(e.data));
  });
  stream.onopen = () => {
    view.stats.connects++;
    $('stream').textContent = 'live';
    $('stream').className = 'badge live';
  };
  stream.onerror = () => {
    $('stream').textContent = 'reconnecting';
    $('stream').className = 'badge waiting';
    // Refused outright, the stream gives up; a new one tries again.
    if (stream.readyState === EventSource.CLOSED) setTimeout(connect, 1000);
  };
  // Each connection starts with everything: a restarted server has other points.
  on('hello', (h) => { view.started = h.started; view.points = []; showPoints(); });
  on('link', showLink);
  on('probe', showProbe);
  on('csy', showCsy);
  on('client', showClient);
  on('points', (list) => { view.points = list; showPoints(); });
  on('point', addPoint);
  on('position', (p) => {
    const now = performance.now();
    view.position = p;
    view.stats.positions++;
    rateCount++;
    if (now - rateFrom >= 1000) {
      view.stats.rate = rateCount * 1000 / (now - rateFrom);
      text('rate', view.stats.rate.toFixed(0) + ' updates a second');
      rateCount = 0;
      rateFrom = now;
    }
    showReadout();
    if (scene3d) scene3d.position(p, now);
  });
}

connect();
