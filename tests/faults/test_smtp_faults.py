"""The SMTP server fails at each step of the dialogue: the visitor gets
the failure page of the chosen action, the program never hangs past its
connection deadline, and the command mail goes out at most once."""

import concurrent.futures

import pytest

import harness
from harness.faults import Dialogue, post, sent_commands
from harness.flow import check_page, setup_list

RUNNERS = ("apache", "lighttpd")

# The steps of one command mail, in the order the client reaches them.
STEPS = ["greeting", "HELO", "MAIL", "RCPT", "DATA", "DOT", "QUIT"]

# What the server does at the failing step.
FAULTS = {
    "drop": harness.Drop(),  # closes the connection without a reply
    "4xx": "451 4.3.0 local error in processing",
    "5xx": "554 5.7.1 transaction failed",
    "silent": harness.Silence(),  # answers nothing and keeps the connection open
}

# The command lines the server receives (HELO without its argument).
HELO = b"HELO"
MAIL = b"MAIL FROM:<visitor@example.org>"
RCPT = b"RCPT TO:<list-ctl@example.com>"
DATA = b"DATA"
QUIT = b"QUIT"
# A refused end of data leaves the message open, so closing the session
# ends it once more before QUIT; the server reads that "." as a command.
DOT_AGAIN = b"."

SENT = True  # one complete message went out
NONE = False  # no message data went out

# (failing step, fault, command lines received, message, page shown)
ROWS = [
    ("greeting", "drop", [], NONE, "ng"),
    ("greeting", "4xx", [], NONE, "ng"),
    ("greeting", "5xx", [], NONE, "ng"),
    ("HELO", "drop", [HELO], NONE, "ng"),
    ("HELO", "4xx", [HELO, QUIT], NONE, "ng"),
    ("HELO", "5xx", [HELO, QUIT], NONE, "ng"),
    ("MAIL", "drop", [HELO, MAIL], NONE, "ng"),
    ("MAIL", "4xx", [HELO, MAIL, QUIT], NONE, "ng"),
    ("MAIL", "5xx", [HELO, MAIL, QUIT], NONE, "ng"),
    ("RCPT", "drop", [HELO, MAIL, RCPT], NONE, "ng"),
    ("RCPT", "4xx", [HELO, MAIL, RCPT, QUIT], NONE, "ng"),
    ("RCPT", "5xx", [HELO, MAIL, RCPT, QUIT], NONE, "ng"),
    ("DATA", "drop", [HELO, MAIL, RCPT, DATA], NONE, "ng"),
    ("DATA", "4xx", [HELO, MAIL, RCPT, DATA, QUIT], NONE, "ng"),
    ("DATA", "5xx", [HELO, MAIL, RCPT, DATA, QUIT], NONE, "ng"),
    ("DOT", "drop", [HELO, MAIL, RCPT, DATA], SENT, "ng"),
    ("DOT", "4xx", [HELO, MAIL, RCPT, DATA, DOT_AGAIN, QUIT], SENT, "ng"),
    ("DOT", "5xx", [HELO, MAIL, RCPT, DATA, DOT_AGAIN, QUIT], SENT, "ng"),
    # A fault at QUIT comes after the page: the subscription went out.
    ("QUIT", "drop", [HELO, MAIL, RCPT, DATA, QUIT], SENT, "ok"),
    ("QUIT", "4xx", [HELO, MAIL, RCPT, DATA, QUIT], SENT, "ok"),
    ("QUIT", "5xx", [HELO, MAIL, RCPT, DATA, QUIT], SENT, "ok"),
]

# The server falls silent at the step: the client gives up at its deadline
# and leaves without QUIT.
SILENT_ROWS = [
    ("greeting", "silent", [], NONE, "ng"),
    ("HELO", "silent", [HELO], NONE, "ng"),
    ("MAIL", "silent", [HELO, MAIL], NONE, "ng"),
    ("RCPT", "silent", [HELO, MAIL, RCPT], NONE, "ng"),
    ("DATA", "silent", [HELO, MAIL, RCPT, DATA], NONE, "ng"),
    ("DOT", "silent", [HELO, MAIL, RCPT, DATA], SENT, "ng"),
    ("QUIT", "silent", [HELO, MAIL, RCPT, DATA, QUIT], SENT, "ok"),
]


def page_name(choice, page):
    """The store's value naming the page: regokfile, delngfile, ..."""
    return "%s%sfile" % (choice, page)


def check_connection(smtp, step, commands, message, choice):
    conns = smtp.wait_closed(1)
    assert len(conns) == 1, "one connection, no retry: %r" % conns
    # The server took message data only when its script got past DATA.
    data_accepted = STEPS.index(step) > STEPS.index("DATA")
    dialogue = Dialogue(conns[0].client_bytes(), data_accepted=data_accepted)
    assert sent_commands(dialogue) == commands
    # At most once: one message, complete, or none at all.
    if message:
        assert dialogue.complete == [True]
        assert dialogue.body() == [b"join" if choice == "reg" else b"bye"]
    else:
        assert dialogue.messages == []


@pytest.mark.parametrize("choice", ["reg", "del"])
@pytest.mark.parametrize("step,fault,commands,message,page", ROWS,
                         ids=["%s-%s" % row[:2] for row in ROWS])
def test_server_fault_at_each_step(web, site, scripted_smtp, step, fault, commands, message,
                                   page, choice):
    smtp = scripted_smtp({step: FAULTS[fault]})
    setup_list(site, smtp.port)
    response = post(web, ("number=1&mailaddress=visitor%%40example.org&regordel=%s"
                          % choice).encode())
    check_page(web, site, response, page_name(choice, page))
    check_connection(smtp, step, commands, message, choice)


def test_silent_server_at_each_step(web, site, scripted_smtp):
    # Each silent step holds its request until the connection's deadline
    # (30 seconds), so all steps run side by side, one list each.
    servers = {}
    lists = {}
    pages = site.write_pages()
    for number, step in enumerate(STEPS, start=1):
        servers[step] = scripted_smtp({step: FAULTS["silent"]})
        lists[str(number)] = harness.list_settings(servers[step].port, pages)
    site.write_store(lists)

    def submit(number):
        body = ("number=%d&mailaddress=visitor%%40example.org&regordel=reg" % number)
        return post(web, body.encode())

    with concurrent.futures.ThreadPoolExecutor(len(STEPS)) as pool:
        answers = {step: pool.submit(submit, number)
                   for number, step in enumerate(STEPS, start=1)}
        responses = {step: answer.result() for step, answer in answers.items()}

    failures = []
    for step, _, commands, message, page in SILENT_ROWS:
        try:
            check_page(web, site, responses[step], page_name("reg", page))
            check_connection(servers[step], step, commands, message, "reg")
        except AssertionError as error:
            failures.append("silent at %s: %s" % (step, error))
    assert failures == []


def test_the_page_does_not_wait_for_quit(web, site, scripted_smtp):
    # A server that never answers QUIT: the response ends once the page is
    # written, while the SMTP connection is still open, waiting on QUIT.
    smtp = scripted_smtp({"QUIT": FAULTS["silent"]})
    setup_list(site, smtp.port)
    response = post(web, b"number=1&mailaddress=visitor%40example.org&regordel=reg")
    check_page(web, site, response, page_name("reg", "ok"))
    conns = smtp.connections()
    assert len(conns) == 1
    assert not conns[0].closed.is_set(), "the response waited for the end of the dialogue"
    conns = smtp.wait_closed(1)
    assert sent_commands(Dialogue(conns[0].client_bytes(), data_accepted=True)) == \
        [HELO, MAIL, RCPT, DATA, QUIT]
