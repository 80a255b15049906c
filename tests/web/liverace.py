"""A race served live on loopback for the tests of the live results pages:
zirkulo-sim as the reader, zirkulo-reader laps --serve counting its laps.

The programs come from the environment: ZIRKULO_SIM and ZIRKULO_READER
(CTest sets them to the built targets).
"""

import csv
import http.client
import json
import os
import re
import signal
import subprocess
import tempfile
import threading
import time

# "E2-00-10-01  lap 3  14:02:11.250  6.012 s"; the first read of a tag
# prints "start" instead.
LAP_LINE = re.compile(r'^(?P<tag>[0-9A-F]{2}(?:-[0-9A-F]{2})*)  lap (?P<lap>\d+)  '
                      r'(?P<clock>\d{2}:\d{2}:\d{2}\.\d{3})  [\d.]+ s$')
START_LINE = re.compile(r'^(?P<tag>[0-9A-F]{2}(?:-[0-9A-F]{2})*)  start  ')

# How long a program may take to say where it listens.
PATIENCE = 20.0


def program(variable):
    path = os.environ.get(variable, '')
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError('%s must name the built program (got "%s")' % (variable, path))
    return path


def isolated_environment(home):
    """The environment for every program a test starts: its own home, so
    that nothing reads or writes the real one's settings."""
    env = dict(os.environ)
    env.update({
        'HOME': home,
        'XDG_CONFIG_HOME': os.path.join(home, 'config'),
        'XDG_DATA_HOME': os.path.join(home, 'data'),
        'XDG_CACHE_HOME': os.path.join(home, 'cache'),
        'XDG_RUNTIME_DIR': os.path.join(home, 'runtime'),
        'QT_QPA_PLATFORM': 'offscreen',
    })
    for key in ('XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR'):
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    return env


def read_start_list(path):
    """{tag as printed: (bib, name)} of a start list file."""
    riders = {}
    with open(path, newline='', encoding='utf-8') as f:
        for row in csv.DictReader(f, delimiter=';'):
            riders[row['Tag'].strip().upper()] = (row['Bib'].strip(), row['Name'].strip())
    return riders


def tag_hex(tag):
    """A tag as printed (E2-00-10-01) as the simulator takes it (e2001001)."""
    return tag.replace('-', '').lower()


class LapLine:
    def __init__(self, tag, lap, at):
        self.tag = tag      # as printed, e.g. E2-00-10-01
        self.lap = lap      # 1 for the first lap
        self.at = at        # time.time() when this process read the line

    def __repr__(self):
        return 'LapLine(%s, lap %d)' % (self.tag, self.lap)


class ServedRace:
    """zirkulo-sim on loopback and zirkulo-reader laps --serve counting its
    laps, with every line the reader prints kept along with the moment it
    was read. A test stops it with stop(); a race left behind ends by
    itself after `seconds`.

    With `split` = (NAME, sim arguments), a second simulator (a reader of
    another id) stands at a split point of that name, the first at the
    finish."""

    def __init__(self, sim_arguments, reader_arguments=(), seconds=60, ground_truth=False, split=None):
        self._dir = tempfile.TemporaryDirectory(prefix='zirkulo-live-')
        self.dir = self._dir.name
        self.env = isolated_environment(os.path.join(self.dir, 'home'))
        self.export_path = os.path.join(self.dir, 'laps.csv')
        self.results_path = os.path.join(self.dir, 'results.csv')
        self.truth_path = os.path.join(self.dir, 'truth.txt') if ground_truth else None
        self._sim_arguments = list(sim_arguments)
        self._reader_arguments = list(reader_arguments)
        self._seconds = seconds
        self._split = split
        self.sim = None
        self.split_sim = None
        self.reader = None
        self.url = None
        self.host = None
        self.port = None
        self.lines = []          # (time.time(), line) as read
        self._lines_lock = threading.Lock()
        self._line_arrived = threading.Condition(self._lines_lock)
        self._reader_thread = None
        self._reader_done = False
        self._logs = []
        self.reader_exit = None

    # -- running ---------------------------------------------------------

    def start(self):
        sim_command = [program('ZIRKULO_SIM'), '--listen', '127.0.0.1:0'] + self._sim_arguments
        if self.truth_path:
            sim_command += ['--ground-truth', self.truth_path]
        self.sim = subprocess.Popen(sim_command, stdout=subprocess.PIPE, stderr=self._log('sim.err'),
                                    env=self.env, cwd=self.dir)
        devices = [self._device_of(self.sim)]
        if self._split:
            name, split_arguments = self._split
            self.split_sim = subprocess.Popen(
                [program('ZIRKULO_SIM'), '--listen', '127.0.0.1:0', '--reader-id', '5a1c0002'] + list(split_arguments),
                stdout=subprocess.PIPE, stderr=self._log('split-sim.err'), env=self.env, cwd=self.dir)
            devices.append(self._device_of(self.split_sim))
            devices += ['--point', 'Finish', '--point', name + ':split']

        reader_command = [program('ZIRKULO_READER'), 'laps'] + devices + ['--lost', '1', '--ignore', '1',
                          '--export', self.export_path, '--results', self.results_path,
                          '--serve', '127.0.0.1:0', '--seconds', str(self._seconds)] + self._reader_arguments
        self.reader = subprocess.Popen(reader_command, stdout=subprocess.PIPE, stderr=self._log('reader.err'),
                                       env=self.env, cwd=self.dir)
        first = self._first_line(self.reader, 'zirkulo-reader')
        match = re.match(r'^Live results at (http://(127\.0\.0\.1):(\d+)/)$', first)
        if not match:
            raise RuntimeError('zirkulo-reader said "%s"; %s' % (first, self.reader_errors()))
        self.url, self.host, self.port = match.group(1), match.group(2), int(match.group(3))
        self._reader_thread = threading.Thread(target=self._follow_reader, daemon=True)
        self._reader_thread.start()
        return self

    def stop(self):
        """Stops the reader (as Ctrl-C would), then the simulator; the
        reader's exit code."""
        if self.reader and self.reader.poll() is None:
            self.reader.send_signal(signal.SIGTERM)
        if self.reader:
            try:
                self.reader_exit = self.reader.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.reader.kill()
                self.reader_exit = self.reader.wait()
        if self._reader_thread:
            self._reader_thread.join(timeout=PATIENCE)
        for sim in (self.sim, self.split_sim):
            if sim and sim.poll() is None:
                sim.send_signal(signal.SIGTERM)
                try:
                    sim.wait(timeout=PATIENCE)
                except subprocess.TimeoutExpired:
                    sim.kill()
                    sim.wait()
        for process in (self.reader, self.sim, self.split_sim):
            if process and process.stdout:
                process.stdout.close()
        for log in self._logs:
            log.close()
        self._logs = []
        return self.reader_exit

    def close(self):
        self.stop()
        self._dir.cleanup()

    # -- what the reader printed ------------------------------------------

    def printed(self):
        """Every line read so far."""
        with self._lines_lock:
            return [line for _, line in self.lines]

    def lap_lines(self, since=None):
        """The lap lines read so far (not the start lines), in order; with
        `since`, only those read after that time.time()."""
        with self._lines_lock:
            lines = list(self.lines)
        laps = []
        for at, line in lines:
            match = LAP_LINE.match(line)
            if match and (since is None or at > since):
                laps.append(LapLine(match.group('tag'), int(match.group('lap')), at))
        return laps

    def wait_for_laps(self, count, since=None, timeout=PATIENCE):
        """Waits until `count` lap lines were read (after `since`)."""
        deadline = time.monotonic() + timeout
        with self._lines_lock:
            while True:
                laps = sum(1 for at, line in self.lines if LAP_LINE.match(line) and (since is None or at > since))
                if laps >= count:
                    return True
                left = deadline - time.monotonic()
                if left <= 0 or self._reader_done:
                    return False
                self._line_arrived.wait(left)

    def reader_errors(self):
        try:
            with open(self._path('reader.err'), encoding='utf-8', errors='replace') as f:
                return f.read().strip()
        except OSError:
            return ''

    # -- files ----------------------------------------------------------

    def export_lines(self):
        """[(tag, 'hh:mm:ss.zzz', 'dd.MM.yyyy')] of the export file."""
        with open(self.export_path, 'rb') as f:
            content = f.read().decode('utf-8')
        lines = content.split('\r\n')
        if lines and lines[-1] == '':
            lines.pop()
        return [tuple(line.split(';')) for line in lines]

    def ground_truth(self):
        """[(tag, 'hh:mm:ss.zzz', 'dd.MM.yyyy')] of the simulator's passages."""
        passages = []
        with open(self.truth_path, encoding='utf-8') as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith('#'):
                    fields = line.split(';')
                    passages.append((fields[0], fields[1], fields[2]))
        return passages

    # -- HTTP -------------------------------------------------------------

    def get(self, target, method='GET'):
        """(status, headers, body) of one request."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=PATIENCE)
        try:
            connection.request(method, target)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def results(self):
        status, _, body = self.get('/api/results')
        if status != 200:
            raise RuntimeError('/api/results answered %d' % status)
        return json.loads(body)

    # -- inside -----------------------------------------------------------

    def _path(self, name):
        return os.path.join(self.dir, name)

    def _log(self, name):
        log = open(self._path(name), 'wb')
        self._logs.append(log)
        return log

    @classmethod
    def _device_of(cls, sim):
        first = cls._first_line(sim, 'zirkulo-sim')
        match = re.match(r'^listening (127\.0\.0\.1:\d+)$', first)
        if not match:
            raise RuntimeError('zirkulo-sim said "%s"' % first)
        return 'tcp:' + match.group(1)

    @staticmethod
    def _first_line(process, name):
        # The programs flush each line as they print it; a program that
        # never says where it listens is stopped by the caller's stop().
        ready = threading.Event()
        line = []

        def read():
            line.append(process.stdout.readline().decode('utf-8', 'replace').rstrip('\n'))
            ready.set()

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(PATIENCE):
            raise RuntimeError('%s said nothing within %d s' % (name, PATIENCE))
        return line[0]

    def _follow_reader(self):
        for raw in iter(self.reader.stdout.readline, b''):
            at = time.time()
            with self._lines_lock:
                self.lines.append((at, raw.decode('utf-8', 'replace').rstrip('\n')))
                self._line_arrived.notify_all()
        with self._lines_lock:
            self._reader_done = True
            self._line_arrived.notify_all()
