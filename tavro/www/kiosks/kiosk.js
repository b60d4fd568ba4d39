// The check-in kiosk: the screen the kiosk engine describes, step by step. Each exchange posts the
// participant, the step to reach and every value entered so far; the engine answers the whole screen.
import { t, params, endpoint, fetchJSON, postJSON, el, valueText, showFailure, safeHref, addStyle, countrySelect } from '../shared/page.js';

const ident = { eventid: params.get('eventid') || '', cname: params.get('cname') || '', key: params.get('key') || '' };
// Seconds without a touch after which the kiosk starts again for the next participant.
const idleSeconds = Math.max(5, parseInt(params.get('idle') || '60', 10) || 60);

const TYPE_CHOICE = 1, TYPE_YESNO = 2, TYPE_BIB = 3, TYPE_DATE = 5, TYPE_COUNTRY = 7, TYPE_EMAIL = 8;

const app = document.getElementById('app');
const state = { partID: 0, data: {}, screen: null, rows: null, searchText: '', notice: '' };
let idleTimer = 0;

function stepsOf(screen) { return (screen && screen.Steps) || []; }

// Whether an edit field takes a file: every field of a picture step (take or upload a picture), and
// one whose Special or EventTools name an upload or a picture.
function isUpload(step, f) {
  if (step.Type === 'picture') return true;
  const s = ((f.Special || '') + ' ' + (f.EventTools || '')).toLowerCase();
  return /\bupload\b|\bpicture\b|\bphoto\b/.test(s);
}

async function exchange(step) {
  const body = { PartID: state.partID, Step: step, Data: state.data };
  return postJSON(endpoint('/api/kiosk/request', ident), body);
}

function resetIdle() {
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => { if (state.partID || state.rows || state.notice) start(); }, idleSeconds * 1000);
}
['pointerdown', 'keydown', 'input'].forEach((ev) => document.addEventListener(ev, resetIdle, { passive: true }));

async function start() {
  state.partID = 0;
  state.data = {};
  state.rows = null;
  state.searchText = '';
  state.notice = '';
  try {
    show(await exchange(0));
  } catch (e) {
    showFailure(app, e);
  }
}

// Moves to a step; after the last one the engine saves and answers the start screen.
async function go(step) {
  const steps = stepsOf(state.screen);
  const finishing = step >= steps.length;
  busy(true);
  try {
    const screen = await exchange(step);
    // A save answers the start screen; a refused step comes back with its messages.
    if (finishing && !hasErrors(screen) && screen.CurrStep <= nextVisible(screen, -1)) {
      saved(screen);
      return;
    }
    show(screen);
  } catch (e) {
    showError(e);
  } finally {
    busy(false);
  }
}

function hasErrors(screen) {
  return stepsOf(screen).some((s) => (s.EditFields || []).some((f) => f.Error));
}

function busy(on) {
  app.querySelectorAll('button').forEach((b) => { b.disabled = on; });
}

function showError(e) {
  let box = app.querySelector('.kiosk-error');
  if (!box) {
    box = el('p', { class: 'kiosk-error', role: 'alert' });
    app.prepend(box);
  }
  box.textContent = e.message || String(e);
}

function previousStep(screen, from) {
  const steps = stepsOf(screen);
  for (let i = from - 1; i >= 0; i--) if (!steps[i].Hide) return i;
  return -1;
}

function header(screen) {
  document.getElementById('event').textContent = screen.EventName || '';
  const title = screen.Title || screen.EventName || t('search');
  document.getElementById('title').textContent = title;
  document.title = title;
  addStyle(screen.CSS, 'kiosk-css');
}

function show(screen) {
  state.screen = screen;
  header(screen);
  const steps = stepsOf(screen);
  const cur = screen.CurrStep;
  if (cur >= steps.length) {
    app.replaceChildren(el('p', { class: 'loading', text: t('saved') }));
    return;
  }
  const step = steps[cur];
  const box = el('section', { class: 'step', 'data-step': cur, 'data-type': step.Type || '' });
  if (step.Title || step.Label) box.appendChild(el('h2', { class: 'step-title', text: step.Title || step.Label }));
  if (step.Text) box.appendChild(el('p', { class: 'step-text', text: step.Text }));
  if (step.Type === 'search') box.appendChild(searchPart(step));
  box.appendChild(displayPart(step));
  const form = editPart(step);
  if (form) box.appendChild(form);
  box.appendChild(buttons(screen, cur, step));
  app.replaceChildren(box);
  const first = app.querySelector('.field-error input, .field-error select') || app.querySelector('input, select');
  if (first) first.focus();
  resetIdle();
}

function searchPart(step) {
  const input = el('input', { type: 'search', id: 'search', class: 'search-input', value: state.searchText,
    placeholder: t('searchHint'), 'aria-label': t('search'), autocomplete: 'off', enterkeyhint: 'search' });
  const list = el('ol', { class: 'results', id: 'results' });
  const shown = (step.SearchFields || []).filter((f) => f.Function !== 'SearchOnly');
  const fill = (rows) => {
    list.replaceChildren();
    if (rows === null) return;
    if (!rows.length) { list.appendChild(el('li', { class: 'no-results', text: t('noResults') })); return; }
    for (const row of rows) {
      const cells = row.slice(1).map((v, i) => el('span', { class: 'cell', 'data-col': shown[i] ? shown[i].Field : '', text: valueText(v) }));
      list.appendChild(el('li', {}, el('button', { type: 'button', class: 'result', 'data-id': row[0],
        onclick: () => choose(row[0]) }, cells)));
    }
  };
  const run = async () => {
    state.searchText = input.value.trim();
    if (!state.searchText) { state.rows = null; fill(null); return; }
    try {
      state.rows = await fetchJSON(endpoint('/api/kiosk/search', ident, { v: state.searchText })) || [];
      fill(state.rows);
    } catch (e) {
      showError(e);
    }
  };
  const form = el('form', { class: 'search', onsubmit: (ev) => { ev.preventDefault(); run(); } },
    input, el('button', { type: 'submit', class: 'primary', id: 'search-button', text: t('search') }));
  fill(state.rows);
  return el('div', {}, form, list);
}

function choose(id) {
  state.partID = Number(id) || 0;
  state.data = {};
  go(state.screen.CurrStep + 1);
}

function displayPart(step) {
  const dl = el('dl', { class: 'display' });
  for (const d of step.DisplayFields || []) {
    const pic = (name) => el('img', { class: 'picture', alt: d.Label || '',
      src: endpoint('/api/kiosk/picture', ident, { name, pid: state.partID }) });
    let value;
    switch (d.Type) {
      case 'link': {
        const href = safeHref(d.Value);
        value = href ? el('a', { href, target: '_blank', rel: 'noopener', text: d.Value }) : el('span', { text: d.Value });
        break;
      }
      case 'picture':
      case 'datadependentimage':
        value = d.Value ? pic(d.Value) : el('span');
        break;
      default:
        value = el('span', { text: valueText(d.Value) });
    }
    dl.append(el('dt', { text: d.Label || '' }), el('dd', { 'data-type': d.Type || '' }, value));
  }
  return dl;
}

function inputFor(f, id) {
  // What the participant typed stays in the field, also when the engine refused it.
  const v = Object.prototype.hasOwnProperty.call(state.data, f.Field) ? state.data[f.Field] : f.Value;
  const common = { id, name: f.Field, 'data-field': f.Field };
  if (f.Mandatory) common.required = true;
  if (f.Type === TYPE_CHOICE || (f.Values && f.Values.length)) {
    const sel = el('select', common);
    for (const o of f.Values || []) {
      const opt = el('option', { value: JSON.stringify(o.Value), text: o.Label || valueText(o.Value) });
      if (v !== null && v !== undefined && String(o.Value) === String(v)) opt.selected = true;
      sel.appendChild(opt);
    }
    sel.dataset.json = '1';
    return sel;
  }
  if (f.Type === TYPE_COUNTRY) {
    const sel = countrySelect(common, v);
    sel.dataset.json = '1';
    return sel;
  }
  if (f.Type === TYPE_YESNO) {
    const sel = el('select', common,
      el('option', { value: 'true', text: t('yes') }), el('option', { value: 'false', text: t('no') }));
    sel.value = v === true || v === 1 || v === '1' || v === 'true' ? 'true' : 'false';
    sel.dataset.json = '1';
    return sel;
  }
  const attrs = Object.assign({}, common, { value: v === null || v === undefined ? '' : String(v) });
  attrs.type = f.Type === TYPE_EMAIL ? 'email' : f.Type === TYPE_BIB ? 'text' : 'text';
  if (f.Type === TYPE_BIB) { attrs.inputmode = 'numeric'; attrs.pattern = '[0-9]*'; }
  if (f.MaxLen > 0) attrs.maxlength = f.MaxLen;
  if (f.MinLen > 0) attrs.minlength = f.MinLen;
  let hint = f.Placeholder || '';
  if (!hint && f.Type === TYPE_DATE) hint = (state.screen.SpecialDateFormat || '').toUpperCase();
  if (!hint && f.Format) hint = f.Format;
  if (hint) attrs.placeholder = hint;
  attrs.autocomplete = 'off';
  return el('input', attrs);
}

function uploadFor(f, id) {
  const holder = el('input', { type: 'hidden', id, 'data-field': f.Field, value: f.Value == null ? '' : String(f.Value) });
  const status = el('span', { class: 'upload-status', text: f.Value ? t('uploaded') : '' });
  const preview = el('img', { class: 'picture upload-preview', alt: '', hidden: true });
  const file = el('input', { type: 'file', accept: 'image/*', capture: 'environment', class: 'upload-input',
    'aria-label': f.Label || t('upload'),
    onchange: async () => {
      const chosen = file.files && file.files[0];
      if (!chosen) return;
      status.textContent = t('uploading');
      try {
        const path = await fetchJSON(endpoint('/api/kiosk/upload', ident, { filename: chosen.name }),
          { method: 'POST', body: chosen });
        holder.value = path;
        status.textContent = t('uploaded');
        if (chosen.type.startsWith('image/')) { preview.src = URL.createObjectURL(chosen); preview.hidden = false; }
      } catch (e) {
        status.textContent = e.message;
      }
    } });
  return el('span', { class: 'upload' }, file, holder, status, preview);
}

function editPart(step) {
  const fields = step.EditFields || [];
  if (!fields.length) return null;
  const form = el('div', { class: 'edit' });
  fields.forEach((f, i) => {
    const id = 'f' + i;
    const input = isUpload(step, f) ? uploadFor(f, id) : inputFor(f, id);
    const row = el('div', { class: 'field' + (f.Error ? ' field-error' : ''), 'data-row': f.Field },
      el('label', { for: id }, f.Label || f.Field, f.Mandatory ? el('span', { class: 'mandatory', title: t('mandatory'), text: ' *' }) : null),
      input,
      f.Error ? el('p', { class: 'error', role: 'alert', text: f.Error }) : null);
    form.appendChild(row);
  });
  return form;
}

function collect() {
  app.querySelectorAll('input[data-field], select[data-field]').forEach((input) => {
    const field = input.dataset.field;
    let v = input.value;
    if (input.dataset.json) {
      try { v = JSON.parse(v); } catch (e) { /* keep the text */ }
    }
    state.data[field] = v;
  });
}

function buttons(screen, cur, step) {
  const bar = el('div', { class: 'buttons' });
  const back = previousStep(screen, cur);
  if (state.partID) {
    bar.appendChild(el('button', { type: 'button', class: 'secondary', id: 'restart', text: t('restart'), onclick: start }));
  }
  if (back >= 0 && step.Type !== 'search') {
    bar.appendChild(el('button', { type: 'button', class: 'secondary', id: 'back', text: t('back'),
      onclick: () => { collect(); go(back); } }));
  }
  if (step.Type !== 'search') {
    const last = nextVisible(screen, cur) >= stepsOf(screen).length;
    bar.appendChild(el('button', { type: 'button', class: 'primary', id: 'next', text: last ? t('finish') : t('next'),
      onclick: () => { collect(); go(cur + 1); } }));
  }
  return bar;
}

function nextVisible(screen, from) {
  const steps = stepsOf(screen);
  let i = from + 1;
  while (i < steps.length && steps[i].Hide) i++;
  return i;
}

function saved(screen) {
  state.screen = screen;
  state.notice = 'saved';
  header(screen);
  const box = el('section', { class: 'step saved', id: 'saved' },
    el('h2', { class: 'step-title', text: t('saved') }),
    el('p', { class: 'step-text', text: t('savedHint') }));
  for (const p of screen.PrintActions || []) box.appendChild(printAction(p));
  box.appendChild(el('div', { class: 'buttons' },
    el('button', { type: 'button', class: 'primary', id: 'restart', text: t('restart'), onclick: start })));
  app.replaceChildren(box);
  state.partID = 0;
  state.data = {};
  // The next participant comes soon: a short pause with AutoFinish, the idle time otherwise.
  clearTimeout(idleTimer);
  idleTimer = setTimeout(start, screen.AutoFinish ? 5000 : idleSeconds * 1000);
}

// A certificate to print: the PDF in a frame of its own, printed from there.
function printAction(p) {
  const bytes = Uint8Array.from(atob(p.Data || ''), (c) => c.charCodeAt(0));
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/pdf' }));
  const frame = el('iframe', { class: 'print-frame', src: url, title: p.Name || '' });
  const button = el('button', { type: 'button', class: 'secondary print', text: t('print') + (p.Name ? ': ' + p.Name : ''),
    onclick: () => { try { frame.contentWindow.print(); } catch (e) { window.open(url, '_blank'); } } });
  return el('div', { class: 'print-action' }, button, frame);
}

if (!ident.eventid || !ident.cname || !ident.key) {
  showFailure(app, new Error(t('missing')));
} else {
  start();
}
