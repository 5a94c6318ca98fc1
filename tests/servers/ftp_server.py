#!/usr/bin/python3
"""A real FTP server (pyftpdlib) on loopback for the download engine's tests.

Serves ROOT read-only to "anonymous" and, with --user, to that user; passive mode only.
Prints its port on the first line of standard output, logs every command it receives to
--log (passwords replaced), and ends by itself after --lifetime seconds or when its standard
input closes.
"""
import argparse
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--no-rest", action="store_true", help="answer REST as an unknown command")
    ap.add_argument("--rate", type=int, default=0, help="bytes per second per data connection")
    ap.add_argument("--lifetime", type=float, default=120.0)
    args = ap.parse_args()
    # Only problems reach standard error; the commands go to --log.
    config_logging(level=logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root)
    if args.user:
        authorizer.add_user(args.user, args.password, args.root, perm="elr")

    log = open(args.log, "a", buffering=1)
    lock = threading.Lock()

    class Dtp(ThrottledDTPHandler):
        write_limit = args.rate

    class Handler(FTPHandler):
        # Listing times as the local clock reads them, so they can be compared with files.
        use_gmt_times = False
        banner = "quillon test server ready"

        def pre_process_command(self, line, cmd, arg):
            shown = "PASS ****" if cmd == "PASS" else line
            with lock:
                log.write("%s\n" % shown)
            return FTPHandler.pre_process_command(self, line, cmd, arg)

    Handler.authorizer = authorizer
    if args.rate > 0:
        Handler.dtp_handler = Dtp
    if args.no_rest:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k != "REST"}

    server = FTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 256
    port = server.socket.getsockname()[1]
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()

    done = threading.Event()

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            done.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    deadline = time.monotonic() + args.lifetime
    try:
        while not done.is_set() and time.monotonic() < deadline:
            server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
    finally:
        server.close_all()
        log.close()
    os._exit(0)


if __name__ == "__main__":
    main()
