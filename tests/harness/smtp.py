"""SMTP servers for the tests: a real one (aiosmtpd) and a scripted one.

MailSink is Debian's aiosmtpd on a loopback port; it records the envelope
and the raw message of every mail it accepts.

ScriptedSmtp answers each step of the dialogue from a table and records
the exact bytes it receives, for the cases a real server will not play:
silence, a dropped connection, a 4xx/5xx at any step, odd reply shapes.
"""

import email
import email.header
import email.policy
import re
import select
import socket
import threading
import time

from .ports import LOOPBACK, free_port

# How long a test waits for a mail or a closed connection before it gives
# up. Only a bound on a wait for something that should happen at once.
WAIT_LIMIT = 60.0

SINK_HOSTNAME = "sink.porchlight.test"


class Mail:
    """One accepted message: envelope, HELO argument, raw bytes, parsed form."""

    def __init__(self, helo, mail_from, rcpt_tos, raw):
        self.helo = helo
        self.mail_from = mail_from
        self.rcpt_tos = list(rcpt_tos)
        self.raw = raw
        self.message = email.message_from_bytes(raw, policy=email.policy.compat32)

    def header(self, name):
        """The header's value, encoded words decoded, as str (None if absent)."""
        value = self.message.get(name)
        if value is None:
            return None
        parts = email.header.decode_header(value)
        return str(email.header.make_header(parts))

    def sender(self):
        """From as (display name, address), the display name read as a
        reader of RFC 5322 and RFC 2047 reads a phrase (see read_from)."""
        return read_from(self.raw)

    def body_text(self):
        """The body decoded from its declared charset (ISO-2022-JP)."""
        payload = self.message.get_payload(decode=True) or b""
        charset = self.message.get_content_charset() or "ascii"
        return payload.decode(charset)

    def __repr__(self):
        return "Mail(from=%r, to=%r, %d bytes)" % (self.mail_from, self.rcpt_tos, len(self.raw))


def unfolded_field(raw, name):
    """The value of the first header field called name in the raw message,
    each fold's CR LF removed (RFC 5322 section 2.2.3), as str; None when
    absent."""
    head = raw.split(b"\r\n\r\n", 1)[0].decode("ascii")
    match = re.search(r"(?im)^%s:[ \t]?([^\r\n]*(?:\r\n[ \t][^\r\n]*)*)" % re.escape(name), head)
    return None if match is None else match.group(1).replace("\r\n", "")


def read_phrase(phrase):
    """The text of a display name: a quoted string without its quotes and
    backslashes, taken literally (RFC 2047 section 5: no encoded word
    inside); otherwise its runs of white space read as one space (RFC 5322
    section 3.2.2) and its encoded words decoded, the white space between
    two adjacent ones dropped (RFC 2047 section 6.2).

    The display_name of Python's own header parser keeps that space
    (python/cpython gh-128110, fixed in later releases than Debian 12's),
    so the encoded words go through email.header.decode_header, which
    drops it."""
    phrase = phrase.strip(" \t")
    quoted = re.fullmatch(r'"((?:[^"\\]|\\.)*)"', phrase)
    if quoted:
        return re.sub(r"\\(.)", r"\1", quoted.group(1))
    phrase = re.sub(r"[ \t]+", " ", phrase)
    return str(email.header.make_header(email.header.decode_header(phrase)))


def read_from(raw):
    """The From field of the raw message as (display name, address) for a
    field of one mailbox: [phrase] "<" address ">"."""
    value = unfolded_field(raw, "From")
    match = re.fullmatch(r"(.*?)[ \t]*<([^<>]*)>[ \t]*", value)
    assert match, "From is not [phrase] <address>: %r" % value
    return read_phrase(match.group(1)), match.group(2)


def start_aiosmtpd(handler, server_hostname, host=LOOPBACK):
    """Starts Debian's aiosmtpd with handler on a free port of host
    (127.0.0.1 unless told); returns (controller, port). A port taken
    between the probe and the bind is tried again with another."""
    from aiosmtpd.controller import Controller

    last = None
    for _ in range(5):
        port = free_port()
        # The host name is given so that aiosmtpd does not ask DNS for this
        # machine's name.
        controller = Controller(handler, hostname=host, port=port,
                                server_hostname=server_hostname)
        try:
            controller.start()
        except Exception as error:  # port taken between the probe and the bind
            last = error
            continue
        return controller, port
    raise RuntimeError("cannot start aiosmtpd: %s" % last)


class MailSink:
    """aiosmtpd listening on 127.0.0.1 (or host), recording each message.

    on_mail, when given, is called with each Mail as it arrives (the demo
    prints it). Start with start(), stop with stop(), or use as a context.
    """

    def __init__(self, on_mail=None, server_hostname=SINK_HOSTNAME, host=LOOPBACK):
        self.on_mail = on_mail
        self.server_hostname = server_hostname
        self.host = host
        self.mails = []
        self.port = None
        self._controller = None
        self._cond = threading.Condition()

    # aiosmtpd handler hook: called once per message after the final ".".
    async def handle_DATA(self, server, session, envelope):
        mail = Mail(session.host_name, envelope.mail_from, envelope.rcpt_tos,
                    envelope.original_content)
        with self._cond:
            self.mails.append(mail)
            self._cond.notify_all()
        if self.on_mail is not None:
            self.on_mail(mail)
        return "250 2.0.0 Ok: queued"

    def start(self):
        self._controller, self.port = start_aiosmtpd(self, self.server_hostname, self.host)
        return self

    def stop(self):
        if self._controller is not None:
            self._controller.stop()
            self._controller = None

    def wait_for(self, count=1, limit=WAIT_LIMIT):
        """Waits until count mails arrived; returns the list of mails."""
        end = time.monotonic() + limit
        with self._cond:
            while len(self.mails) < count:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
            return list(self.mails)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Silence:
    """Answer nothing from this step on; keep reading until the client leaves."""

    def __repr__(self):
        return "Silence()"


class Drop:
    """Send reply (bytes, may be empty) and close the connection."""

    def __init__(self, reply=b""):
        self.reply = reply if isinstance(reply, bytes) else (reply + "\r\n").encode()

    def __repr__(self):
        return "Drop(%r)" % self.reply


DEFAULT_REPLIES = {
    "greeting": "220 scripted.porchlight.test ESMTP",
    "HELO": "250 scripted.porchlight.test",
    "EHLO": "250 scripted.porchlight.test",
    "MAIL": "250 2.1.0 Ok",
    "RCPT": "250 2.1.5 Ok",
    "DATA": "354 End data with <CR><LF>.<CR><LF>",
    "DOT": "250 2.0.0 Ok: queued",
    "RSET": "250 2.0.0 Ok",
    "NOOP": "250 2.0.0 Ok",
    "QUIT": "221 2.0.0 Bye",
    "*": "500 5.5.2 Error: command not recognized",
}


class Connection:
    """What one client connection did.

    received: every byte the client sent, in order.
    transcript: list of ("C", bytes) and ("S", bytes) in the order they
    passed, one entry per command line, data block and reply.
    commands: the command verbs seen ("HELO", "MAIL", ..., "DOT" for the
    end of the data).
    """

    def __init__(self, sock, peer):
        self.sock = sock
        self.peer = peer
        self.received = bytearray()
        self.transcript = []
        self.commands = []
        self.closed = threading.Event()

    def client_bytes(self):
        return bytes(self.received)


class ScriptedSmtp:
    """A scripted SMTP server on 127.0.0.1.

    replies overrides DEFAULT_REPLIES per step. Steps are "greeting", the
    command verbs ("HELO", "MAIL", "RCPT", "DATA", "QUIT", ...), "DOT" for
    the end of the message data and "*" for any other command. A reply is:
      str                 sent with CR LF appended
      bytes               sent exactly as given (multi-line replies, bare LF)
      Silence()           nothing is sent from then on
      Drop(reply)         reply is sent, then the connection is closed
      a list of these     used in turn, one per occurrence; the last repeats
      callable(conn, line) -> one of the above
    Every connection is recorded; connections() also takes in those still
    waiting in the listen queue, so "no connection was made" can be checked
    without waiting.
    """

    def __init__(self, replies=None):
        self.replies = dict(DEFAULT_REPLIES)
        self.replies.update(replies or {})
        self.port = None
        self._listener = None
        self._lock = threading.Lock()
        self._conns = []
        self._threads = []
        self._stopping = threading.Event()
        self._accept_thread = None
        self._wake_r, self._wake_w = socket.socketpair()

    def start(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((LOOPBACK, 0))
        listener.listen(16)
        listener.setblocking(False)
        self._listener = listener
        self.port = listener.getsockname()[1]
        self._accept_thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._accept_thread.start()
        return self

    def stop(self):
        self._stopping.set()
        self._wake_w.send(b"x")
        if self._accept_thread is not None:
            self._accept_thread.join()
        with self._lock:
            conns = list(self._conns)
        for conn in conns:
            try:
                conn.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in self._threads:
            thread.join(WAIT_LIMIT)
        if self._listener is not None:
            self._listener.close()
        self._wake_r.close()
        self._wake_w.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- recording ---------------------------------------------------------

    def connections(self):
        """Every connection so far, including any not yet accepted."""
        with self._lock:
            self._accept_pending()
            return list(self._conns)

    def wait_closed(self, count=1, limit=WAIT_LIMIT):
        """Waits until count connections have been made and closed again."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            conns = self.connections()
            if len(conns) >= count and all(c.closed.is_set() for c in conns[:count]):
                return conns
            if len(conns) >= count:
                conns[count - 1].closed.wait(max(0.0, min(0.5, end - time.monotonic())))
            else:
                time.sleep(0.02)
        return self.connections()

    # -- serving -----------------------------------------------------------

    def _accept_pending(self):
        while True:
            try:
                sock, peer = self._listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            sock.setblocking(True)
            conn = Connection(sock, peer)
            self._conns.append(conn)
            thread = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._threads.append(thread)
            thread.start()

    def _accept_loop(self):
        while not self._stopping.is_set():
            ready, _, _ = select.select([self._listener, self._wake_r], [], [])
            if self._stopping.is_set():
                return
            if self._listener in ready:
                with self._lock:
                    self._accept_pending()

    def _action(self, conn, step, line):
        action = self.replies.get(step, self.replies["*"])
        if isinstance(action, list):
            seen = conn.commands.count(step) if step != "greeting" else 1
            action = action[min(seen, len(action)) - 1]
        if callable(action) and not isinstance(action, (Silence, Drop)):
            action = action(conn, line)
        return action

    def _send(self, conn, data):
        conn.transcript.append(("S", data))
        try:
            conn.sock.sendall(data)
        except OSError:
            pass

    def _play(self, conn, step, line):
        """Plays the reply for step; returns (keep_going, reply_text)."""
        action = self._action(conn, step, line)
        if isinstance(action, Silence):
            return False, b""
        if isinstance(action, Drop):
            if action.reply:
                self._send(conn, action.reply)
            return None, action.reply
        data = action if isinstance(action, bytes) else (action + "\r\n").encode()
        self._send(conn, data)
        return True, data

    def _recv(self, conn):
        try:
            chunk = conn.sock.recv(65536)
        except OSError:
            return b""
        conn.received += chunk
        return chunk

    def _serve(self, conn):
        try:
            self._dialogue(conn)
        finally:
            try:
                conn.sock.close()
            except OSError:
                pass
            conn.closed.set()

    def _drain(self, conn):
        """Silence: record what the client still sends until it leaves."""
        while not self._stopping.is_set():
            if not self._recv(conn):
                return

    def _dialogue(self, conn):
        state, _ = self._play(conn, "greeting", b"")
        if state is None:
            return
        if state is False:
            return self._drain(conn)
        buffer = b""
        in_data = False
        while True:
            if in_data:
                # The message ends at CR LF "." CR LF (or "." CR LF at its start).
                if buffer.startswith(b".\r\n"):
                    end = 0
                else:
                    found = buffer.find(b"\r\n.\r\n")
                    end = found + 2 if found >= 0 else -1
                if end < 0:
                    chunk = self._recv(conn)
                    if not chunk:
                        return
                    buffer += chunk
                    continue
                block = buffer[: end + 3]
                buffer = buffer[end + 3:]
                conn.transcript.append(("C", block))
                conn.commands.append("DOT")
                in_data = False
                state, _ = self._play(conn, "DOT", block)
            else:
                cut = buffer.find(b"\n")
                if cut < 0:
                    chunk = self._recv(conn)
                    if not chunk:
                        return
                    buffer += chunk
                    continue
                line = buffer[: cut + 1]
                buffer = buffer[cut + 1:]
                conn.transcript.append(("C", line))
                verb = re.split(rb"[ :\r\n]", line, maxsplit=1)[0].upper().decode("latin-1")
                step = verb if verb in self.replies else "*"
                conn.commands.append(step)
                state, reply = self._play(conn, step, line)
                if step == "DATA" and state and reply[:1] == b"3":
                    in_data = True
                if step == "QUIT" and state:
                    return
            if state is None:
                return
            if state is False:
                return self._drain(conn)
