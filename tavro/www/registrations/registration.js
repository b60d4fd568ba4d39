// The registration form: the pages, elements and fields the form engine answers. Every exchange posts
// all values entered so far, the page shown and whether to go forward; the engine answers the whole
// form again with its show-if logic, limits, errors, payment pages and, once saved, the confirmation.
import { t, params, endpoint, fetchJSON, postJSON, el, valueText, showFailure, safeHref, addStyle, countrySelect } from '../shared/page.js';

const ident = { eventid: params.get('eventid') || '', rname: params.get('rname') || '', key: params.get('key') || '' };
const testKey = params.get('testkey') || '';

const app = document.getElementById('app');
const state = { regID: '', values: {}, paymentValues: {}, lines: 0, resp: null, paymentMethod: null };
// The payment service's token of a finished payment, handed in with the first exchange only.
let paymentToken = params.get('paymentToken') || '';

// The address the payment provider sends the browser back to: this page without the provider's tokens.
function returnURL() {
  const u = new URL(location.href);
  for (const k of ['token', 'authToken', 'paymentToken']) u.searchParams.delete(k);
  u.hash = '';
  return u.toString();
}

async function exchange(extra) {
  const body = Object.assign({
    RegID: state.regID, Values: state.values, PaymentValues: state.paymentValues, Lines: state.lines, URL: returnURL(),
  }, extra || {});
  if (testKey) body.TestKey = testKey;
  // The payment state goes back only from the payment pages: on a form page its values would replace
  // what was changed after going back.
  if (state.resp && state.resp.State && /^Pay[12]$/.test(body.StepID || '')) {
    body.State = state.paymentMethod ? Object.assign({}, state.resp.State, { PaymentMethod: state.paymentMethod }) : state.resp.State;
  }
  const query = {};
  if (paymentToken) query.paymentToken = paymentToken;
  return postJSON(endpoint('/api/registrations/request', ident, query), body);
}

async function send(extra) {
  collect();
  busy(true);
  try {
    show(await exchange(extra));
  } catch (e) {
    showError(e);
  } finally {
    busy(false);
  }
}

function busy(on) {
  app.querySelectorAll('button').forEach((b) => { b.disabled = on; });
}

// A refusal of the engine shows above the form; the organiser's own texts come sanitised.
function showError(e) {
  let box = app.querySelector('.reg-error');
  if (!box) {
    box = el('div', { class: 'reg-error', role: 'alert' });
    app.prepend(box);
  }
  const msg = e.message || String(e);
  if (msg.startsWith('CUSTOMERROR:')) box.innerHTML = msg.slice('CUSTOMERROR:'.length);
  else box.textContent = msg;
}

function currentStep() {
  const r = state.resp;
  return r && r.Steps ? r.Steps[r.StepIndex] : null;
}

// ---- values ---------------------------------------------------------------------------------------

function collect() {
  app.querySelectorAll('[data-id]').forEach((input) => {
    const id = input.dataset.id;
    let v;
    if (input.type === 'checkbox') v = input.checked;
    else if (input.dataset.json !== undefined) {
      try { v = JSON.parse(input.value); } catch (e) { v = input.value; }
    } else if (input.dataset.number !== undefined) {
      v = input.value === '' ? '' : Number(String(input.value).replace(',', '.'));
      if (Number.isNaN(v)) v = input.value;
    } else v = input.value;
    if (id.startsWith('Pay_')) state.paymentValues[id] = v;
    else state.values[id] = v;
  });
}

function isoDate(v) {
  const m = /^(\d{4}-\d{2}-\d{2})/.exec(String(v || ''));
  return m ? m[1] : '';
}

// ---- elements -------------------------------------------------------------------------------------

// The value of a choice list's "no choice" entry: empty, or 0 as the contest field opens with.
function noChoice(v) {
  return v === '' || v === 0 || v == null;
}

// An option shows its label; one without shows its value, but the "no choice" entry stays blank.
function optionLabel(o) {
  if (o.Label) return o.Label;
  return noChoice(o.Value) ? '' : valueText(o.Value);
}

function fieldInput(e, f) {
  const id = 'e_' + e.ID;
  const v = f.Value;
  const ct = String(f.ControlType || '').toLowerCase();
  const base = { id, 'data-id': e.ID, 'data-name': f.Name || '', name: e.ID };
  if (f.Mandatory) base['aria-required'] = 'true';
  let input;
  if (ct === 'hidden') {
    return el('input', Object.assign(base, { type: 'hidden', value: v == null ? '' : String(v) }));
  }
  if ((f.Values && f.Values.length && ct !== 'propose') || ct === 'dropdown') {
    input = el('select', Object.assign(base, { 'data-json': '' }));
    // A value not set yet is the "no choice" entry, which the engine offers itself.
    const cur = v == null ? '' : v;
    const same = (o) => String(o.Value) === String(cur) || (noChoice(o.Value) && noChoice(cur));
    const chosen = (f.Values || []).find(same);
    if (!chosen) input.appendChild(el('option', { value: JSON.stringify(cur), text: '' }));
    for (const o of f.Values || []) {
      const opt = el('option', { value: JSON.stringify(o.Value), text: optionLabel(o), disabled: !!o.SoldOut });
      if (o === chosen) opt.selected = true;
      input.appendChild(opt);
    }
  } else if (ct === 'country') {
    input = countrySelect(Object.assign(base, { 'data-number': '' }), v);
  } else if (ct === 'checkbox') {
    input = el('input', Object.assign(base, { type: 'checkbox' }));
    input.checked = v === true || v === 1 || v === '1' || v === 'true';
  } else if (ct === 'textarea') {
    input = el('textarea', Object.assign(base, { rows: 4 }));
    input.value = v == null ? '' : String(v);
  } else if (ct === 'file' || ct === 'picture' || ct === 'signature') {
    return uploadInput(e, f, base);
  } else {
    const attrs = Object.assign(base, { type: 'text', value: v == null ? '' : valueText(v) });
    if (ct === 'integer') { attrs.inputmode = 'numeric'; attrs['data-number'] = ''; }
    if (ct === 'decimal' || ct === 'currency') { attrs.inputmode = 'decimal'; attrs['data-number'] = ''; }
    if (ct === 'password') attrs.type = 'password';
    if (ct === 'phonenumber') attrs.type = 'tel';
    if (ct === 'date' && (v == null || v === '' || isoDate(v))) { attrs.type = 'date'; attrs.value = isoDate(v); }
    if (f.YearFrom > 0 && attrs.type === 'date') attrs.min = f.YearFrom + '-01-01';
    if (f.YearTo > 0 && attrs.type === 'date') attrs.max = f.YearTo + '-12-31';
    if (f.MaxLen > 0) attrs.maxlength = f.MaxLen;
    if (f.MinLen > 0) attrs.minlength = f.MinLen;
    if (f.Placeholder) attrs.placeholder = f.Placeholder;
    if (ct === 'propose' && f.Values && f.Values.length) {
      attrs.list = id + '_list';
      input = el('span', {}, el('input', attrs), el('datalist', { id: id + '_list' },
        f.Values.map((o) => el('option', { value: valueText(o.Value), text: o.Label || '' }))));
      return input;
    }
    input = el('input', attrs);
  }
  // The engine asks to hear at once of a change that alters the form (show-if logic, fees).
  if (f.ForceUpdate) input.addEventListener('change', () => send({ StepID: currentStep().ID }));
  return input;
}

function uploadInput(e, f, base) {
  const holder = el('input', Object.assign({}, base, { type: 'hidden', value: f.Value == null ? '' : String(f.Value) }));
  const status = el('span', { class: 'upload-status', text: f.Value ? t('uploaded') : '' });
  const file = el('input', { type: 'file', id: base.id + '_file', accept: String(f.ControlType).toLowerCase() === 'file' ? null : 'image/*',
    onchange: async () => {
      const chosen = file.files && file.files[0];
      if (!chosen) return;
      status.textContent = t('uploading');
      try {
        const q = { filename: chosen.name };
        if (testKey) q.testkey = testKey;
        holder.value = await fetchJSON(endpoint('/api/registrations/upload', ident, q), { method: 'POST', body: chosen });
        status.textContent = t('uploaded') + ': ' + chosen.name;
      } catch (err) {
        status.textContent = err.message;
      }
    } });
  return el('span', { class: 'upload' }, file, holder, status);
}

function errorsOf(e) {
  return (e.Errors || []).length ? el('ul', { class: 'errors', role: 'alert' }, e.Errors.map((m) => el('li', { text: m }))) : null;
}

function money(v) {
  const c = (state.resp && state.resp.Currency) || '';
  const n = Number(v);
  return (Number.isFinite(n) ? n.toFixed(2) : valueText(v)) + (c ? ' ' + c : '');
}

function feesTable(fees) {
  if (!fees || typeof fees !== 'object' || Array.isArray(fees)) return el('span', { text: valueText(fees) });
  const body = el('tbody');
  for (const f of fees.Fees || []) {
    body.appendChild(el('tr', {}, el('td', { text: valueText(f.Qty) }), el('td', { text: f.Name || '' }),
      el('td', { class: 'amount', text: money(Number(f.Price) * Number(f.Qty || 1)) })));
  }
  for (const x of fees.Taxes || []) {
    body.appendChild(el('tr', { class: 'tax' }, el('td'), el('td', { text: t('tax') + ' ' + valueText(x.Rate) + ' %' }),
      el('td', { class: 'amount', text: money(x.Amount) })));
  }
  const foot = el('tfoot', {}, el('tr', {}, el('td'), el('th', { text: t('sumWithTax') }), el('th', { class: 'amount', text: money(fees.SumWithTax !== undefined ? fees.SumWithTax : fees.Sum) })));
  if (Number(fees.AlreadyPaid)) foot.appendChild(el('tr', {}, el('td'), el('td', { text: t('paid') }), el('td', { class: 'amount', text: money(fees.AlreadyPaid) })));
  return el('table', { class: 'fees' }, body, foot);
}

function methodsList(e) {
  let methods = e.ShowValue;
  if (!Array.isArray(methods)) methods = [];
  return el('div', { class: 'methods' }, methods.map((m) => el('button', { type: 'button', class: 'method', 'data-method': m.ID,
    onclick: () => { state.paymentMethod = m; send({ StepID: currentStep().ID, Proceed: true }); } },
    el('span', { class: 'method-name', text: m.Name || m.NameShort || '' }),
    Number(m.EntryFee) ? el('span', { class: 'method-fee', text: Number(m.EntryFee).toFixed(2) + ' ' + (m.Currency || '') }) : null)));
}

function styleOf(node, e) {
  for (const s of e.Styles || []) if (s && s.Attribute) node.style.setProperty(String(s.Attribute), String(s.Value || ''));
}

function lineButtons(e) {
  if (!e.ShowAddLines && !e.RemoveAddLines) return null;
  return el('div', { class: 'line-buttons' },
    e.ShowAddLines ? el('button', { type: 'button', class: 'secondary add-line', text: t('addLine'),
      onclick: () => send({ StepID: currentStep().ID, AddLines: true }) }) : null,
    e.RemoveAddLines ? el('button', { type: 'button', class: 'secondary remove-line', text: t('removeLine'),
      onclick: () => send({ StepID: currentStep().ID, RemoveLines: true }) }) : null);
}

function element(e) {
  const cls = ['el', 'el-' + (e.Type || 'none'), e.ClassName || ''].join(' ');
  let node;
  switch (e.Type) {
    case 'Field': {
      if (!e.Field) { node = el('div', { class: cls }); break; }
      const f = e.Field;
      const input = fieldInput(e, f);
      if (String(f.ControlType).toLowerCase() === 'hidden') return input;
      const label = el('label', { for: 'e_' + e.ID }, e.Label, f.Mandatory ? el('span', { class: 'mandatory', title: t('mandatory'), text: ' *' }) : null);
      node = el('div', { class: cls + ((e.Errors || []).length ? ' has-error' : ''), 'data-element': e.ID },
        String(f.ControlType).toLowerCase() === 'checkbox' ? el('div', { class: 'check' }, input, label) : [label, input], errorsOf(e));
      break;
    }
    case 'FieldNonEditable':
      node = el('div', { class: cls, 'data-element': e.ID }, el('span', { class: 'label', text: e.Label }),
        el('span', { class: 'value', text: valueText(e.Field ? e.Field.Value : '') }), errorsOf(e));
      break;
    case 'Value':
      node = el('div', { class: cls, 'data-element': e.ID }, el('span', { class: 'label', text: e.Label }),
        el('span', { class: 'value', text: valueText(e.ShowValue) }), errorsOf(e));
      break;
    case 'EntryFees':
      node = el('div', { class: cls }, e.Label ? el('span', { class: 'label', text: e.Label }) : null, feesTable(e.ShowValue), errorsOf(e));
      break;
    case 'PaymentMethods':
      node = el('div', { class: cls }, methodsList(e), errorsOf(e));
      break;
    case 'HTML': {
      // The engine delivers this label sanitised.
      node = el('div', { class: cls });
      node.innerHTML = e.Label || '';
      break;
    }
    case 'Picture':
      node = el('div', { class: cls }, el('img', { alt: '', src: endpoint('/api/registrations/picture', ident, testKey ? { name: e.Label, testkey: testKey } : { name: e.Label }) }));
      break;
    case 'Text':
      node = el('p', { class: cls, text: e.Label });
      break;
    default:
      node = el('div', { class: cls }, e.Label ? el('h3', { class: 'box-title', text: e.Label }) : null);
  }
  styleOf(node, e);
  for (const c of e.Children || []) node.appendChild(element(c));
  const lines = lineButtons(e);
  if (lines) node.appendChild(lines);
  return node;
}

// ---- pages ----------------------------------------------------------------------------------------

function redirect(r) {
  const url = safeHref(r.URL);
  if (!url) return false;
  const p = r.Params || {};
  if (!Object.keys(p).length) { location.assign(url); return true; }
  const form = el('form', { method: 'POST', action: url }, Object.entries(p).map(([k, v]) => el('input', { type: 'hidden', name: k, value: v })));
  document.body.appendChild(form);
  form.submit();
  return true;
}

function show(resp) {
  state.resp = resp;
  state.regID = resp.RegID || state.regID;
  state.lines = resp.Lines || 0;
  addStyle(resp.CSS || '', 'form-css');
  document.title = resp.Title || resp.Name || document.title;
  const steps = resp.Steps || [];
  const head = el('header', { class: 'reg-head' }, el('h1', { id: 'title', text: resp.Title || resp.Name || '' }),
    testKey ? el('p', { class: 'test-mode', text: t('testMode') }) : null);
  if (resp.StepIndex >= steps.length) {
    app.replaceChildren(head, confirmation(resp.Confirmation || {}));
    return;
  }
  const step = steps[resp.StepIndex];
  const nav = el('ol', { class: 'progress' }, steps.map((s, i) => el('li', { class: i === resp.StepIndex ? 'current' : i < resp.StepIndex ? 'done' : '', text: s.Title || String(i + 1) })));
  const page = el('form', { class: 'page ' + (step.CSSClass || ''), id: 'page', 'data-step': step.ID, novalidate: true,
    onsubmit: (ev) => { ev.preventDefault(); send({ StepID: step.ID, Proceed: true }); } });
  if (step.Title) page.appendChild(el('h2', { class: 'page-title', text: step.Title }));
  for (const e of step.Elements || []) page.appendChild(element(e));
  if (step.ShowAddLines) page.appendChild(lineButtons({ ShowAddLines: true, RemoveAddLines: false }));
  const bar = el('div', { class: 'buttons' });
  if (!step.HideBackButton && resp.StepIndex > 0) {
    bar.appendChild(el('button', { type: 'button', class: 'secondary', id: 'back', text: t('back'),
      onclick: () => send({ StepID: steps[resp.StepIndex - 1].ID }) }));
  }
  if (!step.HideNextButton) bar.appendChild(el('button', { type: 'submit', class: 'primary', id: 'next', text: step.ButtonText || '›' }));
  page.appendChild(bar);
  app.replaceChildren(head, nav, page);
  if (step.Redirect && step.Redirect.URL) {
    page.appendChild(el('p', { class: 'redirect', text: t('redirect') }));
    redirect(step.Redirect);
    return;
  }
  const firstError = app.querySelector('.has-error input, .has-error select, .has-error textarea');
  if (firstError) firstError.focus();
}

function confirmation(c) {
  const box = el('section', { class: 'confirmation', id: 'confirmation' });
  box.appendChild(el('h2', { text: c.Title || t('saved') }));
  // The engine sanitises the confirmation text.
  const text = el('div', { class: 'confirmation-text' });
  text.innerHTML = c.Text || '';
  box.appendChild(text);
  if ((c.IDs || []).length) box.appendChild(el('p', { class: 'ids', text: t('ids') + ' ' + c.IDs.join(', ') }));
  for (const [k, v] of Object.entries(c.PaymentDetails || {})) box.appendChild(el('p', { class: 'payment-detail' }, el('strong', { text: k + ': ' }), v));
  (c.ActionPrint || []).forEach((b64, i) => {
    const bytes = Uint8Array.from(atob(b64 || ''), (ch) => ch.charCodeAt(0));
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/pdf' }));
    box.appendChild(el('p', {}, el('a', { href: url, target: '_blank', rel: 'noopener', text: t('print') + ' ' + (i + 1) })));
  });
  if ((c.Errors || []).length) box.appendChild(el('ul', { class: 'errors' }, c.Errors.map((m) => el('li', { text: m }))));
  return box;
}

async function main() {
  if (!ident.eventid || !ident.rname || !ident.key) throw new Error(t('missing'));
  const extra = {};
  // Back from the payment provider: its tokens finish the payment; the engine restores the form.
  const providerToken = params.get('token');
  if (providerToken) {
    extra.PaymentProviderToken = providerToken;
    extra.AuthToken = params.get('authToken') || '';
  }
  const resp = await exchange(extra);
  // The tokens are used up: neither a later exchange nor a reload hands them in again.
  if (providerToken || paymentToken) history.replaceState(null, '', returnURL());
  paymentToken = '';
  show(resp);
}

main().catch((e) => showFailure(app, e));
