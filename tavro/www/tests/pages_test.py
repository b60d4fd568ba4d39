"""The public pages of the web folder in headless Chromium against the built programs on loopback: the
event server and the web server start on free ports of 127.0.0.1 in a temporary home, the demo event is
handed to the web server, and its kiosk, presenter, registration form and list are made through the
event API. Screenshots are checked by their size and beside the DOM.

    pages_test.py TAVRO QELSERVER2 [unittest options]
Screenshots stay in $WWW_SCREENSHOTS when that is set."""
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'lib', 'testsupport'))
import testprograms  # noqa: E402
from testprograms import free_port  # noqa: E402

TAVRO = QEL = ''


def pdf_images(pdf, home):
    """The (width, height) and object number of every picture placed in the PDF, as pdfimages lists them."""
    with tempfile.NamedTemporaryFile(dir=home, suffix='.pdf') as f:
        f.write(pdf)
        f.flush()
        out = subprocess.run(['pdfimages', '-list', f.name], check=True, capture_output=True, text=True, timeout=60).stdout
    rows = [l.split() for l in out.splitlines()[2:] if l.strip()]
    return [((int(r[3]), int(r[4])), int(r[10])) for r in rows if r[2] == 'image']


def pdf_text(pdf, home):
    """The text pdftotext reads from the PDF, in its layout's order."""
    with tempfile.NamedTemporaryFile(dir=home, suffix='.pdf') as f:
        f.write(pdf)
        f.flush()
        return subprocess.run(['pdftotext', f.name, '-'], check=True, capture_output=True, text=True, timeout=60).stdout


class Program(testprograms.Program):
    """A built program in the temporary home; the test follows the programs' steps by their debug lines."""

    def __init__(self, home, exe, args, env, out):
        super().__init__(home, exe, args, dict({'TAVRO_DEBUG_LEVEL': 'debug'}, **env), out)


class System:
    """Both servers with the demo event open and the event's public objects made."""

    def __init__(self):
        self.qel = self.web = self.browser = self.home = None
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        self.home = tempfile.mkdtemp(prefix='www-pages-')
        self.shots = os.environ.get('WWW_SCREENSHOTS') or os.path.join(self.home, 'screens')
        os.makedirs(self.shots, exist_ok=True)
        qport = free_port()
        self.qel = Program(self.home, QEL, ['--port', str(qport)], {}, 'qel.txt')
        self.qel.says('Listening on port %d' % qport)
        demo = os.path.join(os.path.dirname(TAVRO), '..', 'Resources', 'Demo3en.qel')
        self.event_file = os.path.join(self.home, 'city.qel')
        shutil.copyfile(demo, self.event_file)
        self.setting = {'ZV_LOCAL_EVENT_SERVER_PORT': str(qport)}
        self.port = free_port()
        self.starts = 0
        self.start_web()
        self.made = {}
        self.browser = cdp.Browser(os.path.join(self.home, 'profile'), os.path.join(self.home, 'chromium.log'))

    def start_web(self):
        """The web server on its port with the event handed to it, as the desktop's second start does."""
        self.starts += 1
        self.web = Program(self.home, TAVRO, ['-port', str(self.port)], self.setting, 'tavro%d.txt' % self.starts)
        self.web.says('Starting IPC Service')
        second = Program(self.home, TAVRO, [self.event_file], self.setting, 'second%d.txt' % self.starts)
        try:
            handed = second.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            second.proc.kill()
            second.proc.wait()
            raise
        if handed != 0:
            raise AssertionError('the hand-over failed:\n' + second.output())
        self.web.says('Finished opening event.')
        events = self.json('GET', '/api/local/eventlist')
        self.event = events[0]['ID']

    def request(self, method, path, body=None, headers=None):
        c = http.client.HTTPConnection('127.0.0.1', self.port, timeout=60)
        data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode('utf-8')
        c.request(method, path, body=data, headers=headers or {})
        r = c.getresponse()
        out = (r.status, {k.lower(): v for k, v in r.getheaders()}, r.read())
        c.close()
        return out

    def json(self, method, path, body=None):
        status, _, data = self.request(method, path, body)
        if status != 200:
            raise AssertionError('%s %s: %d %s' % (method, path, status, data[:500]))
        return json.loads(data) if data else None

    def api(self, method, what, body=None, **query):
        path = '/_%s/api/%s' % (self.event, what)
        if query:
            path += '?' + urllib.parse.urlencode(query)
        return self.json(method, path, body)

    def url(self, path):
        return 'http://127.0.0.1:%d%s' % (self.port, path)

    def close(self):
        for part in (self.browser, self.web, self.qel):
            if part is not None:
                try:
                    part.close() if part is self.browser else part.stop()
                except Exception as e:  # the others still go
                    print('closing:', e, file=sys.stderr)
        if self.home and not os.environ.get('WWW_KEEP'):
            shutil.rmtree(self.home, ignore_errors=True)

    # ---- the event's public objects -----------------------------------------------------------

    def participant(self, filter_, fields):
        rows = self.api('GET', 'data/list', fields=json.dumps(fields), filter=filter_, listformat='json')
        return rows

    def once(self, name, make):
        """Each object is made once for all tests; returns what making it returned."""
        if name not in self.made:
            self.made[name] = make()
        return self.made[name]

    def make_kiosk(self):
        return self.once('kiosk', self._kiosk)

    def make_presenter(self):
        return self.once('presenter', self._presenter)

    def make_form(self):
        return self.once('form', self._form)

    def make_list(self):
        return self.once('list', self._list)

    def _kiosk(self):
        self.api('GET', 'kiosks/new', name='Checkin')
        k = self.api('GET', 'kiosks/get', name='Checkin')
        k['Enabled'] = True
        k['Title'] = 'Check-in <b>desk</b>'
        k['Steps'] = [
            {'Type': 'search', 'Title': 'Find your entry', 'SearchFields': [
                {'Field': 'Bib'}, {'Field': 'LastName'}, {'Field': 'FirstName'}]},
            {'Type': 'edit', 'Title': 'Your data',
             'DisplayFields': [{'Type': 'field', 'Value': 'LastName', 'Label': 'Name'}],
             'EditFields': [{'Field': 'Email', 'Label': 'E-mail', 'Mandatory': True}, {'Field': 'Club'}]},
        ]
        self.api('POST', 'kiosks/save', k)
        return k['Key']

    def _presenter(self):
        self.make_list()
        self.api('GET', 'presenters/new', name='Finish')
        p = self.api('GET', 'presenters/get', name='Finish')
        p['Enabled'] = True
        p['DisplayDimensions'] = {'Width': 1920, 'Height': 1080}
        p['Screens'][0]['Windows'] = [
            {'ItemType': 'lastreads', 'Left': 0, 'Top': 0, 'Width': 1920, 'Height': 600},
            {'ItemType': 'clock', 'ItemName': '1', 'Left': 0, 'Top': 600, 'Width': 600, 'Height': 200, 'FontSize': 48},
            {'ItemType': 'html', 'ItemName': '<h2>Welcome</h2><script>parent.document.title="owned"</script>',
             'Left': 600, 'Top': 600, 'Width': 600, 'Height': 480},
            {'ItemType': 'eventoverview', 'Left': 1200, 'Top': 600, 'Width': 720, 'Height': 240},
            {'ItemType': 'list', 'ItemName': 'Starters', 'Left': 1200, 'Top': 840, 'Width': 720, 'Height': 240, 'FontSize': 14},
        ]
        self.api('POST', 'presenters/save', p)
        return p['Key']

    def _form(self):
        self.api('GET', 'registrations/new', name='Entry')
        f = self.api('GET', 'registrations/get', name='Entry')
        f['Enabled'] = True

        # The club is asked of men only: the engine's show-if logic decides.
        def club(elements):
            for e in elements or []:
                if (e.get('Field') or {}).get('Name') == 'Club':
                    e['ShowIf'] = '[Sex]="m"'
                club(e.get('Children'))
        club(f['Steps'][0]['Elements'])
        self.api('POST', 'registrations/save', f)
        return f['Key']

    def default_list(self, expression, category='Participants'):
        """The name of the first list of the category in the new event's library with a column of the expression."""
        for name in self.api('GET', 'lists/names'):
            if not name.startswith(category + '|'):
                continue
            fields = self.api('GET', 'lists/get', name=name).get('Fields') or []
            if any(f.get('Expression') == expression for f in fields):
                return name
        raise AssertionError('no default list shows ' + expression)

    def make_statistic(self):
        return self.once('statistic', lambda: self.api('GET', 'statistics/new', name='Field'))

    def _list(self):
        self.api('GET', 'lists/new', name='Starters')
        lst = self.api('GET', 'lists/get', name='Starters')
        lst['Fields'] = [{'Expression': 'Bib', 'Label': 'Bib'}, {'Expression': 'LastName', 'Label': 'Name'},
                         {'Expression': 'FirstName', 'Label': 'First name'}]
        self.api('POST', 'lists/save', lst)


SYSTEM = None


def setUpModule():
    global SYSTEM
    testprograms.require(cdp.available(), 'chromium is not installed')
    SYSTEM = System()


def tearDownModule():
    if SYSTEM:
        SYSTEM.close()


class PageTest(unittest.TestCase):
    def setUp(self):
        self.s = SYSTEM
        self.page = self.s.browser.page(1280, 800)

    def tearDown(self):
        self.page.close()

    def shot(self, name):
        """A screenshot of the page's size on which more than a trace differs from the background."""
        data = self.page.screenshot(os.path.join(self.s.shots, name + '.png'))
        self.assertEqual(cdp.png_size(data), (self.page.width, self.page.height), name)
        self.assertGreater(cdp.png_ink(data), 0.01, name + ': the screenshot is nearly blank')
        return data


class Kiosk(PageTest):
    def test_search_error_and_save(self):
        key = self.s.make_kiosk()
        p = self.page
        p.goto(self.s.url('/kiosks/index.html?' + urllib.parse.urlencode({'eventid': self.s.event, 'cname': 'Checkin', 'key': key})))
        p.wait("document.querySelector('#search')")
        # The kiosk's title is a value of the server: shown as text, never as markup.
        self.assertEqual(p.eval("document.getElementById('title').textContent"), 'Check-in <b>desk</b>')
        self.assertIsNone(p.eval("document.querySelector('#title b')"))
        self.assertEqual(p.eval("document.getElementById('event').textContent"), 'Demo City Run')

        self.assertEqual(p.eval("document.getElementById('search-button').textContent"), 'Search')
        p.type('#search', 'Hughes')
        p.click('#search-button')
        p.wait("document.querySelectorAll('.result').length === 1")
        self.assertIn('Hughes', p.eval("document.querySelector('.result').textContent"))
        self.assertIn('102', p.eval("document.querySelector('.result').textContent"))
        self.shot('kiosk-search')

        p.click('.result')
        p.wait("document.querySelector('.step[data-type=edit]')")
        self.assertIn('Hughes', p.eval("document.querySelector('.display dd').textContent"))
        p.type('input[data-field=Email]', 'not-an-email')
        p.click('#next')
        p.wait("document.querySelector('.field-error[data-row=Email] .error')")
        self.assertEqual(p.eval("document.querySelector('.field-error .error').textContent"), 'Email invalid')
        self.assertEqual(p.eval("document.querySelectorAll('.field-error').length"), 1)
        self.assertEqual(p.eval("document.querySelector('input[data-field=Email]').value"), 'not-an-email')
        p.resize(800, 1280)
        self.shot('kiosk-error-portrait')
        self.assertLessEqual(p.eval("document.documentElement.scrollWidth"), 800, 'the portrait screen scrolls sideways')

        p.type('input[data-field=Email]', 'oliver.hughes@example.com')
        p.type('input[data-field=Club]', 'Harbour AC')
        p.click('#next')
        p.wait("document.querySelector('#saved')")
        self.shot('kiosk-saved')
        rows = self.s.participant('[Bib]=102', ['Email', 'Club'])
        self.assertEqual(rows, [['oliver.hughes@example.com', 'Harbour AC']])
        # The next participant starts from the search again.
        p.click('#restart')
        p.wait("document.querySelector('#search') && !document.querySelector('.result')")

    def test_texts_in_the_language_asked_for(self):
        key = self.s.make_kiosk()
        for lang, search, failed in [('de', 'Suchen', 'Die Seite konnte nicht geladen werden'),
                                     ('fr', 'Rechercher', "La page n'a pas pu être chargée"),
                                     ('en', 'Search', 'The page could not be loaded')]:
            with self.subTest(lang=lang):
                # The language sticks to the browser as a cookie: each language in a context of its own.
                q = self.s.browser.page(1280, 800, own_cookies=True)
                try:
                    q.goto(self.s.url('/kiosks/index.html?' + urllib.parse.urlencode(
                        {'eventid': self.s.event, 'cname': 'Checkin', 'key': key, 'lang': lang})))
                    q.wait("document.querySelector('#search-button')")
                    self.assertEqual(q.eval("document.getElementById('search-button').textContent"), search)
                    # A later page without the parameter keeps the language.
                    q.goto(self.s.url('/kiosks/index.html'))
                    q.wait("document.querySelector('.failure')")
                    self.assertEqual(q.eval("document.querySelector('.failure h1').textContent"), failed)
                finally:
                    q.close()

    def test_idle_kiosk_starts_again(self):
        key = self.s.make_kiosk()
        p = self.page
        p.goto(self.s.url('/kiosks/index.html?' + urllib.parse.urlencode(
            {'eventid': self.s.event, 'cname': 'Checkin', 'key': key, 'idle': 5})))
        p.wait("document.querySelector('#search')")
        p.type('#search', 'Clarke')
        p.click('#search-button')
        p.wait("document.querySelectorAll('.result').length === 1")
        p.click('.result')
        p.wait("document.querySelector('.step[data-type=edit]')")
        # Nobody touches it: the next participant finds the search again, empty.
        p.wait("document.querySelector('#search') && document.querySelector('#search').value === '' && "
               "!document.querySelector('.result')", timeout=30)

    def test_refusals_show_a_message(self):
        key = self.s.make_kiosk()
        for query, message in [({'cname': 'Checkin', 'key': key + 'x'}, 'key invalid'),
                               ({'cname': 'Nobody', 'key': key}, 'kiosk Nobody not found')]:
            with self.subTest(message=message):
                query['eventid'] = self.s.event
                self.page.goto(self.s.url('/kiosks/index.html?' + urllib.parse.urlencode(query)))
                self.page.wait("document.querySelector('.failure')")
                self.assertEqual(self.page.eval("document.querySelector('.failure-text').textContent"), message)
        self.shot('kiosk-refused')


class Presenter(PageTest):
    def test_passing_arrives_while_open(self):
        key = self.s.make_presenter()
        p = self.page
        p.resize(1920, 1080)
        p.goto(self.s.url('/presenters/index.html?' + urllib.parse.urlencode({'eventid': self.s.event, 'name': 'Finish', 'key': key})))
        p.wait("document.querySelector('.window-lastreads thead th') && document.body.dataset.live === '2'")
        heads = p.eval("[...document.querySelectorAll('.window-lastreads thead th')].map((e) => e.textContent)")
        self.assertEqual(heads, ['Rank', 'Bib', 'Last name', 'First name', 'Year', 'Sex', 'Club', 'Time'])
        p.wait("document.querySelector('.window-eventoverview tbody tr')")
        # A list window: the list's column heads and a row per participant. It and the last reads follow a
        # socket each.
        p.wait("document.querySelectorAll('.window-list tbody tr.row').length === 8")
        self.assertEqual(p.eval("[...document.querySelectorAll('.window-list thead th')].map((e) => e.textContent)"),
                         ['Bib', 'Name', 'First name'])
        self.assertIn(['102', 'Hughes', 'Oliver'],
                      p.eval("[...document.querySelectorAll('.window-list tbody tr.row')].map((r) => [...r.cells].map((c) => c.textContent))"))
        # Before the contest's start of the day it counts up to it from below zero: any hour of the day.
        p.wait("/^-?\\d+:\\d\\d:\\d\\d$/.test(document.querySelector('.window-clock .clock').textContent)")
        # The clock's digits are the window's font size and stay inside it.
        self.assertEqual(p.eval("getComputedStyle(document.querySelector('.window-clock .clock')).fontSize"), '48px')
        self.assertTrue(p.eval("((c, w) => c.bottom <= w.bottom && c.right <= w.right)("
                               "document.querySelector('.window-clock .clock').getBoundingClientRect(), "
                               "document.querySelector('.window-clock').getBoundingClientRect())"))
        self.assertEqual(p.eval("document.querySelectorAll('.window-eventoverview tbody tr').length"), 2)
        # Organiser HTML stays in a frame without scripts.
        self.assertEqual(p.eval("document.querySelector('.html-frame').getAttribute('sandbox')"), '')
        self.assertNotEqual(p.eval('document.title'), 'owned')

        self.s.api('GET', 'rawdata/addmanual', timingPoint='Finish', bib=104, time='3725.5', addT0=0)
        added = time.monotonic()
        p.wait("[...document.querySelectorAll('.window-lastreads tbody tr')].some((r) => r.textContent.includes('Morgan'))", timeout=10)
        self.assertLess(time.monotonic() - added, 2.0, 'the passing took longer than 2 s to show')
        row = p.eval("[...document.querySelector('.window-lastreads tbody tr').cells].map((c) => c.textContent)")
        self.assertIn('104', row)
        self.assertIn('Jack', row)
        self.assertEqual(p.eval('document.title'), 'Finish')
        self.shot('presenter-passing')

    def test_last_passings_in_the_page_language(self):
        key = self.s.make_presenter()
        q = self.s.browser.page(1920, 1080, own_cookies=True)
        try:
            q.goto(self.s.url('/presenters/index.html?' + urllib.parse.urlencode(
                {'eventid': self.s.event, 'name': 'Finish', 'key': key, 'lang': 'de'})))
            q.wait("document.querySelector('.window-lastreads thead th') && document.body.dataset.live === '2'")
            self.assertEqual(q.eval("[...document.querySelectorAll('.window-lastreads thead th')].map((e) => e.textContent)"),
                             ['Platz', 'Startnummer', 'Nachname', 'Vorname', 'Jahrgang', 'Geschlecht', 'Verein', 'Zeit'])
            self.s.api('GET', 'rawdata/addmanual', timingPoint='Finish', bib=105, time='3801.5', addT0=0)
            q.wait("[...document.querySelectorAll('.window-lastreads tbody tr')].some((r) => r.textContent.includes('Baker'))", timeout=10)
            row = q.eval("[...document.querySelector('.window-lastreads tbody tr').cells].map((c) => c.textContent)")
            self.assertIn('weiblich', row)
            data = q.screenshot(os.path.join(self.s.shots, 'presenter-german.png'))
            self.assertGreater(cdp.png_ink(data), 0.01)
        finally:
            q.close()

    def test_list_window_shows_pictures(self):
        def flags():
            self.s.api('GET', 'presenters/new', name='Nations')
            pr = self.s.api('GET', 'presenters/get', name='Nations')
            pr['Enabled'] = True
            pr['DisplayDimensions'] = {'Width': 1280, 'Height': 800}
            pr['Screens'][0]['Windows'] = [{'ItemType': 'list', 'ItemName': self.s.default_list('Nation.Flag'),
                                            'Left': 0, 'Top': 0, 'Width': 1280, 'Height': 800, 'FontSize': 14}]
            self.s.api('POST', 'presenters/save', pr)
            return pr['Key']
        key = self.s.once('flags', flags)
        p = self.page
        p.goto(self.s.url('/presenters/index.html?' + urllib.parse.urlencode({'eventid': self.s.event, 'name': 'Nations', 'key': key})))
        # The image references of the flag column are pictures, loaded, in every row; none shows as text.
        p.wait("document.querySelectorAll('.window-list tbody tr.row').length === 8 && "
               "[...document.querySelectorAll('.window-list img.value-image')].filter((i) => i.complete && i.naturalWidth === 16).length === 8")
        self.assertNotIn('[img:', p.text())
        self.shot('presenter-flags')

    def test_refused_presenter_shows_a_message(self):
        self.s.make_presenter()
        self.page.goto(self.s.url('/presenters/index.html?' + urllib.parse.urlencode({'eventid': self.s.event, 'name': 'Finish', 'key': 'wrong'})))
        self.page.wait("document.querySelector('.failure')")
        self.assertEqual(self.page.eval("document.querySelector('.failure-text').textContent"), 'key invalid')
        self.shot('presenter-refused')


class Restart(PageTest):
    """Last of all: the web server goes away under an open presenter and comes back."""

    def test_presenter_reconnects_by_itself(self):
        key = self.s.make_presenter()
        p = self.page
        p.resize(1920, 1080)
        p.goto(self.s.url('/presenters/index.html?' + urllib.parse.urlencode({'eventid': self.s.event, 'name': 'Finish', 'key': key})))
        p.wait("document.querySelector('.window-lastreads thead th') && document.body.dataset.live === '2'")
        event = self.s.event
        self.s.web.stop()
        p.wait("document.body.dataset.live === '0' && !document.getElementById('status').hidden")
        self.assertNotEqual(p.eval("document.getElementById('status').textContent"), '')
        self.shot('presenter-reconnecting')
        self.s.start_web()
        self.assertEqual(self.s.event, event)
        p.wait("document.body.dataset.live === '2' && document.getElementById('status').hidden", timeout=30)
        self.s.api('GET', 'rawdata/addmanual', timingPoint='Finish', bib=106, time='4000', addT0=0)
        p.wait("[...document.querySelectorAll('.window-lastreads tbody tr')].some((r) => r.textContent.includes('Price'))", timeout=10)


class Registration(PageTest):
    def fill(self, name, value):
        self.page.type('[data-name=%s]' % name, value)

    def choose(self, name, value):
        """Picks the option of that value the way a user does: the value, then a change event."""
        self.page.eval('''(() => { const s = document.querySelector('[data-name=%s]'); s.value = %s;
            s.dispatchEvent(new Event('change', {bubbles: true})); })()''' % (name, json.dumps(value)))

    def test_two_pages_with_an_error_and_its_correction(self):
        key = self.s.make_form()
        p = self.page
        p.goto(self.s.url('/registrations/index.html?' + urllib.parse.urlencode({'eventid': self.s.event, 'rname': 'Entry', 'key': key})))
        p.wait("document.querySelector('#page') && document.querySelector('[data-name=Nation] option[value=\"826\"]')")
        first = p.eval("document.getElementById('page').dataset.step")
        self.fill('LastName', 'Walker')
        self.fill('FirstName', 'Amy')
        self.fill('DateOfBirth', '1990-04-12')
        self.assertIsNone(p.eval("document.querySelector('[data-name=Club]')"))
        self.choose('Sex', '"m"')
        p.wait("document.querySelector('[data-name=Club]')")
        self.assertEqual(p.eval("document.querySelector('[data-name=LastName]').value"), 'Walker')
        self.choose('Sex', '"f"')
        p.wait("!document.querySelector('[data-name=Club]')")
        p.eval("document.querySelector('[data-name=Nation]').value = '826'")
        p.eval("(() => { const s = document.querySelector('[data-name=Contest]'); s.selectedIndex = s.options.length - 1; })()")
        self.fill('Email', 'amy.walker-at-example')
        p.click('#next')
        p.wait("document.querySelector('.has-error [data-name=Email]')")
        self.assertEqual(p.eval("document.getElementById('page').dataset.step"), first)
        self.assertEqual(p.eval("document.querySelectorAll('.has-error').length"), 1)
        self.assertNotEqual(p.eval("document.querySelector('.has-error .errors li').textContent"), '', 'the message stands by its field')
        self.assertEqual(p.eval("document.querySelector('[data-name=LastName]').value"), 'Walker')
        self.shot('registration-error')

        self.fill('Email', 'amy.walker@example.com')
        p.click('#next')
        p.wait("document.querySelector('#page') && document.getElementById('page').dataset.step !== %s" % json.dumps(first))
        self.assertIn('Walker', p.text())
        self.shot('registration-page2')
        p.click('#next')
        p.wait("document.querySelector('#confirmation')")
        self.shot('registration-confirmation')
        # The form sends no e-mail, and its confirmation says no more than what happened.
        self.assertEqual(p.eval("document.querySelector('.confirmation-text').textContent"), 'Your registration has been saved.')
        self.assertIsNone(p.eval("document.querySelector('#confirmation .errors')"))
        rows = self.s.participant('[LastName]="Walker"', ['FirstName', 'Email', 'Sex'])
        self.assertEqual(rows, [['Amy', 'amy.walker@example.com', 'f']])

    def open_default_form(self):
        """The new event's single registration form, opened by the organiser: its key."""
        def opened():
            f = self.s.api('GET', 'registrations/get', name='Single registration')
            f['Enabled'] = True
            self.s.api('POST', 'registrations/save', f)
            return f['Key']
        return self.s.once('single', opened)

    def register(self, key, last, first):
        """Fills the first page of the single form as a person does and sends it: whether a next page came."""
        p = self.page
        p.goto(self.s.url('/registrations/index.html?' + urllib.parse.urlencode(
            {'eventid': self.s.event, 'rname': 'Single registration', 'key': key})))
        p.wait("document.querySelector('#page') && document.querySelector('[data-name=Nation] option[value=\"840\"]')")
        first_step = p.eval("document.getElementById('page').dataset.step")
        self.fill('LastName', last)
        self.fill('FirstName', first)
        self.fill('DateOfBirth', '1985-07-30')
        self.choose('Sex', '"f"')
        p.eval("document.querySelector('[data-name=Nation]').value = '840'")
        self.choose('Contest', '1')
        self.fill('Email', 'kim.doyle@example.com')
        p.click('#next')
        p.wait("document.querySelector('.has-error') || document.getElementById('page').dataset.step !== %s" % json.dumps(first_step))
        return p.eval("!document.querySelector('.has-error')")

    def test_default_form_reads_right_and_tells_what_happened(self):
        key = self.open_default_form()
        p = self.page
        p.goto(self.s.url('/registrations/index.html?' + urllib.parse.urlencode(
            {'eventid': self.s.event, 'rname': 'Single registration', 'key': key})))
        p.wait("document.querySelector('#page') && document.querySelector('[data-name=Contest] option')")
        self.assertEqual(p.eval("document.querySelector('.page-title').textContent"), 'Registration')
        # One empty choice each; the contests by name, none as a bare number.
        self.assertEqual(p.eval("[...document.querySelector('[data-name=Sex]').options].map((o) => o.text)"),
                         ['', 'Women', 'Men', 'Non-binary'])
        self.assertEqual(p.eval("[...document.querySelector('[data-name=Contest]').options].map((o) => o.text)"),
                         ['', '5K', 'Half Marathon'])
        self.shot('registration-default')

        # The form sends a confirmation e-mail, but this computer has no mail service.
        self.assertTrue(self.register(key, 'Doyle', 'Kim'))
        p.click('#next')
        p.wait("document.querySelector('#confirmation')")
        self.assertEqual(p.eval("document.querySelector('.confirmation-text').textContent"), 'Your registration has been saved.')
        self.assertEqual(p.eval("[...document.querySelectorAll('#confirmation .errors li')].map((li) => li.textContent)"),
                         ['No confirmation e-mail can be sent for this registration.'])
        self.s.web.says('no mail service is set up')
        self.assertNotIn('error sending email', self.s.web.output())

        # The same person again: told so at the first page, whichever try, and the organiser's log says it.
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                self.assertFalse(self.register(key, 'Doyle', 'Kim'))
                self.assertEqual(p.eval("document.querySelector('.has-error .errors li').textContent"),
                                 'A participant with this name, date of birth and contest is already registered.')
        self.assertGreaterEqual(self.s.web.output().count('registered already'), 2)
        self.assertEqual(len(self.s.participant('[LastName]="Doyle"', ['FirstName'])), 1)

    def test_nations_in_the_alphabetical_order_of_the_page_language(self):
        key = self.open_default_form()
        # Pairs in order that code points put the other way round, and the neighbours of a name.
        for lang, pairs in [('en', [('Afghanistan', 'Åland Islands'), ('Åland Islands', 'Albania'), ('Georgia', 'Germany'),
                                    ('Germany', 'Ghana')]),
                            ('de', [('Dänemark', 'Deutschland'), ('Oman', 'Österreich'), ('Österreich', 'Pakistan')])]:
            with self.subTest(lang=lang):
                q = self.s.browser.page(1280, 800, own_cookies=True)
                try:
                    q.goto(self.s.url('/registrations/index.html?' + urllib.parse.urlencode(
                        {'eventid': self.s.event, 'rname': 'Single registration', 'key': key, 'lang': lang})))
                    q.wait("document.querySelectorAll('[data-name=Nation] option').length > 200")
                    names = q.eval("[...document.querySelector('[data-name=Nation]').options].map((o) => o.text).filter((t) => t)")
                    self.assertGreaterEqual(len(names), 249)
                    for a, b in pairs:
                        self.assertLess(names.index(a), names.index(b), (a, b))
                    self.assertTrue(q.eval("((n) => n.every((x, i) => i === 0 || new Intl.Collator(%s).compare(n[i - 1], x) <= 0))(%s)"
                                           % (json.dumps(lang), json.dumps(names))))
                finally:
                    q.close()

    def test_group_form_adds_lines(self):
        def team():
            self.s.api('GET', 'registrations/new', name='Team', group=1)
            f = self.s.api('GET', 'registrations/get', name='Team')
            f['Enabled'] = True
            self.s.api('POST', 'registrations/save', f)
            return f['Key']
        key = self.s.once('team', team)
        p = self.page
        p.goto(self.s.url('/registrations/index.html?' + urllib.parse.urlencode({'eventid': self.s.event, 'rname': 'Team', 'key': key})))
        # Three lines at first, each with its own fields; the club is asked once for all.
        p.wait("document.querySelectorAll('[data-name=LastName]').length === 3")
        self.assertEqual(p.eval("document.querySelectorAll('[data-name=Club]').length"), 1)
        self.fill('Club', 'Harbour AC')
        p.eval("document.querySelectorAll('[data-name=LastName]')[2].value = 'Third'")
        p.click('.add-line')
        p.wait("document.querySelectorAll('[data-name=LastName]').length === 6")
        self.assertEqual(p.eval("document.querySelectorAll('[data-name=LastName]')[2].value"), 'Third')
        self.assertEqual(p.eval("document.querySelector('[data-name=Club]').value"), 'Harbour AC')
        self.shot('registration-group')

    def test_missing_form_shows_a_message(self):
        self.page.goto(self.s.url('/registrations/index.html?' + urllib.parse.urlencode({'eventid': self.s.event, 'rname': 'Nope', 'key': 'k'})))
        self.page.wait("document.querySelector('.failure')")
        self.assertEqual(self.page.eval("document.querySelector('.failure-text').textContent"), 'registration Nope not found')
        self.shot('registration-missing')


class EventPage(PageTest):
    XLSX = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'
    TYPES = {'pdf': 'application/pdf', 'html': 'text/html', 'xlsx': XLSX, 'xls': XLSX, 'csv': 'text/csv'}
    MAGIC = {'pdf': b'%PDF-', 'xlsx': b'PK\x03\x04', 'xls': b'PK\x03\x04'}

    def answers(self, href, fmt):
        """The document behind a link: 200, its format's content type and first bytes."""
        status, headers, body = self.s.request('GET', urllib.parse.urlsplit(href)._replace(scheme='', netloc='').geturl())
        self.assertEqual(status, 200, body[:300])
        self.assertTrue(headers.get('content-type', '').startswith(self.TYPES[fmt]), headers.get('content-type'))
        if fmt in self.MAGIC:
            self.assertTrue(body.startswith(self.MAGIC[fmt]), body[:40])
        return body

    def test_lists_show_the_flags_of_the_nations(self):
        name = self.s.default_list('Nation.Flag')
        status, headers, flag = self.s.request('GET', '/graphics/flags/us.gif')
        self.assertEqual(status, 200)
        self.assertTrue(flag.startswith(b'GIF8'), flag[:10])
        path = '/_%s/api/lists/create?' % self.s.event
        pdf = self.answers(path + urllib.parse.urlencode({'name': name, 'format': 'pdf'}), 'pdf')
        images = pdf_images(pdf, self.s.home)
        # A 16 x 11 flag in every row, one picture per nation (the United States, Great Britain).
        self.assertEqual([size for size, _ in images], [(16, 11)] * 8, images)
        self.assertEqual(len({obj for _, obj in images}), 2, images)
        html = self.answers(path + urllib.parse.urlencode({'name': name, 'format': 'html'}), 'html').decode('utf-8')
        self.assertEqual(html.count('src="data:image/gif;base64,'), 8, 'one flag in every row')
        # The event page shows the list under its category.
        p = self.page
        p.goto(self.s.url('/_%s/' % self.s.event))
        p.wait("document.querySelector('#lists a.output')")
        shown = p.eval("[...document.querySelectorAll('#lists li')].map((li) => [li.className, "
                       "(li.querySelector('.name') || li).textContent, li.dataset.name || ''])")
        self.assertIn(['category', 'Participants', ''], shown)
        self.assertIn(['', name.split('|', 1)[1], name], shown)
        self.assertFalse([n for _, n, _ in shown if '|' in n], 'no name is shown with its category bar')

    def test_headline_names_the_contest_printed(self):
        name = self.s.default_list('Nation.Flag')
        path = '/_%s/api/lists/create?' % self.s.event
        # One contest: its name in the headline. All of them: each under its group heading instead.
        for contest, headline in (('1', 'Participants 5K'), ('2', 'Participants Half Marathon'), ('', 'Participants')):
            with self.subTest(contest=contest):
                pdf = self.answers(path + urllib.parse.urlencode({'name': name, 'format': 'pdf', 'contest': contest}), 'pdf')
                lines = [l.strip() for l in pdf_text(pdf, self.s.home).splitlines() if l.strip()]
                self.assertEqual(lines[:2], ['Demo City Run', headline])

    def test_version_answers_with_the_graphic_shipped(self):
        status, _, body = self.s.request('GET', '/api/appversion')
        self.assertEqual(status, 200)
        self.assertNotEqual(body, b'APP ERROR')
        self.assertRegex(body.decode(), r'\d')
        status, headers, svg = self.s.request('GET', '/graphics/zelvar14.svg')
        self.assertEqual(status, 200)
        self.assertIn(b'<svg', svg)

    def test_certificate_of_the_new_event(self):
        pdf = self.answers('/_%s/api/certificates/create?' % self.s.event
                           + urllib.parse.urlencode({'name': 'Certificate', 'bib': 101, 'format': 'pdf'}), 'pdf')
        lines = [l.strip() for l in pdf_text(pdf, self.s.home).splitlines() if l.strip()]
        self.assertIn('Demo City Run', lines)
        self.assertIn('Emma Clarke', lines)
        # A run in the United States without a place: its date as there, and no comma before it.
        self.assertIn('09/13/2026', lines)
        self.assertFalse([l for l in lines if l.startswith(',')], lines)

    def test_event_not_open_shows_a_message(self):
        self.page.goto(self.s.url('/_NOTOPEN1/'))
        self.page.wait("document.getElementById('error').textContent !== ''")
        self.assertEqual(self.page.eval("document.getElementById('error').textContent"), 'file not open')
        self.assertEqual(self.page.eval("document.querySelectorAll('main section:not([hidden])').length"), 0)
        self.assertEqual(self.page.eval("document.getElementById('event').textContent"), 'Event')
        self.shot('event-not-open')

    def test_every_link_answers(self):
        self.s.make_list()
        self.s.make_statistic()
        self.s.make_kiosk()
        self.s.make_presenter()
        self.s.make_form()
        p = self.page
        p.goto(self.s.url('/_%s/' % self.s.event))
        p.wait("document.querySelector('#lists a.output') && document.querySelector('#statistics a.output') && "
               "document.querySelector('#kiosks a.public') && "
               "document.querySelector('#presenters a.public') && document.querySelector('#registrations a.public')")
        self.assertEqual(p.eval("document.getElementById('event').textContent"), 'Demo City Run')
        self.assertEqual(p.eval("document.getElementById('participants').textContent"), '8')
        self.shot('event-page')
        outputs = p.eval("[...document.querySelectorAll('#lists li[data-name=Starters] a.output')].map((a) => [a.dataset.format, a.href])")
        self.assertEqual([f for f, _ in outputs], ['pdf', 'html', 'xlsx', 'csv'])
        for fmt, href in outputs:
            with self.subTest(format=fmt):
                body = self.answers(href, fmt)
                if fmt in ('html', 'csv'):
                    self.assertIn('Hughes', body.decode('utf-8', 'replace'))
        others = p.eval("[...document.querySelectorAll('#statistics a.output, #documents a.output')].map((a) => [a.dataset.format, a.href])")
        self.assertEqual(len(others), 3 + 4)
        for fmt, href in others:
            with self.subTest(document=href):
                self.answers(href, fmt)
        publics = p.eval("[...document.querySelectorAll('a.public')].map((a) => [a.closest('ul').id, a.textContent, a.href])")
        made = [('kiosks', 'Checkin'), ('presenters', 'Finish'), ('registrations', 'Entry')]
        # Beside them the new event's own registration forms, switched off until the organiser opens them.
        self.assertEqual(sorted((k, n) for k, n, _ in publics if (k, n) not in made),
                         [('registrations', 'Group registration'), ('registrations', 'Single registration')])
        for kind, _, href in [(k, n, h) for k, n, h in publics if (k, n) in made]:
            with self.subTest(page=kind):
                path = urllib.parse.urlsplit(href)._replace(scheme='', netloc='').geturl()
                status, headers, _ = self.s.request('GET', path)
                self.assertEqual(status, 200)
                self.assertTrue(headers.get('content-type', '').startswith('text/html'), headers.get('content-type'))
                # The link works: its page loads its data without a failure.
                q = self.s.browser.page(1280, 800)
                try:
                    q.goto(href)
                    q.wait({'kiosks': "document.querySelector('#search')",
                            'presenters': "document.querySelector('.stage')",
                            'registrations': "document.querySelector('#page')"}[kind])
                    self.assertIsNone(q.eval("document.querySelector('.failure') && document.querySelector('.failure').textContent"))
                finally:
                    q.close()


if __name__ == '__main__':
    TAVRO, QEL = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
