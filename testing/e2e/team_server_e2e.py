#!/usr/bin/python3
"""The installed Talvo against a team server: nginx with TLS in front of talvo-service, which sends the
recordings to an OpenAI-compatible speech engine (a small fake one in this script).

team_server_e2e.py PREFIX OUTDIR TEXT_TARGET

Runs like installed_app_e2e.py (its helpers drive the app through the accessibility tree). The
certificate comes from a CA made for this run, trusted only through SSL_CERT_FILE: first a start
without it must show a certificate error, then a start with it signs up, dictates and receives the
engine's text; an http:// address of another machine is refused at start.
"""
import http.server
import json
import os
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import installed_app_e2e as e2e  # noqa: E402  (takes PREFIX OUTDIR TEXT_TARGET from sys.argv too)
from installed_app_e2e import Failure, button, find, find_now, log, press, run, shot, start, type_into, \
    wait_for, walk  # noqa: E402

import pyatspi  # noqa: E402

PREFIX, OUT, TEXT_TARGET = e2e.PREFIX, e2e.OUT, e2e.TEXT_TARGET
ENGINE_TEXT = "Guten Tag vom Team-Server"
PASSWORD = "correct horse battery staple"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FakeEngine(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        FakeEngine.requests.append((self.path, body))
        answer = json.dumps({"text": ENGINE_TEXT}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


def make_certificates(work):
    """A CA and a certificate for localhost signed by it."""
    ca_key, ca, key, csr, cert = (os.path.join(work, n) for n in ("ca.key", "ca.pem", "server.key", "server.csr",
                                                                  "server.pem"))
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
         "-subj", "/CN=Talvo e2e team CA"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost"])
    ext = os.path.join(work, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
         "-days", "2", "-extfile", ext])
    return ca, cert, key


def start_nginx(work, port, upstream, cert, key):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""
daemon off;
master_process off;
pid %(work)s/nginx.pid;
error_log %(work)s/nginx-error.log info;
events { worker_connections 64; }
http {
    access_log %(work)s/nginx-access.log;
    client_body_temp_path %(work)s/nginx-body;
    proxy_temp_path %(work)s/nginx-proxy;
    fastcgi_temp_path %(work)s/nginx-fastcgi;
    uwsgi_temp_path %(work)s/nginx-uwsgi;
    scgi_temp_path %(work)s/nginx-scgi;
    server {
        listen 127.0.0.1:%(port)d ssl;
        server_name localhost;
        ssl_certificate %(cert)s;
        ssl_certificate_key %(key)s;
        client_max_body_size 26m;
        location / {
            proxy_pass http://127.0.0.1:%(upstream)d;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host $host;
            proxy_set_header X-Forwarded-For $remote_addr;
            proxy_read_timeout 130s;
        }
    }
}
""" % dict(work=work, port=port, upstream=upstream, cert=cert, key=key))
    start("nginx", ["/usr/sbin/nginx", "-e", os.path.join(work, "nginx-error.log"), "-p", work, "-c", conf])

    def up():
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True

    wait_for("nginx on port %d" % port, up, timeout=20)


def start_talvo(name, args, env):
    proc = start(name, [os.path.join(PREFIX, "bin/talvo")] + args, env=env)
    app = wait_for("Talvo in the accessibility tree", lambda: e2e.application(proc.pid), timeout=30)
    return proc, app


def stop(proc):
    proc.terminate()
    proc.wait(timeout=20)


def accept_terms_if_shown(app):
    accept = wait_for("the terms or the sign-in choices",
                      lambda: find_now(app, pyatspi.ROLE_PUSH_BUTTON, "Akzeptieren")
                      or find_now(app, pyatspi.ROLE_PUSH_BUTTON, "Neues Konto erstellen"), timeout=30)
    if accept.name == "Akzeptieren":
        press(accept)


def sign_up(proc, app, email):
    press(button(app, "Neues Konto erstellen"))
    type_into(proc.pid, find(app, pyatspi.ROLE_TEXT, "Dein Name"), "Team Member")
    type_into(proc.pid, find(app, pyatspi.ROLE_TEXT, "Email"), email)
    type_into(proc.pid, find(app, pyatspi.ROLE_PASSWORD_TEXT, "Passwort"), PASSWORD)
    press(button(app, "Registrieren"))


def any_node_saying(app, text):
    return next((n for n in walk(app) if text in (n.name or "") or text in (n.description or "")), None)


def main():
    os.makedirs(OUT, exist_ok=True)
    work = os.path.join(OUT, "work")
    os.makedirs(work, exist_ok=True)

    help_text = run([os.path.join(PREFIX, "bin/talvo"), "--help"])
    if "--service-url" not in help_text or "--update-url" not in help_text:
        raise Failure("talvo --help does not name --service-url and --update-url: %r" % help_text)
    if "--engine http" not in run([os.path.join(PREFIX, "bin/talvo-service"), "--help"]):
        raise Failure("talvo-service --help does not name --engine http")

    engine = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FakeEngine)
    threading.Thread(target=engine.serve_forever, daemon=True).start()
    engine_url = "http://127.0.0.1:%d/v1/audio/transcriptions" % engine.server_address[1]

    port_file = os.path.join(work, "service-port")
    start("talvo-service", [os.path.join(PREFIX, "bin/talvo-service"), "--host", "127.0.0.1", "--port", "0",
                            "--port-file", port_file, "--data-dir", os.path.join(work, "service"),
                            "--engine", "http", "--engine-url", engine_url, "--trust-proxy", "127.0.0.1"])
    wait_for("talvo-service's port", lambda: os.path.exists(port_file) and open(port_file).read().strip(),
             timeout=30)
    service_port = int(open(port_file).read())

    ca, cert, key = make_certificates(work)
    proxy_port = free_port()
    start_nginx(work, proxy_port, service_port, cert, key)
    url = "https://localhost:%d" % proxy_port

    base_env = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR",
                                                                  "TALVO_SERVICE_URL", "TALVO_UPDATE_URL")}
    base_env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")

    # 1. The CA is not trusted: signing up fails with a certificate error on the page.
    proc, app = start_talvo("talvo-untrusted", ["--service-url", url], base_env)
    accept_terms_if_shown(app)
    sign_up(proc, app, "untrusted@example.org")
    # in the interface language, which the test machine's locale decides
    wait_for("a certificate error on the sign-up page",
             lambda: any_node_saying(app, "Zertifikat") or any_node_saying(app, "certificate"), timeout=30)
    shot("untrusted-certificate")
    if find_now(app, pyatspi.ROLE_PUSH_BUTTON, "Aufnahme starten"):
        raise Failure("signed in over an untrusted certificate")
    stop(proc)

    # 2. Trusted through SSL_CERT_FILE: sign-up, dictation, the engine's text in another program.
    proc, app = start_talvo("talvo-trusted", ["--service-url", url], dict(base_env, SSL_CERT_FILE=ca))
    accept_terms_if_shown(app)
    sign_up(proc, app, "member@example.org")
    button(app, "Aufnahme starten", timeout=30)
    shot("team-home")

    start("silence", ["pacat", "--playback", "--device=talvo_null", "--latency-msec=10", "--raw", "--format=s16le",
                      "--rate=16000", "--channels=1", "/dev/zero"])
    speech = os.path.join(work, "speech.wav")
    run(["espeak-ng", "-v", "de", "-s", "150", "-w", speech, "Guten Tag"])
    target_file = os.path.join(work, "target.txt")
    target = start("text-target", [TEXT_TARGET, target_file], stdout=subprocess.PIPE, text=True)
    if target.stdout.readline().strip() != "ready":
        raise Failure("the text target did not take the focus")
    transcript = e2e.dictate(app, speech, target_file, "the engine's text in the text target", 30)
    shot("team-transcript")
    if transcript != ENGINE_TEXT:
        raise Failure("pasted %r, the engine said %r" % (transcript, ENGINE_TEXT))
    if not any(path == "/v1/audio/transcriptions" and b'name="model"' in body for path, body in FakeEngine.requests):
        raise Failure("the engine never got the recording")
    target.terminate()
    stop(proc)

    # 3. Plain http to another machine is refused at start, naming the address.
    refused = "http://talvo.example.com"
    proc, app = start_talvo("talvo-http", ["--service-url", refused], base_env)
    wait_for("the refusal on screen", lambda: any_node_saying(app, refused), timeout=20)
    shot("http-refused")
    stop(proc)
    with open(os.path.join(OUT, "talvo-http.log"), encoding="utf-8") as f:
        if "\"%s\" is refused" % refused not in f.read():
            raise Failure("the refusal of %s is not in the log" % refused)

    log("passed")
    return 0


if __name__ == "__main__":
    e2e.run_steps(main)
