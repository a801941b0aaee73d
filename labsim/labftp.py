#!/usr/bin/python3
"""The laboratory's FTP server on loopback, for the tests and the simulator (pyftpdlib).

Standalone (Debian's /usr/bin/python3 with python3-pyftpdlib):

    /usr/bin/python3 labsim/labftp.py --root DIR --user U --password P
        [--host 127.0.0.1] [--port 0] [--readonly SUBDIR]... [--control FILE]
        [--journal FILE] [--exit-with-stdin]

It prints one line "FTP <host>:<port>" once it listens (port 0 takes a free port), then
serves until SIGTERM or SIGINT (or, with --exit-with-stdin, until its standard input
closes, so that it never outlives the process that started it). One user, whose login
folder is DIR; folders named with --readonly (relative to DIR) may be listed and read but
not written. Transfers and SIZE answers are binary; passive mode is served. Uploads may
be resumed (REST before STOR, or APPE) and files removed (DELE), unless the knobs below
say otherwise.

With --journal FILE the server appends one JSON object a line to FILE for every command
it receives ({"conn": N, "command": "TYPE", "arg": "I"}; a password is written as "****")
and for every upload once its data connection has closed ({"conn": N, "upload": path from
the login folder, "command": "STOR" or "APPE", "offset": the byte it started at, "bytes":
bytes received, "complete": true or false; a stalled upload also has "unread": the bytes its
side of the line took that the server never read}). N numbers the connections from 1.

From Python (the simulator):

    server = LabFtpServer(root, user, password, port=0, readonly=(), control_file=None)
    server.start()                 # serves on a thread of its own
    host, port = server.address
    server.faults.set(fail_uploads=2)
    server.faults.uploads()        # the latest 200 uploads, as the journal writes them
    server.stop()

Fault knobs: what a test asks the server to do wrong. They act on uploads (STOR, APPE,
STOU) in the order those arrive, each counter being used up one upload at a time:

    skip_uploads      N   the next N uploads pass untouched before the knobs below apply
    fail_uploads      N   the next N uploads are refused at once with
                          "451 Upload non riuscito (guasto simulato)."
    drop_uploads      N   the next N uploads lose their connection: after drop_after_bytes
                          bytes of data the server resets the data connection and closes
                          the control connection without a reply (the part received stays
                          on disk, as it would after a real crash of the line)
    drop_after_bytes  B   default 65536
    short_uploads     N   the next N uploads are stored without their second half (or
                          without their last short_bytes bytes when that is set) while the
                          server answers "226 Transfer complete." as usual
    short_bytes       B   default 0 (= half of the file)
    break_uploads     N   the next N uploads are broken off by the server: after
                          break_after_bytes bytes of data it closes the data connection and
                          answers break_reply on the control connection, which stays open
                          (the part received stays on disk), as a server does on a full
                          quota or disk
    break_after_bytes B   default 65536
    break_reply       S   default "552 Quota exceeded: the file won't be saved."
    stall_uploads     N   the next N uploads get their data connection, but the server never
                          reads from it: the client's data stays in the buffers of the line
                          until it gives up (the upload ends when the client closes the
                          control connection, or sends QUIT). The server's side of that
                          connection has the smallest receive buffer the system allows, so
                          the line takes a few kilobytes at most; what it took is the
                          upload's "unread" in the journal
    down_after_drop   0/1 a drop (above) also sets down
    refuse_connections N  the next N connections are closed at once, without a greeting, as
                          by a server that is down (the count is used up one connection at
                          a time)
    delay_seconds     S   every reply of the server, the greeting included, waits S seconds
                          (a float; stays until set back to 0; lowering it lets the replies
                          already waiting go as the new value says)

    hold_uploads      N   the next N uploads (after hold_skip untouched ones) are received
                          whole, but their "226 Transfer complete." waits until the knob
                          release_uploads (or a reset, or the server's end) lets it go
    hold_skip         N   default 0
    release_uploads       (any value) lets every upload held now go on

Uploads shorter than drop_after_bytes (or break_after_bytes) finish normally (the drop is
used up all the same).

Modes: they stay until set back to 0 (or a reset).

    no_overwrite      0/1 a STOR (with or without REST) of a file that exists is refused
                          with "550 Overwrite permission denied."; APPE and DELE are allowed
    no_resume         0/1 REST and APPE are refused with "502 Command not implemented."
    no_delete         0/1 DELE is refused with "550 Delete permission denied."
    rename_uploads    0/1 a STOR from byte 0 (no REST, or REST 0) of a file that exists is
                          stored under the first free name of "<name>.1", "<name>.2", ...
                          and answered "226 Transfer complete." as usual: the file of the
                          name stays as it was (no_overwrite, when set too, refuses first);
                          REST with a later byte and APPE write into the file of the name
    down              0/1 the server is gone: every new connection is closed at once,
                          without a greeting; the connections already open go on

A test outside the process sets knobs through the control file given with --control: it
writes a JSON object of knobs to FILE.tmp and renames it to FILE. The server looks for
FILE every 50 ms and before each command; when it is there, the server applies its knobs
on top of the current ones and only then deletes it. The deletion is the sign that the knobs
are in force: a test waits for the file to disappear before it goes on. Knobs not named keep
their value; {"reset": true} first puts every knob back to its default. A file that cannot be
deleted is applied once all the same. The environment variable LABFTP_CONTROL_PAUSE=S makes
the server pause S seconds right after each deletion (off by default): with it, a test that
acted on the deletion before the knobs were in force fails every time.
"""

import argparse
import fcntl
import json
import os
import signal
import socket
import struct
import sys
import termios
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, PassiveDTP
from pyftpdlib.log import logger
from pyftpdlib.servers import ThreadedFTPServer

KNOBS = ("skip_uploads", "fail_uploads", "drop_uploads", "drop_after_bytes",
         "short_uploads", "short_bytes", "delay_seconds", "hold_uploads", "hold_skip",
         "break_uploads", "break_after_bytes", "break_reply", "down_after_drop",
         "stall_uploads", "refuse_connections",
         "no_overwrite", "no_resume", "no_delete", "rename_uploads", "down")
DEFAULTS = {"drop_after_bytes": 65536, "break_after_bytes": 65536,
            "break_reply": "552 Quota exceeded: the file won't be saved."}
UPLOADS_KEPT = 200


class FaultPlan:
    """The fault knobs, shared by every connection of one server. Thread-safe."""

    def __init__(self):
        self._lock = threading.Condition()
        self._knobs = {}
        self._held = 0       # uploads waiting in hold()
        self._released = 0   # of those, let go and not yet gone on
        self.stopping = threading.Event()  # cuts delays and holds short when the server stops
        self._uploads = []
        self._journal = None
        self._connections = 0
        self.reset()

    def reset(self):
        with self._lock:
            self._knobs = {name: DEFAULTS.get(name, 0) for name in KNOBS}
            self._released = self._held
            self._lock.notify_all()

    def set(self, **knobs):
        unknown = set(knobs) - set(KNOBS) - {"reset", "release_uploads"}
        if unknown:
            raise ValueError("unknown fault knobs: %s" % ", ".join(sorted(unknown)))
        if knobs.pop("reset", False):
            self.reset()
        release = "release_uploads" in knobs
        knobs.pop("release_uploads", None)
        with self._lock:
            for name, value in knobs.items():
                if name == "delay_seconds":
                    self._knobs[name] = float(value)
                elif name == "break_reply":
                    reply = str(value)
                    if len(reply) < 4 or not reply[:3].isdigit() or reply[0] not in "45":
                        raise ValueError("break_reply is a 4xx or 5xx reply: %r" % reply)
                    self._knobs[name] = reply
                else:
                    self._knobs[name] = int(value)
            if release:
                self._released = self._held
            self._lock.notify_all()

    def snapshot(self):
        with self._lock:
            return dict(self._knobs)

    def delay(self):
        with self._lock:
            return self._knobs["delay_seconds"]

    def wait_delay(self):
        """Waits as delay_seconds says, measured from now: a reply already waiting goes as
        soon as the knob is lowered (a reset), or the server stops. False when it stops."""
        start = time.monotonic()
        with self._lock:
            while not self.stopping.is_set():
                left = self._knobs["delay_seconds"] - (time.monotonic() - start)
                if left <= 0:
                    return True
                self._lock.wait(min(left, 0.2))
        return False

    def take_hold(self):
        """Whether the upload that starts now is held once received."""
        with self._lock:
            k = self._knobs
            if k["hold_uploads"] <= 0:
                return False
            if k["hold_skip"] > 0:
                k["hold_skip"] -= 1
                return False
            k["hold_uploads"] -= 1
            return True

    def hold(self):
        """Waits until the held upload is let go, or the server stops."""
        with self._lock:
            self._held += 1
            while self._released == 0 and not self.stopping.is_set():
                self._lock.wait(0.2)
            if self._released > 0:
                self._released -= 1
            self._held -= 1

    def held(self):
        """How many uploads wait, held, now."""
        with self._lock:
            return self._held - self._released

    def mode(self, name):
        with self._lock:
            return self._knobs[name] != 0

    def take_refusal(self):
        """Whether the connection that arrives now is closed at once."""
        with self._lock:
            if self._knobs["refuse_connections"] <= 0:
                return False
            self._knobs["refuse_connections"] -= 1
            return True

    def dropped(self):
        """A drop happened: the server goes down when down_after_drop says so."""
        with self._lock:
            if self._knobs["down_after_drop"]:
                self._knobs["down"] = 1

    def new_connection(self):
        with self._lock:
            self._connections += 1
            return self._connections

    def set_journal(self, path):
        self._journal = path

    def record(self, entry):
        """Keeps an upload among the latest ones, and writes any entry to the journal."""
        with self._lock:
            if "upload" in entry:
                self._uploads.append(dict(entry))
                del self._uploads[:-UPLOADS_KEPT]
            if self._journal:
                with open(self._journal, "a", encoding="utf-8") as journal:
                    journal.write(json.dumps(entry) + "\n")

    def uploads(self):
        with self._lock:
            return [dict(u) for u in self._uploads]

    def take_upload(self):
        """What to do to the upload that starts now: None, "fail", ("drop", bytes),
        ("break", bytes, reply), ("short", bytes cut, 0 = half) or ("stall",)."""
        with self._lock:
            k = self._knobs
            if k["skip_uploads"] > 0:
                k["skip_uploads"] -= 1
                return None
            if k["fail_uploads"] > 0:
                k["fail_uploads"] -= 1
                return "fail"
            if k["drop_uploads"] > 0:
                k["drop_uploads"] -= 1
                return ("drop", max(0, k["drop_after_bytes"]))
            if k["break_uploads"] > 0:
                k["break_uploads"] -= 1
                return ("break", max(0, k["break_after_bytes"]), k["break_reply"])
            if k["short_uploads"] > 0:
                k["short_uploads"] -= 1
                return ("short", max(0, k["short_bytes"]))
            if k["stall_uploads"] > 0:
                k["stall_uploads"] -= 1
                return ("stall",)
            return None

    def next_upload_stalls(self):
        """Whether the next upload will be stalled, as take_upload would decide now."""
        with self._lock:
            k = self._knobs
            if k["skip_uploads"] > 0:
                return False
            if k["fail_uploads"] > 0 or k["drop_uploads"] > 0 or k["break_uploads"] > 0 \
                    or k["short_uploads"] > 0:
                return False
            return k["stall_uploads"] > 0


class _ServerDown(Exception):
    """A connection that arrives while the server is down."""


class _LabPassiveDTP(PassiveDTP):
    """Passive data listener: a data connection for an upload that will stall takes as little
    as the system allows into its side of the line, so that the client's bytes wait in the
    client's own buffers, as with a server that takes no data at all."""

    def listen(self, num):
        faults = self.cmd_channel.lab_faults
        if faults is not None and faults.next_upload_stalls():
            # Set before any connection arrives: the accepted socket and the window it
            # offers follow the listener's buffer (the system raises 1 to its minimum).
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
        super().listen(num)


class _LabDTPHandler(DTPHandler):
    """Data channel that can break off an upload after a number of bytes."""

    def _reset_on_close(self):
        # Reset, not a clean close: the client's next write fails as on a broken line.
        try:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass

    def handle_read(self):
        super().handle_read()
        if self._closed:
            return
        channel = self.cmd_channel
        limit = getattr(channel, "lab_drop_after", None)
        if limit is not None and self.tot_bytes_received >= limit:
            channel.lab_drop_after = None
            self._reset_on_close()
            if channel.lab_faults:
                channel.lab_faults.dropped()
            channel.close()
            return
        broken = getattr(channel, "lab_break", None)
        if broken is not None and self.tot_bytes_received >= broken[0]:
            channel.lab_break = None
            self._reset_on_close()
            # close() answers _resp on the control connection once the data connection is shut.
            self.transfer_finished = False
            self._resp = (broken[1], logger.debug)
            self.close()

    handle_read_event = handle_read  # the base class binds its own reader under this name

    def enable_receiving(self, type, cmd):
        super().enable_receiving(type, cmd)
        channel = self.cmd_channel
        if getattr(channel, "lab_stall", False):
            channel.lab_stall = False
            # Not a byte read: the data waits in the buffers of the line.
            self.modify_ioloop_events(0)
            self._lab_watch_stall()

    def _lab_watch_stall(self):
        """Ends a stalled upload once its client is gone (a QUIT waits for the transfer)."""
        if self._closed:
            return
        channel = self.cmd_channel
        faults = channel.lab_faults if channel else None
        if (channel is None or channel._closed or channel._quit_pending
                or (faults is not None and faults.stopping.is_set())):
            # What the server's side of the line took and the server never read.
            upload = getattr(channel, "lab_upload", None) if channel else None
            if upload is not None:
                try:
                    queued = fcntl.ioctl(self.socket.fileno(), termios.FIONREAD, b"\0\0\0\0")
                    upload["unread"] = struct.unpack("i", queued)[0]
                except (OSError, AttributeError):
                    pass
            self.close()
            return
        self.call_later(0.2, self._lab_watch_stall)


class _LabFTPHandler(FTPHandler):
    dtp_handler = _LabDTPHandler
    passive_dtp = _LabPassiveDTP
    lab_faults = None        # FaultPlan, set per server
    lab_control_file = None  # path, or None
    lab_drop_after = None
    lab_break = None
    lab_short = None
    lab_stall = False
    lab_conn = 0
    lab_upload = None
    # The clients under test keep one connection for a whole order.
    timeout = 600
    # A refused login is answered at once (pyftpdlib waits 3 seconds by default).
    auth_failed_timeout = 0.1

    lab_hold = False

    def respond(self, resp, logfun=None):
        if self.lab_faults and self.lab_faults.delay() > 0 and not self.lab_faults.wait_delay():
            return
        if self.lab_hold and resp.startswith("226"):
            self.lab_hold = False
            self.lab_faults.hold()
        if logfun is None:
            super().respond(resp)
        else:
            super().respond(resp, logfun=logfun)

    def handle(self):
        if self.lab_faults:
            if self.lab_faults.mode("down") or self.lab_faults.take_refusal():
                raise _ServerDown()  # the server's accept loop then closes the connection
            self.lab_conn = self.lab_faults.new_connection()
        super().handle()

    def handle_error(self):
        if isinstance(sys.exc_info()[1], _ServerDown):
            self.close()
            return
        super().handle_error()

    def pre_process_command(self, line, cmd, arg):
        _apply_control_file(self.lab_control_file, self.lab_faults)
        if self.lab_faults:
            self.lab_faults.record({"conn": self.lab_conn, "command": cmd,
                                    "arg": "****" if cmd == "PASS" else arg})
        super().pre_process_command(line, cmd, arg)

    def _lab_upload(self, command, file, method, *args, **kwargs):
        faults = self.lab_faults
        if faults and faults.mode("no_overwrite") and command == "STOR" and os.path.exists(file):
            self._restart_position = 0
            self.respond("550 Overwrite permission denied.")
            return None
        self.lab_hold = faults.take_hold() if faults else False
        action = faults.take_upload() if faults else None
        if action == "fail":
            self._restart_position = 0
            self.respond("451 Upload non riuscito (guasto simulato).")
            return None
        self.lab_drop_after = action[1] if action and action[0] == "drop" else None
        self.lab_break = action[1:] if action and action[0] == "break" else None
        self.lab_short = action[1] if action and action[0] == "short" else None
        self.lab_stall = bool(action and action[0] == "stall")
        self.lab_upload = None
        if command != "STOU":
            if command == "APPE":
                offset = os.path.getsize(file) if os.path.isfile(file) else 0
            else:
                offset = self._restart_position
            self.lab_upload = {"conn": self.lab_conn, "command": command, "offset": offset,
                               "upload": os.path.relpath(file, self.fs.root).replace(os.sep, "/")}
        return method(*args, **kwargs)

    def log_transfer(self, cmd, filename, receive, completed, elapsed, bytes):
        super().log_transfer(cmd, filename, receive, completed, elapsed, bytes)
        upload, self.lab_upload = self.lab_upload, None
        if receive and upload is not None and self.lab_faults:
            upload.update(bytes=bytes, complete=bool(completed))
            self.lab_faults.record(upload)

    def ftp_REST(self, line):
        if self.lab_faults and self.lab_faults.mode("no_resume"):
            self.respond("502 Command not implemented.")
            return None
        return super().ftp_REST(line)

    def ftp_STOR(self, file, mode='w'):
        if 'a' in mode:
            return super().ftp_STOR(file, mode)  # APPE, which went through _lab_upload
        faults = self.lab_faults
        if (faults and faults.mode("rename_uploads") and not faults.mode("no_overwrite")
                and not self._restart_position and os.path.exists(file)):
            number = 1
            while os.path.exists("%s.%d" % (file, number)):
                number += 1
            file = "%s.%d" % (file, number)
        return self._lab_upload("STOR", file, super().ftp_STOR, file, mode)

    def ftp_DELE(self, path):
        if self.lab_faults and self.lab_faults.mode("no_delete"):
            self.respond("550 Delete permission denied.")
            return None
        return super().ftp_DELE(path)

    def ftp_APPE(self, file):
        if self.lab_faults and self.lab_faults.mode("no_resume"):
            self.respond("502 Command not implemented.")
            return None
        return self._lab_upload("APPE", file, super().ftp_APPE, file)

    def ftp_STOU(self, line):
        return self._lab_upload("STOU", line, super().ftp_STOU, line)

    def on_file_received(self, file):
        # Runs before the client's next command is read, so a SIZE after the 226 already
        # sees the short file.
        cut, self.lab_short = self.lab_short, None
        if cut is None:
            return
        size = os.path.getsize(file)
        keep = size // 2 if cut == 0 else max(0, size - cut)
        with open(file, "r+b") as stored:
            stored.truncate(keep)

    def on_incomplete_file_received(self, file):
        self.lab_short = None


_control_lock = threading.Lock()
_control_applied = None  # the control file applied that could not be removed

# Seconds to pause right after a control file is removed: a hook for tests and stress runs
# that look for a test acting on the removal before the knobs are in force. Off by default.
try:
    _CONTROL_PAUSE = max(0.0, float(os.environ.get("LABFTP_CONTROL_PAUSE", "0") or 0))
except ValueError:
    _CONTROL_PAUSE = 0.0


def _apply_control_file(path, faults):
    """Applies the knobs of the control file, then removes it: its removal tells the test that
    the knobs are in force, so it never comes before them."""
    global _control_applied
    if not path or faults is None or not os.path.exists(path):
        return
    with _control_lock:
        try:
            with open(path, encoding="utf-8") as control:
                stamp = os.fstat(control.fileno())
                knobs = json.load(control)
        except (OSError, ValueError):
            return  # gone meanwhile, or not JSON: nothing applied
        identity = (stamp.st_dev, stamp.st_ino, stamp.st_mtime_ns, stamp.st_size)
        if identity != _control_applied:
            try:
                faults.set(**knobs)
            except (TypeError, ValueError) as err:
                print("labftp: control file ignored: %s" % err, file=sys.stderr, flush=True)
        try:
            os.remove(path)
            _control_applied = None
        except OSError as err:
            # Applied all the same, and only once: the file left behind is not applied again.
            _control_applied = identity
            print("labftp: control file applied but not removed: %s" % err, file=sys.stderr,
                  flush=True)
            return
        if _CONTROL_PAUSE:
            time.sleep(_CONTROL_PAUSE)


class LabFtpServer:
    """One FTP server with one user, on a thread of its own or in the foreground."""

    def __init__(self, root, user, password, host="127.0.0.1", port=0, readonly=(),
                 control_file=None, faults=None, journal=None):
        self.root = os.path.abspath(root)
        self.faults = faults or FaultPlan()
        if journal:
            self.faults.set_journal(os.path.abspath(journal))
        authorizer = DummyAuthorizer()
        authorizer.add_user(user, password, self.root, perm="elradfmwMT")
        for folder in readonly:
            path = os.path.join(self.root, folder)
            os.makedirs(path, exist_ok=True)
            authorizer.override_perm(user, path, perm="elr", recursive=True)
        handler = type("LabFTPHandler", (_LabFTPHandler,), {
            "authorizer": authorizer,
            "lab_faults": self.faults,
            "lab_control_file": control_file,
            "banner": "Server FTP del laboratorio pronto.",
        })
        self._server = ThreadedFTPServer((host, port), handler)
        self._server.max_cons = 64
        self._thread = None
        self._control_file = control_file
        self._stopping = threading.Event()
        self._poller = None

    @property
    def address(self):
        return self._server.socket.getsockname()[:2]

    def start(self):
        self._thread = threading.Thread(target=self.serve_forever, name="labftp", daemon=True)
        self._thread.start()

    def serve_forever(self):
        if self._control_file and self._poller is None:
            # Knobs written while no command arrives (before a connection, say) take
            # effect too.
            self._poller = threading.Thread(target=self._poll_control_file, name="labftp-control",
                                            daemon=True)
            self._poller.start()
        self._server.serve_forever(timeout=0.2, handle_exit=False)

    def _poll_control_file(self):
        while not self._stopping.wait(0.05):
            _apply_control_file(self._control_file, self.faults)

    def stop(self):
        self._stopping.set()
        self.faults.stopping.set()
        self._server.close_all()
        if self._thread is not None:
            self._thread.join(5)
            self._thread = None


def main(argv=None):
    parser = argparse.ArgumentParser(description="Loopback FTP server of the laboratory simulator.")
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--readonly", action="append", default=[])
    parser.add_argument("--control")
    parser.add_argument("--journal")
    parser.add_argument("--exit-with-stdin", action="store_true")
    args = parser.parse_args(argv)

    import logging
    logging.basicConfig(level=logging.WARNING)

    os.makedirs(args.root, exist_ok=True)
    server = LabFtpServer(args.root, args.user, args.password, args.host, args.port,
                          args.readonly, args.control, journal=args.journal)
    stopped = threading.Event()

    def stop(*_):
        stopped.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.start()
    host, port = server.address
    print("FTP %s:%d" % (host, port), flush=True)

    if args.exit_with_stdin:
        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            stopped.set()
        threading.Thread(target=watch_stdin, daemon=True).start()

    while not stopped.wait(0.2):
        pass
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
