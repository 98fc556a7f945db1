"""A Polygon JSON-RPC endpoint of our own for the screenshots' date stamp.

    stamp_endpoint.py MANIFEST_HASH TX_HASH BLOCK_NUMBER BLOCK_TIME

Serves on 127.0.0.1 at a free port, which it prints as one line
("http://127.0.0.1:PORT"), and answers eth_getTransactionByHash with a mined
notarize(MANIFEST_HASH) call whose hash is TX_HASH, and eth_getBlockByNumber
with a block of that number and time (seconds since the epoch) that lists it.
Anything else gets "result": null. Serves until its standard input closes.
"""

import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

NOTARIZE_SELECTOR = "cbef362f"


def main():
    manifest_hash, tx_hash, block_number, block_time = sys.argv[1:5]
    manifest = manifest_hash.lower().removeprefix("0x")
    block = hex(int(block_number))
    answers = {
        "eth_getTransactionByHash": {
            "blockNumber": block,
            "hash": tx_hash,
            "input": "0x" + NOTARIZE_SELECTOR + manifest,
        },
        "eth_getBlockByNumber": {
            "number": block,
            "timestamp": hex(int(block_time)),
            "transactions": [tx_hash],
        },
    }

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            request = json.loads(self.rfile.read(length) or b"{}")
            body = json.dumps({"jsonrpc": "2.0", "id": request.get("id", 1),
                               "result": answers.get(request.get("method"))}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = HTTPServer(("127.0.0.1", 0), Handler)
    print(f"http://127.0.0.1:{server.server_address[1]}", flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
