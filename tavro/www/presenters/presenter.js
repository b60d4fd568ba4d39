// The presenter screen: the windows of one screen of a presenter, laid out on the design's display
// size and scaled to the browser's window, each filled by its item type. List and last-reads windows
// follow the presenter socket and reconnect by themselves; the others refresh by the change counter.
import { t, params, endpoint, fetchJSON, el, valueText, pictureName, showFailure, addStyle, ServerError, errorText } from '../shared/page.js';

const ident = { eventid: params.get('eventid') || '', name: params.get('name') || '', key: params.get('key') || '' };
const REFRESH_MS = 30000;

const app = document.getElementById('app');
const tabs = document.getElementById('tabs');
const status = document.getElementById('status');
let config = null;
let current = null;        // { index, windows: [window view] }
let clockOffset = 0;       // server seconds of day minus the local clock's

// Fetches a JSON answer with its change counter; returns { changed: false } for an unchanged one.
async function fetchTagged(url, tag) {
  let r;
  try {
    r = await fetch(url, { cache: 'no-store', headers: tag ? { 'If-None-Match': tag } : {} });
  } catch (e) {
    throw new ServerError(t('connection'), 0);
  }
  if (r.status === 304) return { changed: false, tag };
  if (!r.ok) {
    let msg = r.status + ' ' + r.statusText;
    try { msg = errorText(await r.json()) || msg; } catch (e) { /* not JSON */ }
    throw new ServerError(msg, r.status);
  }
  return { changed: true, tag: r.headers.get('Etag') || '', data: await r.json() };
}

function num(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// Seconds of the day as h:mm:ss (days shown apart).
function clockText(sec, withDays) {
  const neg = sec < 0;
  let s = Math.floor(Math.abs(sec));
  const days = Math.floor(s / 86400);
  s -= days * 86400;
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  const text = h + ':' + String(m).padStart(2, '0') + ':' + String(r).padStart(2, '0');
  return (neg ? '-' : '') + (withDays && days ? days + ' ' + t('days') + ' ' : '') + text;
}

function serverNow() {
  const d = new Date();
  return d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds() + d.getMilliseconds() / 1000 + clockOffset;
}

async function syncClock() {
  try {
    const r = await fetch(endpoint('/api/presenter/servertime', ident), { cache: 'no-store' });
    if (!r.ok) return;
    const server = parseFloat(await r.text());
    const d = new Date();
    const local = d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds() + d.getMilliseconds() / 1000;
    if (Number.isFinite(server)) clockOffset = server - local;
  } catch (e) { /* keep the last offset */ }
}

// ---- list rendering -------------------------------------------------------------------------------

// A list value's cell: an image reference shows its picture (as the HTML list does), anything else its text.
function cell(v) {
  const name = pictureName(v);
  if (!name) return el('td', { text: valueText(v) });
  return el('td', {}, el('img', { class: 'value-image', alt: '', src: endpoint('/api/presenter/picture', ident, { picname: name }) }));
}

function fieldsOf(list) { return ((list && list.Fields) || []).filter((f) => !f.PreviewOnly); }

function headRow(fields) {
  return el('tr', {}, fields.map((f, i) => el('th', { 'data-col': i, text: f.Label || '' })));
}

function groupLabel(key) {
  const at = key.indexOf('_');
  return at >= 0 ? key.slice(at + 1) : key;
}

// The rows of a list answer: nested objects by group values, arrays of rows innermost.
function listRows(data, cols, tbody, depth) {
  if (Array.isArray(data)) {
    for (const row of data) {
      tbody.appendChild(el('tr', { class: 'row' }, cols.map((c) => cell(row[c]))));
    }
    return;
  }
  if (!data || typeof data !== 'object') return;
  for (const [key, inner] of Object.entries(data)) {
    tbody.appendChild(el('tr', { class: 'group group-' + depth },
      el('th', { colspan: Math.max(cols.length, 1), text: groupLabel(key) })));
    listRows(inner, cols, tbody, depth + 1);
  }
}

function listTable(ext) {
  const fields = fieldsOf(ext.List);
  const dataFields = ext.DataFields || [];
  const cols = fields.map((f, i) => {
    const at = dataFields.indexOf(f.Expression);
    return at >= 0 ? at : i;
  });
  const tbody = el('tbody');
  let data = ext.Data;
  if (typeof data === 'string') {
    try { data = JSON.parse(data); } catch (e) { data = []; }
  }
  listRows(data, cols, tbody, 1);
  if (!tbody.children.length) tbody.appendChild(el('tr', { class: 'empty' }, el('td', { colspan: Math.max(cols.length, 1), text: t('noData') })));
  return el('table', { class: 'list' }, el('thead', {}, headRow(fields)), tbody);
}

// Pages through content taller than its window, a page every PageTime seconds.
function pager(box, w) {
  const seconds = num(w.PageTime);
  if (seconds <= 0) return;
  setInterval(() => {
    if (box.scrollHeight <= box.clientHeight + 2) return;
    const next = box.scrollTop + box.clientHeight;
    box.scrollTop = next >= box.scrollHeight - 2 ? 0 : next;
  }, seconds * 1000);
}

// ---- the presenter socket -------------------------------------------------------------------------

function socket(screen, index, onMessage, onOpen) {
  let delay = 1000;
  const sock = { open: false, waiting: false };
  const open = () => {
    const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ws = new WebSocket(proto + '//' + location.host + endpoint('/api/presenter/websocket', ident, { screen, index }));
    ws.onopen = () => { delay = 1000; connected(sock, true); onOpen(); };
    ws.onmessage = (ev) => {
      let msg;
      try { msg = JSON.parse(ev.data); } catch (e) { return; }
      if (msg !== null) onMessage(msg);
    };
    ws.onclose = () => {
      connected(sock, false);
      setTimeout(open, delay);
      delay = Math.min(delay * 2, 10000);
    };
  };
  open();
}

// Open sockets and sockets waiting to reconnect; the page says so while one waits.
let live = 0, waiting = 0;
function connected(sock, on) {
  if (on) {
    live++;
    if (sock.waiting) { sock.waiting = false; waiting--; }
  } else {
    if (sock.open) live--;
    if (!sock.waiting) { sock.waiting = true; waiting++; }
  }
  sock.open = on;
  document.body.dataset.live = String(live);
  status.textContent = t('reconnecting');
  status.hidden = waiting === 0;
}

// ---- windows --------------------------------------------------------------------------------------

function windowURL(path, screen, index, query) {
  return endpoint(path, ident, Object.assign({ screen, index }, query || {}));
}

// A window whose content comes from the window route, redrawn when its change counter moves.
function polled(box, screen, index, draw, everyMs) {
  let tag = '';
  const load = async () => {
    try {
      const r = await fetchTagged(windowURL('/api/presenter/window', screen, index), tag);
      if (r.changed) { tag = r.tag; draw(r.data); }
      box.classList.remove('window-failed');
    } catch (e) {
      box.classList.add('window-failed');
      box.replaceChildren(el('p', { class: 'window-error', role: 'alert', text: e.message }));
      tag = '';
    }
  };
  load();
  if (everyMs) setInterval(load, everyMs);
  return load;
}

function htmlWindow(box, screen, index) {
  // Organiser HTML in a frame without scripts, forms or access to this page.
  const frame = el('iframe', { class: 'html-frame', sandbox: '', title: '' });
  box.appendChild(frame);
  polled(box, screen, index, (html) => {
    const policy = '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; img-src \'self\' data:; style-src \'unsafe-inline\'">';
    frame.srcdoc = policy + String(html || '');
    if (!frame.isConnected) box.replaceChildren(frame);
  }, REFRESH_MS);
}

function imageWindow(box, screen, index) {
  polled(box, screen, index, (name) => {
    box.replaceChildren(el('img', { class: 'image', alt: '', src: endpoint('/api/presenter/picture', ident, { picname: name }) }));
  }, REFRESH_MS);
}

function textWindow(box, screen, index) {
  polled(box, screen, index, (text) => box.replaceChildren(el('div', { class: 'text', text: valueText(text) })), REFRESH_MS);
}

function detail(details, ...names) {
  for (const [k, v] of Object.entries(details || {})) {
    if (names.includes(k.toLowerCase())) return v;
  }
  return undefined;
}

function secondsOf(v) {
  if (typeof v === 'number') return v;
  const s = String(v || '').trim();
  const m = /(\d{1,2}):(\d{2})(?::(\d{2}(?:\.\d+)?))?\s*$/.exec(s);
  if (m) return num(m[1]) * 3600 + num(m[2]) * 60 + num(m[3]);
  return num(s);
}

function countdownWindow(box, screen, index) {
  const face = el('div', { class: 'clock countdown' });
  const label = el('div', { class: 'clock-label' });
  box.append(label, face);
  let target = 0;
  polled(box, screen, index, (details) => {
    target = secondsOf(detail(details, 'time', 'target', 'countdownto', 'endtime', 'until'));
    label.textContent = valueText(detail(details, 'text', 'title', 'label') || '');
    if (!face.isConnected) box.replaceChildren(label, face);
  }, REFRESH_MS);
  setInterval(() => { face.textContent = clockText(Math.max(0, Math.ceil(target - serverNow())), true); }, 200);
}

function clockWindow(box, screen, index) {
  const face = el('div', { class: 'clock' });
  box.appendChild(face);
  let c = null;
  polled(box, screen, index, (data) => { c = data; if (!face.isConnected) box.replaceChildren(face); }, REFRESH_MS);
  setInterval(() => {
    if (!c) return;
    const now = serverNow();
    const t0 = num(c.Time);
    if (!t0 && !num(c.FullDays)) { face.textContent = clockText(now, false); return; }
    const elapsed = now + num(c.FullDays) * 86400 - t0;
    const before = String(c.BeforeT0Option || '').toLowerCase();
    if (elapsed >= 0) face.textContent = clockText(elapsed, true);
    else if (before.includes('hide')) face.textContent = '';
    else if (before.includes('zero')) face.textContent = clockText(0, false);
    else if (before.includes('time')) face.textContent = clockText(now, false);
    else face.textContent = clockText(Math.floor(elapsed), true);
  }, 200);
}

function listWindow(box, screen, index, w) {
  const load = polled(box, screen, index, (ext) => box.replaceChildren(listTable(ext)), REFRESH_MS);
  pager(box, w);
  socket(screen, index, () => load(), () => load());
}

function tableOf(rows, head) {
  const body = el('tbody');
  (rows || []).forEach((row, i) => {
    if (i === 0 && head) return;
    body.appendChild(el('tr', {}, (row || []).map((v) => el('td', { text: valueText(v) }))));
  });
  return el('table', { class: 'list' },
    head && rows && rows.length ? el('thead', {}, el('tr', {}, rows[0].map((v) => el('th', { text: valueText(v) })))) : null, body);
}

function statisticsWindow(box, screen, index) {
  polled(box, screen, index, (s) => box.replaceChildren(tableOf((s && s.Data) || [], true)), REFRESH_MS);
}

function overviewWindow(box, screen, index) {
  polled(box, screen, index, (o) => {
    // A cross table: a head row (the two row fields, the states present, the total) and a row per
    // contest and sex; the states are 1 not started, 2 started, 3 finished.
    const counts = new Map();
    const [head, ...rows] = (o && o.Data) || [];
    for (const row of rows) {
      const id = String(row[0]);
      const c = counts.get(id) || [0, 0, 0];
      for (let k = 2; k < head.length - 1; k++) {
        const state = num(head[k]);
        if (state >= 1 && state <= 3) c[state - 1] += num(row[k]);
      }
      counts.set(id, c);
    }
    const body = el('tbody');
    for (const contest of (o && o.Contests) || []) {
      if (contest.Inactive) continue;
      const c = counts.get(String(contest.ID)) || [0, 0, 0];
      body.appendChild(el('tr', { 'data-contest': contest.ID },
        el('th', { text: contest.Name || '' }), c.map((n) => el('td', { text: n })), el('td', { text: c[0] + c[1] + c[2] })));
    }
    box.replaceChildren(el('table', { class: 'list overview' },
      el('thead', {}, el('tr', {}, [t('contest'), t('notStarted'), t('started'), t('finished'), t('total')].map((h) => el('th', { text: h })))),
      body));
  }, REFRESH_MS);
}

// Last reads: the list's columns, a row on top for every passing the socket reports.
function lastReadsWindow(box, screen, index, w) {
  let fields = [];
  const tbody = el('tbody');
  const table = el('table', { class: 'list lastreads' }, el('thead'), tbody);
  const max = 100;
  polled(box, screen, index, (list) => {
    fields = fieldsOf(list);
    table.tHead.replaceChildren(headRow(fields));
    if (!table.isConnected) box.replaceChildren(table);
  });
  socket(screen, index, (msg) => {
    if (!Array.isArray(msg) || !msg.length) return;
    const id = String(msg[0]);
    const old = tbody.querySelector('tr[data-id="' + CSS.escape(id) + '"]');
    if (old) old.remove();
    const values = msg.slice(1, 1 + Math.max(fields.length, 1));
    tbody.prepend(el('tr', { class: 'row new', 'data-id': id }, values.map((v) => cell(v))));
    while (tbody.children.length > max) tbody.lastChild.remove();
  }, () => {});
  pager(box, w);
}

// A search box over the window's list (searchlist) or the chip check of a scanned code (chipcheck).
function searchWindow(box, screen, index, chip) {
  const input = el('input', { type: 'search', class: 'window-search', 'aria-label': chip ? t('chipcheck') : t('search'),
    placeholder: chip ? t('chipcheck') : t('search'), autocomplete: 'off' });
  const out = el('div', { class: 'search-out' });
  let fields = [];
  if (chip) polled(box, screen, index, (list) => { fields = fieldsOf(list); });
  const run = async (fromScanner) => {
    const value = input.value.trim();
    if (!value) return;
    try {
      if (chip) {
        const rows = await fetchJSON(windowURL('/api/presenter/chipcheck', screen, index, { value, fromScanner: fromScanner ? 1 : 0 }));
        const body = el('tbody');
        for (const row of rows || []) {
          const vals = row.length > fields.length && fields.length ? row.slice(row.length - fields.length) : row;
          body.appendChild(el('tr', {}, vals.map((v) => cell(v))));
        }
        out.replaceChildren(el('table', { class: 'list' }, el('thead', {}, headRow(fields)), body));
        input.select();
      } else {
        out.replaceChildren(listTable(await fetchJSON(windowURL('/api/presenter/search', screen, index, { value }))));
      }
    } catch (e) {
      out.replaceChildren(el('p', { class: 'window-error', role: 'alert', text: e.message }));
    }
  };
  box.append(el('form', { class: 'window-form', onsubmit: (ev) => { ev.preventDefault(); run(chip); } }, input), out);
}

const renderers = {
  html: htmlWindow,
  image: imageWindow,
  qrcode: textWindow,
  countdown: countdownWindow,
  clock: clockWindow,
  list: listWindow,
  statistics: statisticsWindow,
  eventoverview: overviewWindow,
  lastreads: lastReadsWindow,
  searchlist: (b, s, i) => searchWindow(b, s, i, false),
  chipcheck: (b, s, i) => searchWindow(b, s, i, true),
};

function applyStyles(box, w) {
  for (const s of w.Styles || []) {
    if (s && s.Attribute) box.style.setProperty(String(s.Attribute), String(s.Value || ''));
  }
  // A window's font size is that of its text: a clock's digits too, which are larger by default.
  if (num(w.FontSize) > 0) {
    box.style.fontSize = num(w.FontSize) + 'px';
    box.classList.add('sized');
  }
  if (num(w.Rotation)) box.style.transform = 'rotate(' + num(w.Rotation) + 'deg)';
}

// ---- screens --------------------------------------------------------------------------------------

function design() {
  const d = (config && config.DisplayDimensions) || {};
  return { w: num(d.Width) || 1920, h: num(d.Height) || 1080 };
}

function fit() {
  const stage = app.querySelector('.stage');
  if (!stage) return;
  const d = design();
  const scale = Math.min(window.innerWidth / d.w, window.innerHeight / d.h);
  stage.style.transform = 'scale(' + scale + ')';
  stage.style.left = Math.max(0, (window.innerWidth - d.w * scale) / 2) + 'px';
  stage.style.top = Math.max(0, (window.innerHeight - d.h * scale) / 2) + 'px';
}
window.addEventListener('resize', fit);

function showScreen(index) {
  const screen = config.Screens[index];
  const d = design();
  const stage = el('div', { class: 'stage', 'data-screen': index });
  stage.style.width = d.w + 'px';
  stage.style.height = d.h + 'px';
  if (screen.BackgroundColor) stage.style.backgroundColor = screen.BackgroundColor;
  if (screen.BackgroundImage) {
    stage.style.backgroundImage = 'url("' + endpoint('/api/presenter/picture', ident, { picname: screen.BackgroundImage }).replace(/"/g, '%22') + '")';
  }
  addStyle(screen.CSS || '', 'screen-css');
  (screen.Windows || []).forEach((w, i) => {
    const box = el('section', { class: 'window window-' + (w.ItemType || 'none'), 'data-type': w.ItemType || '', 'data-index': i });
    const full = !num(w.Width) || !num(w.Height);
    box.style.left = (full ? 0 : num(w.Left)) + 'px';
    box.style.top = (full ? 0 : num(w.Top)) + 'px';
    box.style.width = (full ? d.w : num(w.Width)) + 'px';
    box.style.height = (full ? d.h : num(w.Height)) + 'px';
    applyStyles(box, w);
    stage.appendChild(box);
    const render = renderers[w.ItemType];
    if (render) render(box, index, i, w);
  });
  app.replaceChildren(stage);
  current = { index };
  tabs.querySelectorAll('button').forEach((b) => b.classList.toggle('active', Number(b.dataset.screen) === index));
  document.title = config.Title || config.Name || document.title;
  fit();
}

function buildTabs(visible) {
  tabs.replaceChildren(...visible.map((i) => el('button', { type: 'button', 'data-screen': i,
    text: config.Screens[i].Title || String(i + 1), onclick: () => { location.search = withScreen(i); } })));
  tabs.hidden = visible.length < 2;
  if (config.AutoHideTabs && !tabs.hidden) {
    let timer = 0;
    const hide = () => { tabs.classList.add('auto-hidden'); };
    document.addEventListener('pointermove', () => { tabs.classList.remove('auto-hidden'); clearTimeout(timer); timer = setTimeout(hide, 3000); });
    timer = setTimeout(hide, 3000);
  }
}

function withScreen(i) {
  const q = new URLSearchParams(location.search);
  q.set('screen', String(i));
  return '?' + q.toString();
}

async function main() {
  if (!ident.eventid || !ident.name || !ident.key) throw new Error(t('missing'));
  config = await fetchJSON(endpoint('/api/presenter/config', ident));
  addStyle((config.GlobalCSS || '') + '\n' + (config.CSS || ''), 'presenter-css');
  const visible = (config.Screens || []).map((s, i) => (s.Disabled ? -1 : i)).filter((i) => i >= 0);
  if (!visible.length) throw new Error(t('noData'));
  await syncClock();
  setInterval(syncClock, 60000);
  buildTabs(visible);
  const wanted = parseInt(params.get('screen') || '', 10);
  showScreen(visible.includes(wanted) ? wanted : visible[0]);
}

document.getElementById('fullscreen').addEventListener('click', () => {
  if (document.fullscreenElement) document.exitFullscreen();
  else document.documentElement.requestFullscreen().catch(() => {});
});

main().catch((e) => showFailure(app, e));
