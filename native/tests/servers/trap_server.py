"""A trap: listens on the given addresses and port and appends one line per
accepted connection to a log file. The guard tests point every forbidden
target at it; an empty log proves no connection was made.

usage: trap_server.py LOG PORT ADDRESS...   (prints "ready")"""
import socket
import sys
import threading


def serve(sock, log):
    while True:
        conn, peer = sock.accept()
        with open(log, "a") as f:
            f.write("%s %s\n" % (sock.getsockname()[0], peer[0]))
        try:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ntrap!\n")
        except OSError:
            pass
        conn.close()


def main():
    log, port = sys.argv[1], int(sys.argv[2])
    for addr in sys.argv[3:]:
        family = socket.AF_INET6 if ":" in addr else socket.AF_INET
        s = socket.socket(family, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind((addr, port))
        s.listen(16)
        threading.Thread(target=serve, args=(s, log), daemon=True).start()
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
