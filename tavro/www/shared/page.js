// What the public pages share: their address's parameters, calls to the public endpoints, the
// translated texts of the page and a DOM builder that writes every server value as text.

// The texts of the page, filled by the web server in the page's language (window.TEXTS of the page).
export function t(key, ...args) {
  const texts = window.TEXTS || {};
  let s = texts[key] || '';
  args.forEach((a, i) => { s = s.split('{' + i + '}').join(String(a)); });
  return s;
}

export const params = new URLSearchParams(location.search);

// The language the web server translated the page into ("de", "en-fr": English with the French texts),
// '' when the page was not translated.
export function pageLang() {
  const l = (document.documentElement.lang || '').toLowerCase();
  return /^[a-z]{2,3}(-[a-z]{2,8})?$/.test(l) ? l : '';
}

// Returns the address of a public endpoint with the given query on top of the page's own identification;
// its answers come in the page's language.
export function endpoint(path, base, query) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(base || {})) q.set(k, v);
  for (const [k, v] of Object.entries(query || {})) if (v !== undefined && v !== null) q.set(k, String(v));
  const lang = params.get('lang') || pageLang();
  if (lang && !q.has('lang')) q.set('lang', lang);
  return path + '?' + q.toString();
}

// The error of an answer: the server's {"error": …} text (either case), else the status line.
export class ServerError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

export function errorText(j) {
  if (!j || typeof j !== 'object') return '';
  const m = typeof j.error === 'string' ? j.error : j.Error;
  return typeof m === 'string' ? m : '';
}

async function errorOf(r) {
  let msg = '';
  try {
    const j = await r.json();
    msg = errorText(j);
  } catch (e) { /* not JSON */ }
  return new ServerError(msg || (r.status + ' ' + r.statusText), r.status);
}

// Fetches and returns the decoded JSON answer; throws a ServerError on a refusal or a network fault.
export async function fetchJSON(url, options) {
  let r;
  try {
    r = await fetch(url, Object.assign({ cache: 'no-store' }, options || {}));
  } catch (e) {
    throw new ServerError(t('connection'), 0);
  }
  if (!r.ok) throw await errorOf(r);
  const text = await r.text();
  return text === '' ? null : JSON.parse(text);
}

export function postJSON(url, body) {
  return fetchJSON(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
}

// Makes an element: attributes (on… handlers, "class", "text" for its text, others as attributes)
// and children (nodes, or values written as text).
export function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'text') e.textContent = String(v);
    else if (k === 'class') e.className = v;
    else if (k.startsWith('on') && typeof v === 'function') e.addEventListener(k.slice(2), v);
    else if (k in e && typeof v !== 'string') e[k] = v;
    else e.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    e.appendChild(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return e;
}

// Returns the text a value of the server shows (null and undefined as nothing).
export function valueText(v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'boolean') return v ? t('yes') : t('no');
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

// Returns the picture name of a list's image reference ("[img:" name "]", the prefix in any case, options
// after a "|" not part of the name); '' for any other value.
export function pictureName(v) {
  if (typeof v !== 'string' || v.length <= 6 || !v.endsWith(']') || v.slice(0, 5).toLowerCase() !== '[img:') return '';
  const name = v.slice(5, -1);
  const bar = name.indexOf('|', 1);
  return bar > 0 ? name.slice(0, bar) : name;
}

// Shows a message in place of the page's content: a page that fails never stays blank.
export function showFailure(root, err) {
  root.replaceChildren(el('div', { class: 'failure', role: 'alert' },
    el('h1', { text: t('failed') }),
    el('p', { class: 'failure-text', text: err && err.message ? err.message : String(err) })));
}

// A link target that is safe to put into href: web and mail addresses only.
export function safeHref(s) {
  const v = String(s || '').trim();
  return /^(https?:|mailto:)/i.test(v) ? v : '';
}

// Puts organiser CSS into the page as a style sheet (text, never markup).
export function addStyle(css, id) {
  if (!css) return;
  let s = id ? document.getElementById(id) : null;
  if (!s) {
    s = document.createElement('style');
    if (id) s.id = id;
    document.head.appendChild(s);
  }
  s.textContent = css;
}

// The countries of the reference data as [number, name] pairs in the page's language, fetched once.
let countriesPromise = null;
export function countries() {
  if (!countriesPromise) countriesPromise = fetchJSON(endpoint('/api/information/countries')).catch(() => []);
  return countriesPromise;
}

// A choice of a country by its number, the countries in the alphabetical order of the page's language
// (of its texts: "en-fr" sorts as French); the options arrive once the reference data is there.
export function countrySelect(attrs, value) {
  const sel = el('select', attrs, el('option', { value: '0', text: '' }));
  const lang = pageLang().split('-').pop() || undefined;
  const order = new Intl.Collator(lang, { sensitivity: 'base' });
  countries().then((list) => {
    const named = (list || []).filter(([, name]) => name).sort((a, b) => order.compare(a[1], b[1]));
    for (const [no, name] of named) {
      const o = el('option', { value: String(no), text: name });
      if (String(no) === String(value)) o.selected = true;
      sel.appendChild(o);
    }
  });
  return sel;
}
