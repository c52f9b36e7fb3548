"""A plain-HTTP forward proxy that tunnels CONNECT requests and logs each one, so
tests can tell whether a client went through the proxy or straight to the service.

Settings (control "settings", cleared by reset):
  {"credentials": "user:password"}   Basic authentication: a CONNECT without them,
                                     or with others, gets 407
  {"refuse": 403}                    every CONNECT gets that status
  {"intercept": true, "hosts": [...]} the proxy ends TLS itself with a certificate of
                                     its own CA for the target's host (and `hosts`),
                                     as a proxy that inspects TLS does; the answer
                                     names the CA's file as "ca"
"""

from __future__ import annotations

import base64
import select
import socket
import socketserver
import ssl
import threading
from typing import Any

from .service import Request, Service
from .tls import CertificateAuthority


class _TunnelHandler(socketserver.StreamRequestHandler):
    rbufsize = 0  # nothing past the CONNECT head may be read into a buffer
    server: _ProxyServer

    def handle(self) -> None:
        request_line = self.rfile.readline(65537).decode("latin-1").strip()
        headers: list[tuple[str, str]] = []
        while True:
            line = self.rfile.readline(65537).decode("latin-1")
            if line in ("\r\n", "\n", ""):
                break
            name, _, value = line.partition(":")
            headers.append((name.strip(), value.strip()))
        method, _, rest = request_line.partition(" ")
        target = rest.rpartition(" ")[0] or rest
        service = self.server.service
        service.log.record(Request(
            method=method, target=target, path=target, query=[], headers=headers, body=b"",
            connection=self.server.next_connection_id(),
            peer=f"{self.client_address[0]}:{self.client_address[1]}"))
        if method != "CONNECT":
            self._refuse(405, "Method Not Allowed")
            return
        settings = service.settings()
        if settings.get("credentials") is not None and not self._authorised(headers, settings["credentials"]):
            self._refuse(407, "Proxy Authentication Required",
                         [("Proxy-Authenticate", 'Basic realm="stand-in proxy"')])
            return
        if settings.get("refuse") is not None:
            self._refuse(int(settings["refuse"]), "Refused")
            return
        host, _, port = target.rpartition(":")
        host = host.strip("[]")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except (OSError, ValueError):
            self._refuse(502, "Bad Gateway")
            return
        with upstream:
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if settings.get("intercept"):
                self._intercept(upstream, host, list(settings.get("hosts") or []))
            else:
                _pump(self.connection, upstream)

    @staticmethod
    def _authorised(headers: list[tuple[str, str]], credentials: str) -> bool:
        expected = "Basic " + base64.b64encode(credentials.encode()).decode()
        return any(name.lower() == "proxy-authorization" and value == expected for name, value in headers)

    def _refuse(self, status: int, reason: str, extra: list[tuple[str, str]] | None = None) -> None:
        head = f"HTTP/1.1 {status} {reason}\r\n"
        for name, value in extra or []:
            head += f"{name}: {value}\r\n"
        head += "Content-Length: 0\r\nConnection: close\r\n\r\n"
        self.wfile.write(head.encode("latin-1"))

    def _intercept(self, upstream: socket.socket, host: str, hosts: list[str]) -> None:
        context = self.server.service.interception_context([host, *hosts])
        # The proxy reads what the client sends: it does not check the service.
        onward = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        onward.check_hostname = False
        onward.verify_mode = ssl.CERT_NONE
        # TLS 1.2 onward: a TLS 1.3 service sends session tickets after the
        # handshake, which make the service's socket readable with no data behind
        # them; the pump's blocking read would then wait there while the client's
        # request waits unread on the other side.
        onward.maximum_version = ssl.TLSVersion.TLSv1_2
        try:
            with context.wrap_socket(self.connection, server_side=True) as client, \
                    onward.wrap_socket(upstream, server_hostname=host) as service:
                _pump(client, service)
        except (OSError, ssl.SSLError):
            return


def _pump(client: socket.socket, upstream: socket.socket) -> None:
    sockets = [client, upstream]
    while True:
        # A TLS socket may hold decrypted bytes that select() cannot see.
        readable = [sock for sock in sockets if isinstance(sock, ssl.SSLSocket) and sock.pending()]
        if not readable:
            readable, _, _ = select.select(sockets, [], [], 30)
            if not readable:
                return
        for source in readable:
            try:
                data = source.recv(65536)
            except (OSError, ssl.SSLError):
                return
            if not data:
                return
            (upstream if source is client else client).sendall(data)


class _ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, service: ProxyService, address: tuple[str, int]) -> None:
        self.service = service
        self._connections = 0
        self._lock = threading.Lock()
        super().__init__(address, _TunnelHandler)

    def next_connection_id(self) -> int:
        with self._lock:
            self._connections += 1
            return self._connections

    def handle_error(self, request: Any, client_address: Any) -> None:
        pass


class ProxyService(Service):
    scheme = "http"

    def __init__(self, address: tuple[str, int]) -> None:
        super().__init__("proxy", address)
        self._settings: dict[str, Any] = {}
        self._settings_lock = threading.Lock()
        # The proxy's own CA, made on the first interception setting.
        self._ca: CertificateAuthority | None = None
        self._contexts: dict[tuple[str, ...], ssl.SSLContext] = {}

    def _make_server(self, address: tuple[str, int], tls: Any) -> Any:
        return _ProxyServer(self, address)

    def settings(self) -> dict[str, Any]:
        with self._settings_lock:
            return dict(self._settings)

    def reset(self) -> None:
        super().reset()
        with self._settings_lock:
            self._settings = {}

    def control(self, command: str, arguments: dict[str, Any]) -> Any:
        if command != "settings":
            return super().control(command, arguments)
        with self._settings_lock:
            self._settings = dict(arguments)
            if not arguments.get("intercept"):
                return {}
            if self._ca is None:
                self._ca = CertificateAuthority(common_name="dorv stand-in intercepting proxy CA")
            return {"ca": str(self._ca.ca_path)}

    def interception_context(self, hosts: list[str]) -> ssl.SSLContext:
        key = tuple(sorted(set(hosts)))
        with self._settings_lock:
            assert self._ca is not None, "interception was not set up"
            if key not in self._contexts:
                self._contexts[key] = self._ca.server_context("intercepted-" + str(len(self._contexts)), list(key))
            return self._contexts[key]

    def stop(self) -> None:
        super().stop()
        if self._ca is not None:
            self._ca.close()
