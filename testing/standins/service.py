"""What every stand-in service shares: an HTTP/1.1 server (TLS by default) in its
own threads, a log of the requests it received, and replies a test can script.

A reply may be more than a status and a body: it can wait before answering,
reset the connection, or send its head and then hang, so that clients meet the
failures real networks produce.
"""

from __future__ import annotations

import base64
import errno
import gzip
import http
import json
import socket
import ssl
import struct
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any

# How long a service keeps trying to bind an address that is still in use
# (another test run finishing on the same fixed address).
BIND_PATIENCE_SECONDS = 30.0


@dataclass
class Request:
    method: str
    target: str
    path: str
    query: list[tuple[str, str]]
    headers: list[tuple[str, str]]
    body: bytes
    connection: int
    peer: str

    def header(self, name: str) -> str | None:
        lowered = name.lower()
        for key, value in self.headers:
            if key.lower() == lowered:
                return value
        return None

    def query_value(self, name: str, default: str | None = None) -> str | None:
        for key, value in self.query:
            if key == name:
                return value
        return default

    def json(self) -> Any:
        return json.loads(self.body)

    def to_log(self) -> dict[str, Any]:
        return {
            "method": self.method,
            "target": self.target,
            "path": self.path,
            "query": [list(pair) for pair in self.query],
            "headers": [list(pair) for pair in self.headers],
            "body": self.body.decode("utf-8", "replace"),
            "connection": self.connection,
            "peer": self.peer,
        }


@dataclass
class Reply:
    status: int = 200
    # Values given as bytes go out unchanged (non-ASCII header values included).
    headers: list[tuple[str, str | bytes]] = field(default_factory=list)
    body: bytes = b""
    # Compress the body and say so in Content-Encoding.
    gzip: bool = False
    # Seconds to wait before anything is sent.
    delay: float = 0.0
    # None, "reset" (RST instead of an answer), "reset-after-head" or "stall-after-head".
    action: str | None = None
    # For "stall-after-head": how long to hang after the head.
    stall: float = 60.0

    @classmethod
    def json(cls, document: Any, status: int = 200, headers: list[tuple[str, str | bytes]] | None = None) -> Reply:
        return cls(status=status, headers=[("Content-Type", "application/json"), *(headers or [])],
                   body=json.dumps(document).encode())

    @classmethod
    def from_spec(cls, spec: dict[str, Any]) -> Reply:
        """The scripted form an admin request carries:
        {"status", "headers": [[name, value]] or {name: value}, "body" | "body_base64" | "json",
         "gzip", "delay", "action", "stall"}."""
        given = spec.get("headers", [])
        pairs = given.items() if isinstance(given, dict) else given
        headers: list[tuple[str, str | bytes]] = [(str(name), str(value)) for name, value in pairs]
        if "json" in spec:
            body = json.dumps(spec["json"]).encode()
            if not any(name.lower() == "content-type" for name, _ in headers):
                headers.insert(0, ("Content-Type", "application/json"))
        elif "body_base64" in spec:
            body = base64.b64decode(spec["body_base64"])
        else:
            body = str(spec.get("body", "")).encode()
        return cls(status=int(spec.get("status", 200)), headers=headers, body=body,
                   gzip=bool(spec.get("gzip", False)), delay=float(spec.get("delay", 0.0)),
                   action=spec.get("action"), stall=float(spec.get("stall", 60.0)))


class RequestLog:
    """Every request a service received, in arrival order."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._entries: list[Request] = []

    def record(self, request: Request) -> None:
        with self._lock:
            self._entries.append(request)

    def entries(self) -> list[Request]:
        with self._lock:
            return list(self._entries)

    def clear(self) -> None:
        with self._lock:
            self._entries.clear()

    def __len__(self) -> int:
        with self._lock:
            return len(self._entries)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: _ServiceServer

    def setup(self) -> None:
        self.connection_id = self.server.next_connection_id()
        # Small answers go out at once: with Nagle's algorithm a write that follows
        # an unacknowledged one waits for the client's delayed ACK (about 40 ms).
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.server.tls is not None:
            self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def finish(self) -> None:
        try:
            super().finish()
        finally:
            try:
                self.request.close()
            except OSError:
                pass

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002 - the base class's name
        pass

    def _serve(self) -> None:
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        path, _, query = self.path.partition("?")
        request = Request(
            method=self.command,
            target=self.path,
            path=urllib.parse.unquote(path),
            query=urllib.parse.parse_qsl(query, keep_blank_values=True),
            headers=[(name, value.encode("latin-1").decode("utf-8", "replace")) for name, value in self.headers.items()],
            body=body,
            connection=self.connection_id,
            peer=f"{self.client_address[0]}:{self.client_address[1]}",
        )
        self._send(self.server.service.dispatch(request))

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = _serve

    def _send(self, reply: Reply) -> None:
        if reply.delay > 0:
            time.sleep(reply.delay)
        if reply.action == "reset":
            self._reset_connection()
            return
        body = gzip.compress(reply.body) if reply.gzip else reply.body
        names = {name.lower() for name, _ in reply.headers}
        try:
            phrase = http.HTTPStatus(reply.status).phrase
        except ValueError:
            phrase = "Scripted"
        head = [f"HTTP/1.1 {reply.status} {phrase}\r\n".encode()]
        for name, value in reply.headers:
            raw = value if isinstance(value, bytes) else value.encode("utf-8")
            head.append(name.encode() + b": " + raw + b"\r\n")
        if reply.gzip and "content-encoding" not in names:
            head.append(b"Content-Encoding: gzip\r\n")
        if "content-length" not in names:
            head.append(f"Content-Length: {len(body)}\r\n".encode())
        head.append(b"\r\n")
        if reply.action not in ("reset-after-head", "stall-after-head"):
            # Head and body in one write: one TLS record, one segment for small answers.
            self.wfile.write(b"".join(head) + body)
            if any(name.lower() == "connection" and str(value).lower() == "close" for name, value in reply.headers):
                self.close_connection = True
            return
        self.wfile.write(b"".join(head))
        if reply.action == "reset-after-head":
            self._reset_connection()
            return
        if reply.action == "stall-after-head":
            time.sleep(reply.stall)
            self.close_connection = True

    def _reset_connection(self) -> None:
        # A zero linger time makes close() send RST instead of FIN.
        self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.request.close()
        self.close_connection = True


class _ServiceServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, service: Service, address: tuple[str, int], tls: ssl.SSLContext | None) -> None:
        self.service = service
        self.tls = tls
        self._connections = 0
        self._connections_lock = threading.Lock()
        super().__init__(address, _Handler)

    def next_connection_id(self) -> int:
        with self._connections_lock:
            self._connections += 1
            return self._connections

    def handle_error(self, request: Any, client_address: Any) -> None:
        # Refused handshakes, resets and clients that give up are what tests provoke.
        pass


def bind_with_patience(factory, address: tuple[str, int]):
    """Calls factory(address), retrying while the address is still in use."""
    deadline = time.monotonic() + BIND_PATIENCE_SECONDS
    while True:
        try:
            return factory(address)
        except OSError as error:
            if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(0.2)


class Service:
    """One stand-in service. Subclasses answer in handle(); routes set through
    configure() take precedence, so a test can make any path fail in any way."""

    scheme = "https"

    def __init__(self, name: str, address: tuple[str, int]) -> None:
        self.name = name
        self.address = address
        self.log = RequestLog()
        self._lock = threading.Lock()
        self._routes: dict[str, dict[str, Any]] = {}
        self._server: Any = None
        self._thread: threading.Thread | None = None

    # --- answering -------------------------------------------------------------------

    def handle(self, request: Request) -> Reply:
        return Reply.json({"error": f"no route for {request.method} {request.path}"}, status=404)

    def dispatch(self, request: Request) -> Reply:
        self.log.record(request)
        with self._lock:
            spec = self._routes.get(request.path)
        if spec is not None:
            return Reply.from_spec(spec)
        return self.handle(request)

    # --- control ---------------------------------------------------------------------

    def configure(self, settings: dict[str, Any]) -> None:
        """{"routes": {path: reply spec, or null to drop the route}}; subclasses add their own keys."""
        with self._lock:
            for path, spec in settings.get("routes", {}).items():
                if spec is None:
                    self._routes.pop(path, None)
                else:
                    self._routes[path] = dict(spec)

    def reset(self) -> None:
        with self._lock:
            self._routes.clear()
        self.log.clear()

    def control(self, command: str, arguments: dict[str, Any]) -> Any:
        """A service-specific command with a JSON result (seeding state, moving a clock)."""
        raise KeyError(f"service {self.name} has no commands (asked for {command!r})")

    # --- running ---------------------------------------------------------------------

    @property
    def url(self) -> str:
        host, port = self.address
        return f"{self.scheme}://{host}:{port}"

    def _make_server(self, address: tuple[str, int], tls: ssl.SSLContext | None) -> Any:
        return _ServiceServer(self, address, tls)

    def start(self, tls: ssl.SSLContext | None) -> None:
        self._server = bind_with_patience(lambda address: self._make_server(address, tls), self.address)
        self.address = self._server.server_address[:2]
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.1,), name=f"standin-{self.name}", daemon=True)
        self._thread.start()

    def stop(self) -> None:
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._server = None
