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
