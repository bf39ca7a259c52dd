"""Visitor addresses against Python's email package, a mail reader no one
here wrote: every address the program takes must be, to the reader, exactly
one mailbox with that same local-part@domain and no defect, read from a From header
and from an address list alike, so that the envelope sender and the From a
list server reads are one mailbox.

Usage: address_oracle.py ADDRESS-VERDICT-PROGRAM
"""

import email
import email.policy
import email.utils
import random
import subprocess
import sys

# Plain bytes, and those that make mail readers part ways.
PLAIN = list("abzAZ09-.")
SPECIAL = list(".@+-_%!=?\"(),[]:;<> \\'~#$&*/^`{|}") + ["=?", "@.", ".@", ".."]


def piece(rng):
    return "".join(rng.choice(PLAIN) if rng.random() < 0.75 else rng.choice(SPECIAL)
                   for _ in range(rng.randint(1, 8)))

# The spellings of one victim that reached it more than once, and what mail
# readers parse apart; each must be refused.
REFUSED = [
    "victim@example.net.", '"victim"@example.net', "victim%example.net@host.example",
    "victim@[192.0.2.55]", "victim@example.net,attacker@example.org",
    "(comment)victim@example.net", "a@.", ".@example.net",
    "=?utf-8?b?dmljdGlt?=@example.net",
]

ACCEPTED = ["victim@example.net", "victim+1@example.net", "Taro.Y@Example.JP", "a@b"]


def verdicts(program, addresses):
    text = "".join(a + "\n" for a in addresses)
    done = subprocess.run([program], input=text.encode("ascii"), capture_output=True, check=True)
    return [line == b"1" for line in done.stdout.splitlines()]


def one_mailbox(address):
    """Whether Python's reader sees exactly the one mailbox address."""
    message = email.message_from_string("From: <%s>\n\n" % address, policy=email.policy.default)
    header = message["From"]
    if header.defects or len(header.addresses) != 1:
        return False
    if header.addresses[0].addr_spec != address:
        return False
    bare = email.message_from_string("From: %s\n\n" % address, policy=email.policy.default)
    if bare["From"].defects or [a.addr_spec for a in bare["From"].addresses] != [address]:
        return False
    return email.utils.getaddresses([address]) == [("", address)]


def main():
    program = sys.argv[1]
    rng = random.Random(21)
    candidates = list(REFUSED) + list(ACCEPTED)
    for _ in range(30000):
        candidates.append(piece(rng) + rng.choice(["@", "@", "@x.", "."]) + piece(rng))
    taken = verdicts(program, candidates)
    failures = []
    for address in REFUSED:
        if taken[candidates.index(address)]:
            failures.append("taken, should be refused: %r" % address)
    for address in ACCEPTED:
        if not taken[candidates.index(address)]:
            failures.append("refused, should be taken: %r" % address)
    accepted = 0
    for address, ok in zip(candidates, taken):
        if ok:
            accepted += 1
            if not one_mailbox(address):
                failures.append("taken, but Python's email reads it otherwise: %r" % address)
    for line in failures[:40]:
        print(line)
    print("%d candidates, %d taken, %d failures" % (len(candidates), accepted, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
