#!/usr/bin/python3
# pyftpd.py PORT PASV_MIN PASV_MAX ROOT LOG USER PASSWORD
#
# The FTP server of python3-pyftpdlib for the integration tests: one virtual user with every right, plain FTP on
# 127.0.0.1. Its MLSD follows links (a link to a file is listed as "type=file" with its target's facts), so a
# client can't tell a link from its listing. Every command and reply goes to LOG, one line each:
#   2026-12-18 10:41:02 127.0.0.1:40110-[pyuser] <- STOR f.bin
#   2026-12-18 10:41:02 127.0.0.1:40110-[pyuser] -> 226 Transfer complete.
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    port, pasv_min, pasv_max = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    root, log, user, password = sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7]
    # new files get 0644, new folders 0755: what most servers give
    os.umask(0o022)
    handler = logging.FileHandler(log)
    handler.setFormatter(logging.Formatter("%(asctime)s %(message)s", "%Y-%m-%d %H:%M:%S"))
    logger = logging.getLogger("pyftpdlib")
    logger.addHandler(handler)
    # DEBUG: every command and every reply, not only the few that INFO names
    logger.setLevel(logging.DEBUG)
    logger.propagate = False

    authorizer = DummyAuthorizer()
    # e l r: change folder, list, download; a d f m w M T: append, delete, rename, make folder, store, SITE CHMOD, MFMT
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    FTPHandler.authorizer = authorizer
    FTPHandler.passive_ports = range(pasv_min, pasv_max + 1)
    FTPHandler.banner = "velto-test pyftpdlib ready."
    server = FTPServer(("127.0.0.1", port), FTPHandler)
    server.max_cons = 256
    server.max_cons_per_ip = 0
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
