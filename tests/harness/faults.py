"""Shared steps of the fault tests: requests with cookies and raw bodies,
and the reading of what an SMTP client sent, line by line."""

import http.client

import harness
from harness.flow import LIST_ADDRESS, VISITOR, helo_names

SUBSCRIBE = {"number": "1", "mailaddress": VISITOR, "regordel": "reg"}

# The header lines the program writes, in order, and nothing else.
HEADER_NAMES = [b"From", b"To", b"Subject", b"Date", b"Message-ID", b"MIME-Version",
                b"Content-Type", b"X-Mailer"]


def post(web, body, cookie=None, extra_env=None):
    """Posts body (bytes) with an optional Cookie header.

    For the direct runner the cookie goes into HTTP_COOKIE as it stands
    (any bytes); web servers get it as a request header.
    """
    if isinstance(web, harness.DirectCgi):
        env = web.environment("POST", body)
        if cookie is not None:
            env["HTTP_COOKIE"] = cookie if isinstance(cookie, str) else cookie.decode(
                "latin-1")
        env.update(extra_env or {})
        return web.run(env, body)
    connection = http.client.HTTPConnection(harness.ports.LOOPBACK, web.port,
                                            timeout=harness.web.REQUEST_LIMIT)
    try:
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        if cookie is not None:
            headers["Cookie"] = cookie
        connection.request("POST", harness.web.CGI_PATH, body=body, headers=headers)
        answer = connection.getresponse()
        return harness.Response(answer.status, answer.getheaders(), answer.read())
    finally:
        connection.close()


class Dialogue:
    """What an SMTP client sent on one connection, cut into its parts.

    commands: the command lines (without CR LF) outside message data.
    messages: each message's data lines (without CR LF), up to and not
    including the lone "." that ended it; complete is a list of booleans
    telling whether that "." came.
    bare: pieces of the stream that were not a CR LF ended line (a bare CR,
    a bare LF or an unterminated tail).
    """

    def __init__(self, data, data_accepted=True):
        self.commands = []
        self.messages = []
        self.complete = []
        self.bare = []
        pieces = data.split(b"\r\n")
        tail = pieces.pop()
        if tail:
            self.bare.append(tail)
        in_data = False
        for line in pieces:
            if b"\r" in line or b"\n" in line:
                self.bare.append(line)
            if in_data:
                if line == b".":
                    self.complete[-1] = True
                    in_data = False
                else:
                    self.messages[-1].append(line)
                continue
            self.commands.append(line)
            if line == b"DATA" and data_accepted:
                in_data = True
                self.messages.append([])
                self.complete.append(False)

    def header_names(self, index=0):
        names = []
        for line in self.messages[index]:
            if line == b"":
                break
            names.append(line.split(b":", 1)[0])
        return names

    def body(self, index=0):
        lines = self.messages[index]
        return lines[lines.index(b"") + 1:]


def command_lines(visitor=VISITOR, list_address=LIST_ADDRESS):
    """The command lines of one command mail, in order, keyed by step;
    HELO stands without its argument (see Dialogue.verbs)."""
    return {
        "HELO": b"HELO",
        "MAIL": ("MAIL FROM:<%s>" % visitor).encode("latin-1"),
        "RCPT": ("RCPT TO:<%s>" % list_address).encode("latin-1"),
        "DATA": b"DATA",
        "DOT": None,  # the end of the data, not a command line
        "QUIT": b"QUIT",
    }


def sent_commands(dialogue):
    """dialogue.commands with HELO's argument checked and taken off.

    Also checks that every byte came in a CR LF ended line.
    """
    assert dialogue.bare == [], dialogue.bare
    out = []
    for line in dialogue.commands:
        if line.startswith(b"HELO "):
            name = line[5:].decode("latin-1")
            assert name in helo_names(), line
            line = b"HELO"
        out.append(line)
    return out

