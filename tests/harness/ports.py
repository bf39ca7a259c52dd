"""Loopback port helpers."""

import socket
import time

LOOPBACK = "127.0.0.1"


def free_port():
    """Returns a TCP port on 127.0.0.1 that nothing listens on right now.

    The port is only free at the moment of the call; servers that bind it
    later retry with a new port when the bind fails.
    """
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


# Sockets bound and never listened on, kept for the life of the process.
_HELD = []


def closed_port():
    """Returns a 127.0.0.1 port where a connection is refused.

    The port stays bound without listening for the rest of the process, so
    no other server can take it meanwhile and every connect is refused.
    """
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((LOOPBACK, 0))
    _HELD.append(s)
    return s.getsockname()[1]


def wait_for_port(port, alive=lambda: True, limit=30.0):
    """Waits until something accepts connections on 127.0.0.1:port.

    alive() is asked between attempts; when it turns false (the server
    process ended) the wait stops. Returns True once a connection worked.
    The limit only bounds a start-up that never happens.
    """
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if not alive():
            return False
        try:
            with socket.create_connection((LOOPBACK, port), timeout=1.0):
                return True
        except OSError:
            time.sleep(0.05)
    return False
