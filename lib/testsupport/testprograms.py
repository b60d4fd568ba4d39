"""The built programs as children of a Python test, on a temporary home: the variables the programs take
settings from are cleared, the data home is "share" inside the home, and the timing API never takes the
port of a person's own tavro.

    qel = Program(home, QEL, ['--port', str(port)], {}, 'qel.txt')
    qel.says('Listening on port %d' % port)
    qel.stop()"""
import os
import random
import signal
import socket
import subprocess
import time
import unittest

CLEARED = ['DISPLAY', 'WAYLAND_DISPLAY', 'PORT', 'DATAPATH', 'WORKDIR', 'TRANSLATIONS', 'FONTDIR', 'HOSTNAME', 'VQEL',
           'VQELPORT', 'EVENTLOG', 'ADMINUSERAPIKEY', 'CRMSYSTEMAPIKEY', 'DBSERVER', 'DBUSER', 'DBPASS', 'DBNAME',
           'LISTEN', 'HOSTS', 'TAVRO_DEBUG_LEVEL', 'WORKINGDIR', 'ZV_LOCAL_EVENT_SERVER_PORT', 'ZV_TIMING_LISTEN']


def require(condition, missing):
    """Fails under CI=true (the set-up installs what a test needs) and skips elsewhere, unless the
    condition holds."""
    if condition:
        return
    if os.environ.get('CI') == 'true':
        raise AssertionError('CI=true but ' + missing)
    raise unittest.SkipTest(missing)


_reserved = []


def free_port():
    """A port of 127.0.0.1 that nobody holds, of 20000 to 31999 as the C++ tests pick theirs: below the
    range Linux picks client ports from, and reserved for this process among the tests' own picks (an
    abstract socket of its number, gone with the process) until it ends."""
    while True:
        port = random.randrange(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(('127.0.0.1', port))
            except OSError:
                continue
        hold = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            hold.bind('\0zv-test-port-%d' % port)
        except OSError:
            hold.close()
            continue
        _reserved.append(hold)
        return port


def environment(home, **more):
    """This process's environment for a program in the home, without a person's settings, then `more`."""
    e = {k: v for k, v in os.environ.items() if k not in CLEARED}
    e.update({'HOME': home, 'XDG_DATA_HOME': os.path.join(home, 'share'), 'ASAN_OPTIONS': 'detect_leaks=0',
              'ZV_TIMING_PORT': str(free_port())})
    e.update(more)
    return e


class Program:
    """A built program as a child in the temporary home, its output appended to the file `out` there."""

    def __init__(self, home, exe, args, env, out):
        self.out = os.path.join(home, out)
        with open(self.out, 'ab') as f:
            self.proc = subprocess.Popen([exe] + args, cwd=home, env=environment(home, **env), stdout=f, stderr=f,
                                         stdin=subprocess.DEVNULL)

    def output(self):
        with open(self.out, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def says(self, text, timeout=90):
        """Waits until the output holds the text; fails with the output's end when it never does."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.output():
                return True
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError('%r never appeared:\n%s' % (text, self.output()[-4000:]))

    def stop(self):
        """Ends the program with SIGTERM, killing it when it does not end within 30 s."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
