"""A throwaway RFC 3161 timestamp server on 127.0.0.1, for signing tests
without a network: answers each request with `openssl ts -reply`.
    timestamp_server.py <folder with tsa.cnf, tsa.key, tsa.crt, serial>
Prints the port it listens on, then serves until it is ended."""
import http.server
import os
import subprocess
import sys

folder = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        answer = subprocess.run(
            ["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "/dev/stdin", "-inkey", "tsa.key",
             "-signer", "tsa.crt"], cwd=folder, input=query, capture_output=True)
        if answer.returncode != 0:
            sys.stderr.write(answer.stderr.decode())
            self.send_error(500)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer.stdout)))
        self.end_headers()
        self.wfile.write(answer.stdout)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_port, flush=True)
server.serve_forever()
