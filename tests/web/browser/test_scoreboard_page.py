#!/usr/bin/env python3
"""The live results page in a real browser (headless Chromium driven through
Selenium) against zirkulo-reader laps --serve counting the laps of
zirkulo-sim; and what the server makes of bad requests.

Environment: ZIRKULO_SIM and ZIRKULO_READER (the programs), ZIRKULO_START_LIST
(tests/race/data/startlist50.csv), ZIRKULO_DOC_DIR (where the screenshots
go). Exits with 77, which CTest counts as skipped, when Chromium or its
driver is not installed; the requests without a browser run all the same.
"""

import json
import os
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time
import unittest

# The shared helper is read from the source tree; nothing is written there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import liverace  # noqa: E402

SKIPPED = 77

CHROMIUM = shutil.which('chromium') or shutil.which('chromium-browser')
CHROMEDRIVER = shutil.which('chromedriver')
MISSING = ', '.join(name for name, path in (('chromium', CHROMIUM), ('chromedriver', CHROMEDRIVER)) if not path)
NO_BROWSER = 'not installed: %s (scripts/setup.sh installs them)' % MISSING if MISSING else ''

if not MISSING:
    # With the browser there, its driver's library must be there too.
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

PHONE = (412, 915)
SCREEN = (1920, 1080)
# The page polls every 2 s where it cannot follow the push stream; a
# passing on the page within this of its lap line shows the stream at work.
PUSHED_WITHIN_MS = 1000

# Records, in the page, when each passing's row went into the list. Run
# through the driver, which the page's Content-Security-Policy does not
# restrict.
MARK_PAGE = """
window.__marker = arguments[0];
window.__arrivals = [];
window.__violations = [];
document.addEventListener('securitypolicyviolation', function (e) {
  window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
});
new MutationObserver(function (records) {
  var now = Date.now();
  records.forEach(function (record) {
    record.addedNodes.forEach(function (node) {
      if (node.nodeType === 1 && node.hasAttribute('data-id'))
        window.__arrivals.push({id: node.getAttribute('data-id'), bib: node.querySelector('.bib').textContent,
                                lap: node.querySelector('.lap').textContent, at: now});
    });
  });
}).observe(document.getElementById('passings'), {childList: true});
return Date.now();
"""

RANKING = """
return Array.prototype.map.call(document.querySelectorAll('table#ranking tbody tr'), function (tr) {
  return {bib: tr.getAttribute('data-bib'), classes: tr.className,
          texts: ['rank', 'bib', 'name', 'laps', 'last', 'gap'].map(function (c) {
            return tr.querySelector('td.' + c).textContent; })};
});
"""

SPLIT_COLUMNS = """
var table = document.getElementById('ranking');
return {
  headings: Array.prototype.map.call(table.querySelectorAll('thead th.split'), function (th) {
    return th.textContent; }),
  rows: Array.prototype.map.call(table.querySelectorAll('tbody tr'), function (tr) {
    return {bib: tr.getAttribute('data-bib'),
            splits: Array.prototype.map.call(tr.querySelectorAll('td.split'), function (td) {
              return td.textContent; }),
            shown: Array.prototype.map.call(tr.querySelectorAll('td.split'), function (td) {
              return getComputedStyle(td).display !== 'none'; })};
  })
};
"""

# The ranking with the version of the results it shows.
RANKING_AT = """
var table = document.getElementById('ranking');
return {version: table.getAttribute('data-version'),
        rows: Array.prototype.map.call(table.querySelectorAll('tbody tr'), function (tr) {
          return [tr.getAttribute('data-key')].concat(['rank', 'bib', 'name', 'laps', 'last', 'gap'].map(function (c) {
            return tr.querySelector('td.' + c).textContent; }));
        })};
"""

PASSINGS = """
return Array.prototype.map.call(document.querySelectorAll('ol#passings li[data-id]'), function (li) {
  return {id: li.getAttribute('data-id'), bib: li.querySelector('.bib').textContent,
          name: li.querySelector('.name').textContent, lap: li.querySelector('.lap').textContent};
});
"""


class CuttableLink:
    """A relay on loopback between the browser and the server, so that a
    test can cut the page's connections as a lost network would: cut()
    drops them all and turns new ones away until resume()."""

    def __init__(self, host, port):
        self.target = (host, port)
        self.listener = socket.create_server(('127.0.0.1', 0))
        self.url = 'http://127.0.0.1:%d/' % self.listener.getsockname()[1]
        self.blocked = False
        self.lock = threading.Lock()
        self.sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return  # closed
            if self.blocked:
                client.close()
                continue
            try:
                upstream = socket.create_connection(self.target, timeout=liverace.PATIENCE)
                upstream.settimeout(None)
            except OSError:
                client.close()
                continue
            with self.lock:
                self.sockets += [client, upstream]
            for source, sink in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._relay, args=(source, sink), daemon=True).start()

    @staticmethod
    def _relay(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        self.blocked = True
        with self.lock:
            sockets, self.sockets = self.sockets, []
        for end in sockets:
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            end.close()

    def resume(self):
        self.blocked = False

    def close(self):
        self.listener.close()
        self.cut()


class PushWatcher:
    """The push stream read straight from the server on a thread of its
    own: which events came, how many changes moved a row, and how many
    changed the rank of a row they did not send (a rider passed others)."""

    def __init__(self, host, port):
        self.socket = socket.create_connection((host, port), timeout=liverace.PATIENCE)
        self.socket.sendall(get_request(b'/events'))
        self.names = []
        self.moving_changes = 0
        self.rank_shifts = 0
        self.largest_change = 0
        self.order = []  # the keys in the order of the ranking
        self.ranks = {}  # key -> rank, None for none
        self.sharing = set()  # keys of rows sharing the rank of the row before them
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        pending = b''
        name = None
        while self.running:
            try:
                data = self.socket.recv(65536)
            except OSError:
                return
            if not data:
                return
            pending += data
            lines = pending.split(b'\n')
            pending = lines.pop()
            # Chunk sizes and ends are lines of their own, neither event nor data.
            for line in lines:
                if line.startswith(b'event: '):
                    name = line[len(b'event: '):].decode()
                elif line.startswith(b'data: ') and name:
                    self.names.append(name)
                    if name == 'results':
                        rows = json.loads(line[len(b'data: '):])['results']
                        self.order = [row['key'] for row in rows]
                        self.ranks = {row['key']: row['rank'] for row in rows}
                        self.sharing = {rows[i]['key'] for i in range(1, len(rows))
                                        if rows[i]['rank'] is not None and rows[i]['rank'] == rows[i - 1]['rank']}
                    elif name == 'changes':
                        self.largest_change = max(self.largest_change, len(line))
                        change = json.loads(line[len(b'data: '):])
                        if change['moves']:
                            self.moving_changes += 1
                        self._follow(change)
                    name = None

    def _follow(self, change):
        sent = {row['key'] for row in change['rows']}
        for key in sent - set(self.order):
            self.order.append(key)
        for key in change['removed']:
            self.order.remove(key)
            self.sharing.discard(key)
        for key, after in change['moves']:
            self.order.remove(key)
            self.order.insert(0 if after is None else self.order.index(after) + 1, key)
        for key, shares in change['ties']:
            (self.sharing.add if shares else self.sharing.discard)(key)
        ranks = {}
        rank = None
        for place, key in enumerate(self.order):
            if place >= change['ranked']:
                rank = None
            elif place == 0 or key not in self.sharing:
                rank = place + 1
            ranks[key] = rank
        if any(ranks[key] != self.ranks.get(key) for key in ranks if key not in sent):
            self.rank_shifts += 1
        self.ranks = ranks

    def close(self):
        self.running = False
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()
        self.thread.join(timeout=liverace.PATIENCE)


def environment_path(variable):
    path = os.environ.get(variable, '')
    if not path:
        raise RuntimeError('%s is not set' % variable)
    return path


def png_size(path):
    with open(path, 'rb') as f:
        head = f.read(24)
    if head[:8] != b'\x89PNG\r\n\x1a\n':
        raise AssertionError('%s is no PNG' % path)
    return struct.unpack('>II', head[16:24])


def wait_until(condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


class Browser:
    """Headless Chromium with a profile and a home of its own."""

    def __init__(self, home):
        self.home = home
        env = liverace.isolated_environment(home)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--no-first-run',
                         '--no-default-browser-check', '--disable-extensions', '--hide-scrollbars',
                         '--user-data-dir=' + os.path.join(home, 'profile'), '--window-size=%d,%d' % PHONE):
            options.add_argument(argument)
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER, env=env), options=options)
        self.driver.set_script_timeout(10)

    def close(self):
        self.driver.quit()

    def size(self, width, height, mobile):
        # A headless window keeps room for a frame it does not draw: the
        # page itself gets exactly this size only through the emulation.
        self.driver.set_window_size(width, height)
        self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                    {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': mobile})

    def open(self, url):
        self.driver.get(url)
        return wait_until(lambda: self.script("return document.getElementById('connection')"
                                              ".getAttribute('data-mode')") == 'live', liverace.PATIENCE)

    def mark(self, marker):
        """Marks the document and starts recording passings; the page's
        Date.now() in seconds."""
        return self.script(MARK_PAGE, marker) / 1000.0

    def script(self, source, *arguments):
        return self.driver.execute_script(source, *arguments)

    def arrivals(self):
        """{(bib, 'Lap N'): the first time, in ms since the epoch, its row
        was put in the list}."""
        first = {}
        for arrival in self.script('return window.__arrivals'):
            key = (arrival['bib'], arrival['lap'])
            first[key] = min(first.get(key, arrival['at']), arrival['at'])
        return first

    def severe_messages(self):
        return [entry['message'] for entry in self.driver.get_log('browser') if entry['level'] == 'SEVERE']

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Two frames: the layout for the new size is drawn.
        self.driver.execute_async_script('var done = arguments[0]; requestAnimationFrame(function () {'
                                         ' requestAnimationFrame(function () { done(); }); });')
        if not self.driver.save_screenshot(path):
            raise AssertionError('no screenshot written to ' + path)


@unittest.skipIf(MISSING, NO_BROWSER)
class ScoreboardInTheBrowser(unittest.TestCase):

    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix='zirkulo-browser-')
        self.addCleanup(self.home.cleanup)
        self.browser = Browser(self.home.name)
        self.addCleanup(self.browser.close)

    def serve(self, race):
        self.addCleanup(race.close)
        return race.start()

    def check_new_passings_pushed(self, race, marked_at, bib_of, laps=6):
        """Each lap line printed after the page was marked shows on the
        page within PUSHED_WITHIN_MS, with the page never reloaded."""
        self.assertTrue(race.wait_for_laps(laps, since=marked_at), 'too few laps: %s' % race.reader_errors())
        lines = race.lap_lines(since=marked_at)
        wanted = [(bib_of(line.tag), 'Lap %d' % line.lap) for line in lines]
        wait_until(lambda: all(key in self.browser.arrivals() for key in wanted), 5, step=0.2)
        arrivals = self.browser.arrivals()
        for line, key in zip(lines, wanted):
            with self.subTest(passing=key):
                self.assertIn(key, arrivals, 'never shown on the page')
                late = arrivals[key] - line.at * 1000
                self.assertLessEqual(late, PUSHED_WITHIN_MS, 'shown %d ms after its lap line' % late)
        self.assertEqual(self.browser.script('return window.__marker'), self.id())
        self.assertEqual(self.browser.script("return performance.getEntriesByType('navigation').length"), 1)
        self.assertEqual(self.browser.script("return document.getElementById('connection')"
                                             ".getAttribute('data-mode')"), 'live')

    def ranking_as_served(self, race):
        """The page's ranking once it shows what /api/results says; the
        race runs on, so the two are compared until they agree."""
        def texts(row):
            return ['' if row['rank'] is None else str(row['rank']), row['bib'], row['name'], str(row['laps']),
                    row['lastLapText'], row['gapText']]

        def agree():
            served = [texts(row) for row in race.results()['results']]
            shown = self.browser.script(RANKING)
            return (shown, served) if [row['texts'] for row in shown] == served else None

        found = wait_until(agree, 10, step=0.1)
        if not found:
            served = [texts(row) for row in race.results()['results']]
            self.assertEqual([row['texts'] for row in self.browser.script(RANKING)], served)
        return found[0]

    def check_ranking_at_a_served_version(self, race):
        """Waits until the page shows a version that /api/results gives out
        and holds the two against each other there: the same riders, in the
        same order, with the same texts."""
        def texts(row):
            return [row['key'], '' if row['rank'] is None else str(row['rank']), row['bib'], row['name'],
                    str(row['laps']), row['lastLapText'], row['gapText']]

        def same_version():
            shown = self.browser.script(RANKING_AT)
            served = race.results()
            return (shown, served) if shown['version'] == str(served['version']) else None

        found = wait_until(same_version, 10, step=0.02)
        self.assertTrue(found, 'the page never showed a version that /api/results gave out')
        shown, served = found
        self.assertEqual(shown['rows'], [texts(row) for row in served['results']])
        return served

    def page_mode(self):
        return self.browser.script("return document.getElementById('connection').getAttribute('data-mode')")

    def test_ranking_follows_changes_and_a_reconnect(self):
        tags = ['e2005b%02x' % i for i in range(1, 9)]
        # Short laps with a wide spread: riders overtake each other often.
        race = self.serve(liverace.ServedRace(['--tag-ids=' + ','.join(tags), '--lap-seconds', '3', '--spread', '2',
                                               '--seed', '21']))
        watcher = PushWatcher(race.host, race.port)
        self.addCleanup(watcher.close)
        link = CuttableLink(race.host, race.port)
        self.addCleanup(link.close)
        self.browser.size(1280, 800, mobile=False)
        self.assertTrue(self.browser.open(link.url), 'the page never followed the push stream')
        self.browser.mark(self.id())

        # Overtakes, pushed as changes that move rows; the riders passed
        # keep their rows, and the page ranks them from their new places.
        self.assertTrue(wait_until(lambda: watcher.moving_changes >= 3 and watcher.rank_shifts >= 2,
                                   liverace.PATIENCE, step=0.1),
                        'no overtakes pushed: %s; %s' % (watcher.names[-10:], race.reader_errors()))
        served = self.check_ranking_at_a_served_version(race)
        self.assertEqual(len(served['results']), len(tags))

        # The network goes for longer than a browser waits to reconnect:
        # the page misses versions, then takes the ranking whole.
        self.assertEqual(self.browser.severe_messages(), [])
        link.cut()
        self.assertTrue(wait_until(lambda: self.page_mode() != 'live', 10), 'the page never saw the link go')
        missed = race.results()['version']
        self.assertTrue(wait_until(lambda: race.results()['version'] >= missed + 3 and watcher.moving_changes >= 5,
                                   liverace.PATIENCE, step=0.1), 'the race stood still')
        link.resume()
        self.assertTrue(wait_until(lambda: self.page_mode() == 'live', liverace.PATIENCE), 'no reconnect')
        # The browser tells of the requests the cut link failed, and of nothing else.
        for message in self.browser.severe_messages():
            self.assertRegex(message, r'^http://127\.0\.0\.1:\d+/(events|api/results|api/passings) - Failed to load '
                                      r'resource: net::ERR_')
        self.check_ranking_at_a_served_version(race)
        # ... and goes on taking changes from there.
        moved = watcher.moving_changes
        self.assertTrue(wait_until(lambda: watcher.moving_changes >= moved + 2, liverace.PATIENCE, step=0.1))
        self.check_ranking_at_a_served_version(race)

        self.assertEqual(self.browser.script('return window.__marker'), self.id())
        self.assertEqual(self.browser.script("return performance.getEntriesByType('navigation').length"), 1)
        self.check_console_clean()
        self.assertEqual(race.stop(), 0, race.reader_errors())

    def check_console_clean(self):
        self.assertEqual(self.browser.severe_messages(), [])
        self.assertEqual(self.browser.script('return window.__violations'), [])

    def test_start_list_race_shows_bibs_and_names(self):
        start_list = environment_path('ZIRKULO_START_LIST')
        riders = liverace.read_start_list(start_list)
        by_bib = {}
        for tag, (bib, name) in riders.items():
            by_bib.setdefault(bib, (tag, name))
        # One tag per rider: the lap lines count tags, the race riders.
        running = [tag for tag, _ in list(by_bib.values())[:20]]
        race = self.serve(liverace.ServedRace(
            ['--tag-ids=' + ','.join(liverace.tag_hex(tag) for tag in running), '--lap-seconds', '6',
             '--spread', '1.5', '--seed', '5'],
            ['--start-list', start_list]))
        self.browser.size(*PHONE, mobile=True)
        self.assertTrue(self.browser.open(race.url), 'the page never followed the push stream')
        marked_at = self.browser.mark(self.id())

        self.check_new_passings_pushed(race, marked_at, lambda tag: riders[tag][0], laps=10)

        self.assertTrue(wait_until(lambda: {line.tag for line in race.lap_lines()} >= set(running),
                                   liverace.PATIENCE, step=0.2), 'not every rider completed a lap')
        # A lap line is printed at once, the live results a moment later
        # with the next few laps together.
        bibs = {riders[tag][0] for tag in running}
        self.assertTrue(wait_until(lambda: all(row['laps'] > 0 for row in race.results()['results']
                                               if row['bib'] in bibs), 5, step=0.1), 'laps never published')
        ranking = self.ranking_as_served(race)
        self.assertEqual(sorted(row['bib'] for row in ranking), sorted(by_bib))
        for row in ranking:
            with self.subTest(bib=row['bib']):
                self.assertEqual(row['texts'][1], row['bib'])
                self.assertEqual(row['texts'][2], by_bib[row['bib']][1])
                self.assertNotIn('unknown', row['classes'].split())
        laps = {row['bib']: int(row['texts'][3]) for row in ranking}
        for tag in running:
            self.assertGreater(laps[riders[tag][0]], 0, riders[tag])
        for passing in self.browser.script(PASSINGS):
            self.assertEqual(passing['name'], by_bib[passing['bib']][1], passing)

        # The pictures for the README: a race some riders are a lap ahead in.
        self.assertTrue(wait_until(lambda: sum(line.lap >= 2 for line in race.lap_lines()) >= 6, liverace.PATIENCE,
                                   step=0.2), 'no second laps')
        phone = os.path.join(environment_path('ZIRKULO_DOC_DIR'), 'live-results-phone.png')
        screen = os.path.join(environment_path('ZIRKULO_DOC_DIR'), 'live-results-1080p.png')
        self.browser.screenshot(phone)
        self.browser.size(*SCREEN, mobile=False)
        self.browser.screenshot(screen)
        self.assertEqual(png_size(phone), PHONE)
        self.assertEqual(png_size(screen), SCREEN)
        self.assertEqual(self.browser.script('return window.__marker'), self.id())
        self.check_console_clean()
        self.assertEqual(race.stop(), 0, race.reader_errors())

    def test_split_point_has_a_column(self):
        tags = ['e2005a01', 'e2005a02', 'e2005a03']
        # A name the page must show as text, not as markup.
        point = 'Hill <b>2<b>'
        race = self.serve(liverace.ServedRace(
            ['--tag-ids=' + ','.join(tags), '--lap-seconds', '4', '--spread', '0.5', '--seed', '3'],
            split=(point, ['--tag-ids=' + ','.join(tags), '--lap-seconds', '4', '--spread', '0.5', '--seed', '4'])))
        self.browser.size(1280, 800, mobile=False)
        self.assertTrue(self.browser.open(race.url), 'the page never followed the push stream')
        self.browser.mark(self.id())

        def served():
            doc = race.results()
            timed = sum(1 for row in doc['results'] for text in row['splitsText'] if text)
            return doc if doc['splitPoints'] == [point] and timed >= 2 else None
        self.assertTrue(wait_until(served, liverace.PATIENCE, step=0.2), 'no split times served: %s'
                        % race.reader_errors())

        def agree():
            doc = race.results()
            wanted = {row['bib']: row['splitsText'] for row in doc['results']}
            shown = self.browser.script(SPLIT_COLUMNS)
            return shown if {row['bib']: row['splits'] for row in shown['rows']} == wanted else None
        shown = wait_until(agree, 10, step=0.1)
        self.assertTrue(shown, self.browser.script(SPLIT_COLUMNS))
        self.assertEqual(shown['headings'], [point])
        self.assertEqual(self.browser.script("return document.querySelectorAll('#ranking b').length"), 0)
        self.assertTrue(any(text for row in shown['rows'] for text in row['splits']))
        for row in shown['rows']:
            self.assertEqual(row['shown'], [True])
        # The fixed columns are where they were.
        self.ranking_as_served(race)
        self.browser.screenshot(os.path.join(environment_path('ZIRKULO_DOC_DIR'), 'live-results-splits.png'))

        # The file behind the page has the column too.
        status, _, body = race.get('/results.csv')
        self.assertEqual(status, 200)
        self.assertTrue(body.decode('utf-8-sig').split('\r\n', 1)[0].endswith(';' + point), body[:200])

        # On a narrow phone the split columns give their room to the names.
        self.browser.size(*PHONE, mobile=True)
        self.assertTrue(wait_until(lambda: not any(any(row['shown']) for row in
                                                   self.browser.script(SPLIT_COLUMNS)['rows']), 5, step=0.1))
        self.check_console_clean()
        self.assertEqual(race.stop(), 0, race.reader_errors())

    def test_race_without_start_list_shows_tag_ids(self):
        race = self.serve(liverace.ServedRace(['--tags', '6', '--lap-seconds', '5', '--spread', '0.5',
                                               '--seed', '9']))
        self.browser.size(1280, 800, mobile=False)
        self.assertTrue(self.browser.open(race.url), 'the page never followed the push stream')
        marked_at = self.browser.mark(self.id())

        self.check_new_passings_pushed(race, marked_at, lambda tag: tag, laps=6)

        ranking = self.ranking_as_served(race)
        tags = {line.tag for line in race.lap_lines()}
        self.assertEqual(len(tags), 6)
        self.assertEqual({row['bib'] for row in ranking}, tags)
        for row in ranking:
            with self.subTest(tag=row['bib']):
                self.assertEqual(row['texts'][2], '')
                self.assertIn('unknown', row['classes'].split())
        for passing in self.browser.script(PASSINGS):
            self.assertIn(passing['bib'], tags)
        self.check_console_clean()
        self.assertEqual(race.stop(), 0, race.reader_errors())


def exchange(race, request, timeout=liverace.PATIENCE):
    """(status, body) of one raw request; status None when no answer came."""
    with socket.create_connection((race.host, race.port), timeout=timeout) as connection:
        try:
            connection.sendall(request)
        except OSError:
            pass  # refused before it was all sent: the answer may be there all the same
        answer = b''
        try:
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                answer += data
        except OSError:
            pass
    head, _, body = answer.partition(b'\r\n\r\n')
    status_line = head.split(b'\r\n', 1)[0].split()
    if len(status_line) < 2:
        return None, answer
    return int(status_line[1]), body


def get_request(target, extra=b''):
    return b'GET ' + target + b' HTTP/1.1\r\nHost: 127.0.0.1\r\n' + extra + b'\r\n'


class BadRequests(unittest.TestCase):
    """Requests no page makes: refused, and afterwards the server serves the
    page and the results as before."""

    @classmethod
    def setUpClass(cls):
        cls.race = liverace.ServedRace(['--tags', '4', '--lap-seconds', '5', '--spread', '0.5', '--seed', '3'])
        try:
            cls.race.start()
            if not cls.race.wait_for_laps(2):
                raise AssertionError('the race brought no laps: ' + cls.race.reader_errors())
        except BaseException:
            cls.race.close()
            raise
        cls.assets = {path: cls.race.get(path)[2] for path in ('/', '/scoreboard.js', '/scoreboard.css')}

    @classmethod
    def tearDownClass(cls):
        cls.race.close()

    def setUp(self):
        self.before = self.race.results()

    def tearDown(self):
        self.check_serves_on()

    def check_serves_on(self):
        for path, body in self.assets.items():
            status, _, now = self.race.get(path)
            self.assertEqual(status, 200, path)
            self.assertEqual(now, body, path)
        # The race ran on meanwhile, but nothing took a lap from anyone.
        after = self.race.results()
        self.assertGreaterEqual(after['version'], self.before['version'])
        laps_before = {row['bib']: row['laps'] for row in self.before['results']}
        laps_after = {row['bib']: row['laps'] for row in after['results']}
        self.assertEqual(set(laps_after), set(laps_before))
        for bib, laps in laps_before.items():
            self.assertGreaterEqual(laps_after[bib], laps, bib)
        with socket.create_connection((self.race.host, self.race.port), timeout=liverace.PATIENCE) as stream:
            stream.sendall(get_request(b'/events'))
            received = b''
            while b'event: passings' not in received:
                data = stream.recv(65536)
                self.assertTrue(data, 'the push stream ended')
                received += data
        self.assertIn(b' 200 ', received.split(b'\r\n', 1)[0])
        data = received.split(b'event: results\ndata: ', 1)[1].split(b'\n', 1)[0]
        self.assertEqual({row['bib'] for row in json.loads(data)['results']}, set(laps_before))

    def test_unknown_paths_are_not_found(self):
        for target in ('/nothing', '/api/nothing', '/api/results/', '/index.html', '/events/x', '/results.csv.bak'):
            with self.subTest(target=target):
                status, _, body = self.race.get(target)
                self.assertEqual(status, 404)
                self.assertEqual(body, b'Not found\n')

    def test_other_methods_are_not_allowed(self):
        requests = [b'POST /api/results HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n'
                    b'Content-Length: 12\r\n\r\n{"laps": 99}',
                    b'POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n',
                    b'DELETE /api/results HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n',
                    b'PUT /scoreboard.js HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nalert']
        for request in requests:
            with self.subTest(request=request.split(b'\r\n')[0]):
                self.assertEqual(exchange(self.race, request)[0], 405)

    def test_paths_out_of_the_page_are_not_served(self):
        targets = [b'/../../../../etc/passwd', b'/%2e%2e/%2e%2e/%2e%2e/etc/passwd', b'/%2E%2E/scoreboard.js',
                   b'/scoreboard.js/../../../../etc/hostname', b'/..%2f..%2f..%2fetc%2fpasswd',
                   b'/api/..%2fscoreboard.js', b'/x/../scoreboard.js', b'/..\\..\\etc\\passwd', b'/%00/etc/passwd']
        for target in targets:
            with self.subTest(target=target):
                status, body = exchange(self.race, get_request(target))
                self.assertIn(status, (400, 404))
                self.assertNotIn(b'root:', body)
                self.assertNotIn(body, self.assets.values())

    def test_a_huge_head_is_refused(self):
        requests = {
            'one header line of 64 KiB': get_request(b'/api/results', b'X-Filler: ' + b'a' * 65536 + b'\r\n'),
            '64 KiB in lines of 640 bytes': get_request(
                b'/api/results', b''.join(b'X-Filler-%d: %s\r\n' % (i, b'a' * 640) for i in range(100))),
        }
        for name, request in requests.items():
            with self.subTest(name):
                self.assertIn(exchange(self.race, request)[0], (400, 413, 431))


def main():
    program = unittest.main(exit=False, verbosity=2)
    if not program.result.wasSuccessful():
        return 1
    return SKIPPED if MISSING else 0


if __name__ == '__main__':
    sys.exit(main())
