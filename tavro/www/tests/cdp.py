"""A small driver of headless Chromium over the DevTools protocol on a pipe (fds 3 and 4 of the browser),
with nothing but the Python standard library."""
import base64
import fcntl
import json
import os
import queue
import struct
import subprocess
import threading
import time

CHROMIUM = '/usr/bin/chromium'


def available():
    return os.path.exists(CHROMIUM)


class ProtocolError(Exception):
    pass


class Browser:
    """One headless Chromium with a fresh profile; pages are targets of it."""

    def __init__(self, profile_dir, log_path):
        os.makedirs(profile_dir, exist_ok=True)
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # Kept above the low numbers so that the child can place them at 3 and 4 without collisions.
        child_in = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD_CLOEXEC, 20)
        child_out = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD_CLOEXEC, 20)
        os.close(to_browser_r)
        os.close(from_browser_w)

        def place():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        args = [CHROMIUM, '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--disable-extensions', '--hide-scrollbars', '--mute-audio',
                '--user-data-dir=' + profile_dir, '--remote-debugging-pipe', 'about:blank']
        if os.geteuid() == 0:
            args.insert(1, '--no-sandbox')
        self._log = open(log_path, 'ab')
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
                                     preexec_fn=place, pass_fds=(3, 4))
        os.close(child_in)
        os.close(child_out)
        self._w = to_browser_w
        self._r = from_browser_r
        self._next = 0
        self._lock = threading.Lock()
        self._waiting = {}
        self.events = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.version = self.call('Browser.getVersion', timeout=60)

    def _read(self):
        buf = b''
        while True:
            try:
                chunk = os.read(self._r, 1 << 16)
            except OSError:
                chunk = b''
            if not chunk:
                break
            buf += chunk
            while b'\0' in buf:
                raw, buf = buf.split(b'\0', 1)
                msg = json.loads(raw.decode('utf-8'))
                if 'id' in msg:
                    with self._lock:
                        q = self._waiting.pop(msg['id'], None)
                    if q is not None:
                        q.put(msg)
                else:
                    self.events.put(msg)
        with self._lock:
            for q in self._waiting.values():
                q.put({'error': {'message': 'browser ended'}})
            self._waiting.clear()

    def call(self, method, params=None, session=None, timeout=30):
        with self._lock:
            self._next += 1
            ident = self._next
            q = queue.Queue()
            self._waiting[ident] = q
        msg = {'id': ident, 'method': method, 'params': params or {}}
        if session:
            msg['sessionId'] = session
        os.write(self._w, json.dumps(msg).encode('utf-8') + b'\0')
        try:
            answer = q.get(timeout=timeout)
        except queue.Empty:
            raise ProtocolError('%s: no answer in %s s' % (method, timeout))
        if 'error' in answer:
            raise ProtocolError('%s: %s' % (method, answer['error'].get('message')))
        return answer.get('result', {})

    def page(self, width, height, own_cookies=False):
        """A new tab; with own_cookies in a browser context of its own, whose cookies no other tab sees."""
        params = {'url': 'about:blank'}
        if own_cookies:
            params['browserContextId'] = self.call('Target.createBrowserContext')['browserContextId']
        target = self.call('Target.createTarget', params)['targetId']
        session = self.call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
        return Page(self, target, session, width, height)

    def close(self):
        try:
            self.call('Browser.close', timeout=10)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._w)
        self._log.close()


class Page:
    def __init__(self, browser, target, session, width, height):
        self.b = browser
        self.target = target
        self.session = session
        self.call('Page.enable')
        self.call('Runtime.enable')
        # Script errors of the page are kept, so that a failed wait can name them.
        self.call('Page.addScriptToEvaluateOnNewDocument', {'source': '''window.__errors = [];
            addEventListener('error', (e) => window.__errors.push(String(e.message)));
            addEventListener('unhandledrejection', (e) => window.__errors.push(String(e.reason && e.reason.stack || e.reason)));'''})
        self.resize(width, height)

    def call(self, method, params=None, timeout=30):
        return self.b.call(method, params, self.session, timeout)

    def resize(self, width, height):
        self.width, self.height = width, height
        self.call('Emulation.setDeviceMetricsOverride',
                  {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})

    def goto(self, url):
        self.call('Page.navigate', {'url': url})
        self.wait("document.readyState === 'complete'")

    def eval(self, expression):
        r = self.call('Runtime.evaluate', {'expression': expression, 'awaitPromise': True, 'returnByValue': True})
        if 'exceptionDetails' in r:
            raise ProtocolError('script failed: %s' % json.dumps(r['exceptionDetails'])[:800])
        return r.get('result', {}).get('value')

    def wait(self, condition, timeout=20):
        """Waits until the expression is true in the page; returns the time it took."""
        start = time.monotonic()
        while True:
            try:
                if self.eval('Boolean(%s)' % condition):
                    return time.monotonic() - start
            except ProtocolError:
                pass
            if time.monotonic() - start > timeout:
                raise AssertionError('page never met %s; it shows: %s' % (condition, self.text()[:1500]))
            time.sleep(0.05)

    def text(self):
        try:
            return self.eval('(document.body ? document.body.innerText : "") + '
                             '(window.__errors && window.__errors.length ? "\\nscript errors: " + window.__errors.join("; ") : "")') or ''
        except ProtocolError as e:
            return str(e)

    def html(self):
        return self.eval('document.documentElement.outerHTML') or ''

    def type(self, selector, value):
        """Sets an input's value the way typing does: the value, then input and change events."""
        self.eval('''(() => { const e = document.querySelector(%s); e.focus(); e.value = %s;
            e.dispatchEvent(new Event('input', {bubbles: true})); e.dispatchEvent(new Event('change', {bubbles: true})); })()'''
                  % (json.dumps(selector), json.dumps(value)))

    def click(self, selector):
        """A real mouse click at the middle of the element."""
        box = self.eval('''(() => { const e = document.querySelector(%s); if (!e) return null; e.scrollIntoView({block: 'center'});
            const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()''' % json.dumps(selector))
        if not box:
            raise AssertionError('no element %s; the page shows: %s' % (selector, self.text()[:1500]))
        for kind in ('mousePressed', 'mouseReleased'):
            self.call('Input.dispatchMouseEvent', {'type': kind, 'x': box[0], 'y': box[1], 'button': 'left', 'clickCount': 1})

    def screenshot(self, path):
        data = base64.b64decode(self.call('Page.captureScreenshot', {'format': 'png'})['data'])
        with open(path, 'wb') as f:
            f.write(data)
        return data

    def close(self):
        self.b.call('Target.closeTarget', {'targetId': self.target})


def png_size(data):
    """Width and height from a PNG's header."""
    if data[:8] != b'\x89PNG\r\n\x1a\n' or data[12:16] != b'IHDR':
        raise AssertionError('not a PNG')
    return struct.unpack('>II', data[16:24])


def png_ink(data):
    """The share of pixels that differ from the picture's most common colour (its background), read
    from an 8-bit, non-interlaced RGB or RGBA PNG such as Chromium's screenshots; every row is decoded,
    every fourth pixel of every second row counted."""
    import zlib
    from collections import Counter
    width, height = png_size(data)
    depth, colour, interlace = data[24], data[25], data[28]
    if depth != 8 or colour not in (2, 6) or interlace:
        raise AssertionError('unexpected PNG form %d/%d/%d' % (depth, colour, interlace))
    bpp = 3 if colour == 2 else 4
    idat, at = b'', 8
    while at < len(data):
        n = struct.unpack('>I', data[at:at + 4])[0]
        if data[at + 4:at + 8] == b'IDAT':
            idat += data[at + 8:at + 8 + n]
        at += 12 + n
    raw = zlib.decompress(idat)
    stride = width * bpp
    low = int.from_bytes(b'\x7f' * stride, 'big')
    high = int.from_bytes(b'\x80' * stride, 'big')
    prev = bytes(stride)
    counts = Counter()
    for y in range(height):
        f = raw[y * (stride + 1)]
        cur = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        if f == 2:
            # Bytewise sums without carries between the bytes, the whole row at once.
            a, b = int.from_bytes(cur, 'big'), int.from_bytes(prev, 'big')
            cur = (((a & low) + (b & low)) ^ ((a ^ b) & high)).to_bytes(stride, 'big')
        elif f != 0:
            line = bytearray(cur)
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                if f == 1:
                    line[i] = (line[i] + a) & 255
                elif f == 3:
                    line[i] = (line[i] + ((a + b) >> 1)) & 255
                else:
                    c = prev[i - bpp] if i >= bpp else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            cur = bytes(line)
        if y % 2 == 0:
            counts.update(cur[x:x + 3] for x in range(0, stride, 4 * bpp))
        prev = cur
    return 1 - counts.most_common(1)[0][1] / sum(counts.values())
