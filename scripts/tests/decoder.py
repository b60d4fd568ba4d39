"""A network decoder stand-in for the scripts' tests: it listens on a loopback address of its own at the
decoder port (3601), answers the command lines a decoder answers (protocol 3.4) and keeps a file of
passings, which it pushes to the connections that asked for them.

    d = Decoder('127.77.0.5', 'America/Chicago', '-06:00')   # its clock's zone and that zone's offset now
    d.add_passing('KX1', '2026-09-13', '09:00:10.000')         # a wall-clock time of its zone
    d.close()
"""
import socket
import threading

PORT = 3601


class Decoder:
    def __init__(self, address, zone, offset):
        self.address = address
        self.answers = {
            'SETPROTOCOL;<=3.4': 'SETPROTOCOL;3.4;1.0;3.4',
            'GETSTATUS': 'GETSTATUS;2026-09-13;08:30:00.000;1;1111;1;3;1;;1;80;35.5;40.25;865;0;5;1;HIGH;1;0;1;2;0;0;17;'
                         '12.5;7.25;100',
            'GETCONFIG;GENERAL;BOXNAME': 'GETCONFIG;GENERAL;BOXNAME;Start;D-4711',
            'GETCONFIG;UPLOAD;CUSTNO': 'GETCONFIG;UPLOAD;CUSTNO;0',
            'GETFIRMWAREVERSION': 'GETFIRMWAREVERSION;4.2.1',
            'GETCONFIG;GENERAL;TIMEZONE': 'GETCONFIG;GENERAL;TIMEZONE;' + zone,
            'GETSYSTIME': 'GETSYSTIME;2026-09-13;08:30:00.000;' + offset,
            'GETACTIVESTATUS': 'GETACTIVESTATUS',
            'GETCONFIG;DETECTION;DEADTIME': 'GETCONFIG;DETECTION;DEADTIME;5',
            'GETCONFIG;DETECTION;REACTIONTIME': 'GETCONFIG;DETECTION;REACTIONTIME;2',
            'GETCONFIG;DETECTION;NOTIFICATION': 'GETCONFIG;DETECTION;NOTIFICATION;BEEP',
            'GETUHFINFO': 'GETUHFINFO;EU;1,865.7;2,866.3',
            'GETINTERFACES': 'GETINTERFACES;eth0,1,2;wlan0,0,0;usb0,0,1;ppp0,0,0',
            'LISTFILES': 'LISTFILES;1;1,0,2026-09-13,08:00:00',
            'SETPUSHPASSINGS;0;0': 'SETPUSHPASSINGS;0',
        }
        self.file = []  # the passings' fields after their numbers
        self.pushing = []  # the connections that asked for pushed passings
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, PORT))
        self.listener.listen(8)
        self.conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    def add_passing(self, transponder, day, time_of_day):
        """Keeps the passing under the next number and pushes it; returns its number."""
        with self.lock:
            self.file.append('%s;%s;%s;0;3;80;;0' % (transponder, day, time_of_day))
            n = len(self.file)
            line = ('#P;%d;%s\n' % (n, self.file[-1])).encode()
            for c in self.pushing:
                self._send(c, line)
        return n

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        with self.lock:
            for c in self.conns:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                c.close()

    @staticmethod
    def _send(conn, data):
        try:
            conn.sendall(data)
        except OSError:
            pass

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.conns.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _answer(self, command):
        if command == 'PASSINGS':
            return 'PASSINGS;%d;1' % len(self.file)
        if command in self.answers:
            return self.answers[command]
        if command.startswith('GETFILE;'):
            return 'GETFILE;1\n' + ''.join('%d;%s\n' % (i + 1, p) for i, p in enumerate(self.file))
        if command.startswith('SETPUSHPASSINGS;1;'):
            return 'SETPUSHPASSINGS;1'
        return command.split(';')[0] + ';OK'

    def _serve(self, conn):
        buf = b''
        while True:
            try:
                chunk = conn.recv(4096)
            except OSError:
                chunk = b''
            if not chunk:
                break
            buf += chunk
            while b'\n' in buf:
                line, buf = buf.split(b'\n', 1)
                command = line.decode('ascii', 'replace').rstrip('\r')
                with self.lock:
                    self._send(conn, (self._answer(command) + '\n').encode())
                    if command.startswith('SETPUSHPASSINGS;'):
                        rest = command[len('SETPUSHPASSINGS;'):]
                        if conn in self.pushing:
                            self.pushing.remove(conn)
                        if rest.startswith('1;'):
                            self.pushing.append(conn)
                            first = max(1, int(rest[2:] or '1'))
                            for i in range(first - 1, len(self.file)):
                                self._send(conn, ('#P;%d;%s\n' % (i + 1, self.file[i])).encode())
        with self.lock:
            if conn in self.pushing:
                self.pushing.remove(conn)
            if conn in self.conns:
                self.conns.remove(conn)
        conn.close()
