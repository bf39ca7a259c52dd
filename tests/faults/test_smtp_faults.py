"""The SMTP server fails at each step of the dialogue: the visitor gets
the failure page of the chosen action, the program never hangs past its
connection deadline, and the command mail goes out at most once."""

import concurrent.futures

import pytest

import harness
from harness.faults import Dialogue, command_lines, post, sent_commands
from harness.flow import PAGE_FOR, check_page, setup_list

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


def expected_dialogue(step, fault):
    """(command lines, whether one complete message was sent, success)."""
    lines = command_lines()
    reached = STEPS.index(step)
    commands = [lines[s] for s in STEPS[1:reached + 1] if lines[s] is not None]
    message = reached >= STEPS.index("DOT")
    if fault in ("4xx", "5xx") and step != "QUIT":
        if step == "DOT":
            # The message is still open after a refused end of data, so
            # closing the session ends it once more before QUIT; the
            # server reads that "." as a command.
            commands.append(b".")
        if step != "greeting":
            commands.append(b"QUIT")
    return commands, message, step == "QUIT"


def check_connection(smtp, step, fault, choice):
    conns = smtp.wait_closed(1)
    assert len(conns) == 1, "one connection, no retry: %r" % conns
    commands, message, _ = expected_dialogue(step, fault)
    data_accepted = STEPS.index(step) > STEPS.index("DATA")
    dialogue = Dialogue(conns[0].client_bytes(), data_accepted=data_accepted)
    assert sent_commands(dialogue) == commands
    # At most once: one message, complete, or none at all.
    if message:
        assert dialogue.complete == [True]
        assert dialogue.body() == [b"join" if choice == "reg" else b"bye"]
    else:
        assert dialogue.messages == []


ROWS = [(step, fault) for step in STEPS for fault in ("drop", "4xx", "5xx")]


@pytest.mark.parametrize("choice", ["reg", "del"])
@pytest.mark.parametrize("step,fault", ROWS, ids=["%s-%s" % row for row in ROWS])
def test_server_fault_at_each_step(web, site, scripted_smtp, step, fault, choice):
    smtp = scripted_smtp({step: FAULTS[fault]})
    setup_list(site, smtp.port)
    response = post(web, ("number=1&mailaddress=visitor%%40example.org&regordel=%s"
                          % choice).encode())
    _, _, success = expected_dialogue(step, fault)
    check_page(web, site, response, PAGE_FOR[(choice, success)])
    check_connection(smtp, step, fault, choice)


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
    for step in STEPS:
        try:
            _, _, success = expected_dialogue(step, "silent")
            check_page(web, site, responses[step], PAGE_FOR[("reg", success)])
            check_connection(servers[step], step, "silent", "reg")
        except AssertionError as error:
            failures.append("silent at %s: %s" % (step, error))
    assert failures == []
