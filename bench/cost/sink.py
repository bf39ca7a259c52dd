"""Debian's aiosmtpd on a loopback port for the cost run: writes its port
to the file named by the first argument, counts mails, and on SIGTERM
writes the count to the second file and ends."""

import os
import signal
import sys
import threading
from pathlib import Path

import harness  # tests/harness, on PYTHONPATH from bench/cost/run



def main(port_file, count_file):
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    with harness.MailSink() as sink:
        tmp = port_file + ".new"
        Path(tmp).write_text("%d\n" % sink.port)
        os.replace(tmp, port_file)
        stop.wait()
        Path(count_file).write_text("%d\n" % len(sink.mails))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
