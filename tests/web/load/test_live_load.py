#!/usr/bin/env python3
"""Two hundred pages follow the push stream of zirkulo-reader laps --serve
while zirkulo-sim runs a race of twenty riders with short laps; every page
must get every passing with the ranking it belongs to, and end up with the
results the server gives out. The laps themselves are held against the
export file and the simulator's ground truth.

Environment: ZIRKULO_SIM and ZIRKULO_READER, the programs. Needs nothing
beyond Python's standard library.
"""

import datetime
import json
import os
import selectors
import socket
import sys
import time
import unittest
from collections import Counter, defaultdict

# The shared helper is read from the source tree; nothing is written there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import liverace  # noqa: E402

CLIENTS = 200
TAGS = 20
RACE_SECONDS = 20
# Laps well clear of the lap rule's limits (1 s lost, 1 s ignored): the lap
# lines and the race count the same laps.
LAP_SECONDS = '6'
SPREAD_SECONDS = '1'


def sharing_of(document):
    """The keys of the rows that share the rank of the row before them."""
    rows = document['results']
    return {rows[i]['key'] for i in range(1, len(rows))
            if rows[i]['rank'] is not None and rows[i]['rank'] == rows[i - 1]['rank']}


def apply_changes(document, change):
    """The results document a page holds after it applied a changes event:
    changed and new rows put in, rows gone taken out, then the moves in
    their order, each row right after the one named (first for null); then
    every row's rank from its place: place + 1 for the first `ranked` rows
    or, for one that shares, the rank of the row before it (`ties` tells
    which came to share or ceased to), none for the others."""
    sharing = sharing_of(document)
    rows = {row['key']: row for row in document['results']}
    order = [row['key'] for row in document['results']]
    for row in change['rows']:
        if row['key'] not in rows:
            order.append(row['key'])
        rows[row['key']] = row
    for key in change['removed']:
        order.remove(key)
        del rows[key]
    for key, after in change['moves']:
        order.remove(key)
        order.insert(0 if after is None else order.index(after) + 1, key)
    for key, shares in change['ties']:
        (sharing.add if shares else sharing.discard)(key)
    ranked = []
    rank = None
    for place, key in enumerate(order):
        if place >= change['ranked']:
            rank = None
        elif place == 0 or key not in sharing:
            rank = place + 1
        ranked.append(dict(rows[key], rank=rank))
    return dict(document, race=change['race'], version=change['version'],
                splitPoints=change.get('splitPoints', document['splitPoints']), results=ranked)


class StreamClient:
    """One page's push stream on a raw socket: the HTTP head, the chunks of
    the body (one per write of the server), the events in them."""

    def __init__(self, number, host, port):
        self.number = number
        self.socket = socket.create_connection((host, port), timeout=liverace.PATIENCE)
        self.socket.sendall(b'GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n')
        self.socket.setblocking(False)
        self.raw = bytearray()
        self.status = None
        self.chunks = 0
        self.ended = False
        self.results = None       # the results document as this page holds it
        self.passings = {}        # id -> (bib, lap): every passing it was sent
        self.laps = defaultdict(set)  # bib -> laps of its passings
        self.faults = []          # what went wrong, in words
        self.matched = False      # held exactly what /api/results gave out
        self.changes = 0          # changes events applied

    def fault(self, text):
        if len(self.faults) < 5:
            self.faults.append('client %d: %s' % (self.number, text))

    def take(self, data):
        if not data:
            self.ended = True
            return
        self.raw += data
        if self.status is None:
            end = self.raw.find(b'\r\n\r\n')
            if end < 0:
                return
            head = bytes(self.raw[:end]).decode('latin-1').split('\r\n')
            self.status = int(head[0].split()[1])
            if self.status != 200 or 'transfer-encoding: chunked' not in (line.lower() for line in head):
                self.fault('answered %s' % head)
            del self.raw[:end + 4]
        while not self.ended:
            line_end = self.raw.find(b'\r\n')
            if line_end < 0:
                return
            size = int(bytes(self.raw[:line_end]), 16)
            if size == 0:
                self.ended = True
                return
            if len(self.raw) < line_end + 2 + size + 2:
                return
            chunk = bytes(self.raw[line_end + 2:line_end + 2 + size])
            del self.raw[:line_end + 2 + size + 2]
            self.chunks += 1
            self.chunk(chunk.decode('utf-8'))

    def chunk(self, text):
        ranking_told = False
        for block in text.split('\n\n'):
            name, data = None, None
            for line in block.split('\n'):
                if line.startswith('event: '):
                    name = line[len('event: '):]
                elif line.startswith('data: '):
                    data = json.loads(line[len('data: '):])
            if name == 'results':
                self.results = data
                ranking_told = True
            elif name == 'changes':
                if self.results is None:
                    self.fault('changes before any results')
                    continue
                if data['base'] != self.results['version']:
                    self.fault('changes of version %d from %d to a page at %d' % (
                        data['version'], data['base'], self.results['version']))
                    continue
                self.results = apply_changes(self.results, data)
                self.changes += 1
                ranking_told = True
            elif name == 'clock':
                if self.results is None:
                    self.fault('a clock before any results')
                    continue
                self.results = dict(self.results, race=data['race'], version=data['version'])
                ranking_told = True
            elif name == 'passings':
                for passing in data['passings']:
                    known = self.passings.setdefault(passing['id'], (passing['bib'], passing['lap']))
                    if known != (passing['bib'], passing['lap']):
                        self.fault('passing %d was %s, now %s' % (passing['id'], known, passing))
                    self.laps[passing['bib']].add(passing['lap'])
        # What one write of the server brings belongs together: a ranking
        # with the passings of every lap in it, none missing, none ahead.
        if ranking_told:
            for row in self.results['results']:
                if self.laps.get(row['bib'], set()) != set(range(1, row['laps'] + 1)):
                    self.fault('version %d: %s has %d laps, passings of laps %s' % (
                        self.results['version'], row['bib'], row['laps'], sorted(self.laps.get(row['bib'], ()))))


class Crowd:
    """The clients, read on this thread."""

    def __init__(self, race, count):
        self.selector = selectors.DefaultSelector()
        self.clients = []
        for number in range(count):
            client = StreamClient(number, race.host, race.port)
            self.clients.append(client)
            self.selector.register(client.socket, selectors.EVENT_READ, client)
        self.target = None  # (version, document) every client should reach

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            for key, _ in self.selector.select(left):
                client = key.data
                try:
                    data = client.socket.recv(262144)
                except BlockingIOError:
                    continue
                except OSError as error:
                    client.fault('read: %s' % error)
                    data = b''
                client.take(data)
                if client.ended:
                    self.selector.unregister(client.socket)
                self.compare(client)

    def pump_until(self, condition, seconds):
        deadline = time.monotonic() + seconds
        while not condition() and time.monotonic() < deadline:
            self.pump(0.05)
        return condition()

    def aim(self, document):
        self.target = (document['version'], document)
        for client in self.clients:
            self.compare(client)

    def compare(self, client):
        if client.matched or not self.target or not client.results:
            return
        version, document = self.target
        if client.results['version'] == version:
            if client.results == document:
                client.matched = True
            else:
                client.fault('version %d differs from /api/results' % version)

    def close(self):
        for client in self.clients:
            client.socket.close()
        self.clients = []
        self.selector.close()


def moment(clock, date):
    return datetime.datetime.strptime(date + ' ' + clock, '%d.%m.%Y %H:%M:%S.%f')


class LiveResultsUnderLoad(unittest.TestCase):

    def test_every_page_gets_every_passing(self):
        race = liverace.ServedRace(['--tags', str(TAGS), '--lap-seconds', LAP_SECONDS, '--spread', SPREAD_SECONDS,
                                    '--seed', '11'], seconds=RACE_SECONDS + 40, ground_truth=True)
        self.addCleanup(race.close)
        race.start()
        started = time.monotonic()
        crowd = Crowd(race, CLIENTS)
        self.addCleanup(crowd.close)
        self.assertTrue(crowd.pump_until(lambda: all(c.chunks for c in crowd.clients), liverace.PATIENCE),
                        'not every client got the start of the stream')
        # Each page has the whole story from its first event on.
        self.assertEqual(race.lap_lines(), [], 'the clients came too late for the first lap')

        crowd.pump(RACE_SECONDS - (time.monotonic() - started))
        printed = race.lap_lines()
        self.assertGreater(len(printed), 2 * TAGS)

        # The race runs on (the clock moves each refresh): each client is
        # held against /api/results at the first version it reaches of those
        # the server gives out.
        def all_matched():
            return all(c.matched for c in crowd.clients)

        deadline = time.monotonic() + 15
        while not all_matched() and time.monotonic() < deadline:
            crowd.aim(race.results())
            crowd.pump(0.3)
        print('\n%d clients followed %d laps of %d riders over %d versions; %d writes of the server, %d changes '
              'each on average' % (CLIENTS, len(printed), TAGS, crowd.target[0],
                                   sum(c.chunks for c in crowd.clients) / CLIENTS,
                                   sum(c.changes for c in crowd.clients) / CLIENTS),
              file=sys.stderr)
        faults = [fault for client in crowd.clients for fault in client.faults]
        self.assertEqual(faults, [])
        self.assertEqual([c.number for c in crowd.clients if not c.matched], [],
                         'clients that never held what /api/results gave out')
        # The ranking came as changes, not each time whole.
        self.assertEqual([c.number for c in crowd.clients if not c.changes], [], 'clients that were sent no changes')

        # Every lap printed before the results went out is with every page.
        printed_laps = Counter((line.tag, line.lap) for line in printed)
        self.assertEqual(max(printed_laps.values()), 1)
        for client in crowd.clients:
            held = set(client.passings.values())
            self.assertEqual(len(held), len(client.passings), 'client %d: a lap twice' % client.number)
            missing = set(printed_laps) - held
            self.assertEqual(missing, set(), 'client %d never got these laps' % client.number)
        ids = {}
        for client in crowd.clients:
            for passing_id, lap in client.passings.items():
                self.assertEqual(ids.setdefault(passing_id, lap), lap, 'passing %d' % passing_id)

        crowd.close()
        self.assertEqual(race.stop(), 0, race.reader_errors())

        # No page was sent a lap that was not run.
        every_lap = {(line.tag, line.lap) for line in race.lap_lines()}
        self.assertLessEqual(set(ids.values()), every_lap)

        # The export has a line for every line printed, starts included, in
        # the same order and with the same times.
        passage_lines = [line.split() for line in race.printed()
                         if liverace.LAP_LINE.match(line) or liverace.START_LINE.match(line)]
        exported = race.export_lines()
        self.assertEqual([(fields[0], fields[3] if fields[1] == 'lap' else fields[2]) for fields in passage_lines],
                         [(tag, clock) for tag, clock, _ in exported])

        # ... and the simulator ran exactly these passages: each line is its
        # tag's next passage, stamped after that passage's first read and
        # before the tag's next passage began.
        truth = defaultdict(list)
        for tag, clock, date in race.ground_truth():
            truth[tag].append(moment(clock, date))
        lines_of = defaultdict(list)
        for tag, clock, date in exported:
            lines_of[tag].append(moment(clock, date))
        self.assertEqual(len(truth), TAGS)
        self.assertEqual({tag: len(times) for tag, times in lines_of.items()},
                         {tag: len(times) for tag, times in truth.items()})
        slack = datetime.timedelta(milliseconds=250)
        for tag, times in lines_of.items():
            for i, stamped in enumerate(times):
                with self.subTest(tag=tag, passage=i):
                    self.assertGreaterEqual(stamped, truth[tag][i] - slack)
                    if i + 1 < len(truth[tag]):
                        self.assertLess(stamped, truth[tag][i + 1])


if __name__ == '__main__':
    unittest.main(verbosity=2)
