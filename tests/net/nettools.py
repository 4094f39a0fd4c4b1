"""Helpers of the socket tests."""

LOOPBACK = "127.0.0.1"


def recv_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def recv_until_end(sock):
    """Everything the peer sends until it ends the connection, and whether it did (a
    connection still open when the socket's time-out passes gives False)."""
    data = bytearray()
    while True:
        try:
            chunk = sock.recv(1 << 20)
        except TimeoutError:
            return bytes(data), False
        if not chunk:
            return bytes(data), True
        data += chunk
