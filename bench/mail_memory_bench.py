#!/usr/bin/env python3
"""Memory where the user spends the day: the mail view open on the inbox, against Chromium.

    MIREL_BUILD_DIR=build /usr/bin/python3 bench/mail_memory_bench.py [--rounds 5] [--settle 10]
        [--other-mirel EXECUTABLE] [--only-mirel] [--json FILE]

Needs a test-hooks build (it signs in through the test control socket), Debian's `chromium` and
`libnss3-tools` (`apt-get install chromium libnss3-tools`; only this benchmark uses them). It
starts the reference service on the build's service origin, so it must not run beside the
whole-program tests.

One user is registered at the reference service and logged in once; its session is the same for
both sides. Rounds alternate the side that goes first, each side with fresh home and XDG
folders:

- mirel: the program starts (splash, then the sign-in view), the session is handed to
  `auth_success` as the sign-in page does, and the mail view opens the inbox;
- chromium: Chromium in an app window (the start-up benchmark's flags, a fresh profile, the
  reference service's certificate trusted in its own NSS store for the run) opens the same
  inbox with the same session written into the page's storage before its scripts run, as the
  program's hand-off does (through the DevTools protocol: a script on every new document).

When the inbox's first contentful paint is there, the benchmark waits --settle seconds and sums
`Pss` from /proc/PID/smaps_rollup over the whole process tree (the process, every descendant,
and every process whose command line names the run's folder), by kind of process: the UI or
browser process, the web or renderer processes, the network process, and the rest (sandbox
helpers, Chromium's zygotes, GPU and crash handler processes), and the pages private to the tree's
processes (which other programs of the same libraries running on the machine do not lower, as
they lower PSS). With --other-mirel, another build of the program (the one before a change, on
the same service origin) is measured the same way in every round, as mirel-other. Medians over rounds and the median of the per-round ratios. Budget: the program's tree at most 0.6x Chromium's.
"""

import argparse
import base64
import json
import os
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
os.environ.setdefault("MIREL_BUILD_DIR", os.path.join(SOURCE, "build"))
os.environ.setdefault("MIREL_SOURCE_DIR", SOURCE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, HERE)

import driver  # noqa: E402
from fixtures import account_session, login_hash, registration  # noqa: E402
from startup_bench import CHROMIUM_FLAGS, pss_kib, process_name, process_tree  # noqa: E402

INBOX = driver.SERVICE_ORIGIN + "/inbox.html"
FIRST_PAINT = ("const p = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');"
               "return p ? p.startTime : null;")


def service_call(path, body):
    context = ssl.create_default_context(cafile=driver.DEVCERT)
    request = urllib.request.Request(driver.SERVICE_ORIGIN + path, json.dumps(body).encode(),
                                     {"Content-Type": "application/json"})
    with urllib.request.urlopen(request, context=context, timeout=60) as answer:
        return json.loads(answer.read())


def registered_session(name):
    service_call("/api/register", registration(name))
    token = service_call("/api/login", {"username": name, "password_hash": login_hash(name)})["session_token"]
    return account_session(name, token)


def handoff_script(session):
    """The program's hand-off of a session to the mail page (views/Scripts.cpp), for Chromium."""
    quote = json.dumps
    return ("(function(){try{if(location.origin===%s){localStorage.setItem('mirel_user',%s);"
            "sessionStorage.setItem('mirel_private_key',%s);sessionStorage.setItem('mirel_public_key',%s);"
            "localStorage.setItem('mirel_encrypted_priv',%s);localStorage.removeItem('mirel_pk');}}catch(err){}})();"
            % (quote(driver.SERVICE_ORIGIN), quote(session["user"]), quote(session["privKey"]),
               quote(session["publicKey"]), quote(session["encryptedPriv"])))


def private_kib(pid):
    """Pages of the process that no other process maps (Private_Clean + Private_Dirty)."""
    total = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def kind_of(name, browser_pid, pid, side):
    if pid == browser_pid:
        return "ui"
    if side == "mirel":
        if name.startswith("WebKitWebProces"):
            return "web"
        if name.startswith("WebKitNetworkPr"):
            return "network"
        return "other"
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            command = f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        command = ""
    if "--type=renderer" in command:
        return "web"
    if "--utility-sub-type=network.mojom.NetworkService" in command:
        return "network"
    return "other"


def measure(root_pid, marker, side):
    # The program's helpers are all its descendants; Chromium's crash handler is not one of its.
    tree = process_tree(root_pid, marker or "\0")
    parts = {"ui": 0, "web": 0, "network": 0, "other": 0}
    processes = []
    for pid in tree:
        name = process_name(pid)
        kib = pss_kib(pid)
        parts[kind_of(name, root_pid, pid, side)] += kib
        processes.append((name, kib))
    result = {key: kib / 1024.0 for key, kib in parts.items()}
    result["total"] = sum(parts.values()) / 1024.0
    # PSS splits shared library pages among every process mapping them, so other programs of the
    # same engine running on the machine lower it; the private pages are not shared with anyone.
    result["private"] = sum(private_kib(pid) for pid in tree) / 1024.0
    result["processes"] = sorted(processes, key=lambda p: -p[1])
    return result


class DevTools:
    """The smallest client of Chromium's DevTools protocol that this needs: one page's socket."""

    def __init__(self, port):
        targets = json.loads(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10).read())
        page = next(t for t in targets if t["type"] == "page")
        address = urllib.parse.urlsplit(page["webSocketDebuggerUrl"])
        self.socket = socket.create_connection((address.hostname, address.port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.socket.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                             % (address.path, address.hostname, address.port, key)).encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += self.socket.recv(1)
        if b" 101 " not in answer.split(b"\r\n")[0]:
            raise RuntimeError("DevTools refused the connection: %r" % answer)
        self.next_id = 0

    def _read(self, count):
        data = b""
        while len(data) < count:
            chunk = self.socket.recv(count - len(data))
            if not chunk:
                raise ConnectionError("DevTools closed the connection")
            data += chunk
        return data

    def _receive(self):
        message = b""
        while True:
            head = self._read(2)
            length = head[1] & 0x7F
            if length == 126:
                length = int.from_bytes(self._read(2), "big")
            elif length == 127:
                length = int.from_bytes(self._read(8), "big")
            message += self._read(length)
            if head[0] & 0x80:
                return json.loads(message)

    def call(self, method, **params):
        self.next_id += 1
        payload = json.dumps({"id": self.next_id, "method": method, "params": params}).encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + len(payload).to_bytes(2, "big")
        else:
            header += bytes([0x80 | 127]) + len(payload).to_bytes(8, "big")
        self.socket.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
        while True:
            message = self._receive()
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result["result"].get("value")

    def close(self):
        self.socket.close()


def fresh_folders(root, name, base_env):
    folder = os.path.join(root, name)
    env = dict(base_env)
    for sub, variable in (("home", "HOME"), ("config", "XDG_CONFIG_HOME"), ("data", "XDG_DATA_HOME"),
                          ("cache", "XDG_CACHE_HOME"), ("runtime", "XDG_RUNTIME_DIR")):
        os.makedirs(os.path.join(folder, sub), mode=0o700)
        env[variable] = os.path.join(folder, sub)
    return folder, env


def run_mirel(session, settle, executable=driver.MIREL):
    app = session.start_app(executable=executable)
    try:
        app.sign_in(session.bench_session)
        driver.wait_until(lambda: app.eval("mail", "return location.href") == INBOX, 30, message="the inbox")
        driver.wait_until(lambda: app.eval("mail", FIRST_PAINT, timeout=5) is not None, 30,
                          message="the inbox's first paint")
        time.sleep(settle)
        return measure(app.process.pid, None, "mirel")
    finally:
        app.stop()


class Chromium:
    """Chromium in an app window on the inbox, signed in with `session` as the program's hand-off
    does, driven through its DevTools socket (`tools`). `stop()` ends its whole tree."""

    def __init__(self, root, index, base_env, session, flags=()):
        self.folder, env = fresh_folders(root, "chromium-%d" % index, base_env)
        nss = os.path.join(env["HOME"], ".pki", "nssdb")
        os.makedirs(nss)
        subprocess.run(["certutil", "-d", "sql:" + nss, "-N", "--empty-password"], check=True, env=env)
        subprocess.run(["certutil", "-d", "sql:" + nss, "-A", "-t", "P,,", "-n", "mirel-devservice", "-i",
                        driver.DEVCERT], check=True, env=env)
        profile = os.path.join(self.folder, "chromium-profile")
        command = ["chromium", "--app=about:blank", "--user-data-dir=" + profile, "--remote-debugging-port=0",
                   *CHROMIUM_FLAGS, *flags]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        with open(os.path.join(self.folder, "output.txt"), "wb") as output:
            self.process = subprocess.Popen(command, env=env, stdout=output, stderr=subprocess.STDOUT,
                                            start_new_session=True)
        self.tools = None
        try:
            port_file = os.path.join(profile, "DevToolsActivePort")
            driver.wait_until(lambda: os.path.exists(port_file) and open(port_file).read().split("\n")[0].isdigit(),
                              30, message="Chromium's DevTools port")
            self.tools = DevTools(int(open(port_file).read().split("\n")[0]))
            self.tools.call("Page.enable")
            self.tools.call("Page.addScriptToEvaluateOnNewDocument", source=handoff_script(session))
            self.open_inbox()
            if not self.tools.evaluate("localStorage.getItem('mirel_user')"):
                raise RuntimeError("Chromium's inbox has no session")
        except BaseException:
            self.stop()
            raise

    def open_inbox(self, paint=True):
        """Navigates to the inbox (again) and waits for it to load and, with `paint`, for its first
        contentful paint."""
        self.tools.evaluate("window.__mirelOld = true")
        self.tools.call("Page.navigate", url=INBOX)
        driver.wait_until(lambda: self.tools.evaluate("location.href") == INBOX
                          and not self.tools.evaluate("window.__mirelOld === true"), 30,
                          message="the inbox in Chromium")
        driver.wait_until(lambda: self.tools.evaluate("document.readyState") == "complete", 30,
                          message="the inbox in Chromium to load")
        if paint:
            driver.wait_until(lambda: self.tools.evaluate("(() => {%s})()" % FIRST_PAINT) is not None, 30,
                              message="the inbox's first paint in Chromium")

    def measure(self):
        return measure(self.process.pid, self.folder, "chromium")

    def stop(self):
        if self.tools:
            self.tools.close()
            self.tools = None
        tree = process_tree(self.process.pid, self.folder)
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(5)
        for pid in tree:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        time.sleep(0.5)


def run_chromium(root, index, base_env, session, settle):
    chromium = Chromium(root, index, base_env, session)
    try:
        time.sleep(settle)
        return chromium.measure()
    finally:
        chromium.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=10.0)
    parser.add_argument("--other-mirel", metavar="EXECUTABLE",
                        help="another build of the program (one from before a change), measured in the same rounds")
    parser.add_argument("--only-mirel", action="store_true", help="leave Chromium out (a before/after of builds)")
    parser.add_argument("--json")
    options = parser.parse_args()
    sides = ["mirel"] + (["mirel-other"] if options.other_mirel else []) + ([] if options.only_mirel else ["chromium"])
    for tool in ("chromium", "certutil"):
        if options.only_mirel:
            break
        if not shutil.which(tool):
            sys.exit("mail_memory_bench: %s is not installed (apt-get install chromium libnss3-tools)" % tool)

    load_start = os.getloadavg()
    root = tempfile.mkdtemp(prefix="mirel-memory-bench-")
    rounds = []
    with driver.Session() as host:
        host.start_service()
        session = registered_session("benchuser")
        try:
            for index in range(options.rounds):
                row = {}
                # Each round starts with another side, so that none always comes first.
                for side in sides[index % len(sides):] + sides[:index % len(sides)]:
                    if side.startswith("mirel"):
                        with driver.Session() as own:
                            own.bench_session = session
                            executable = options.other_mirel if side == "mirel-other" else driver.MIREL
                            row[side] = run_mirel(own, options.settle, executable)
                    else:
                        row[side] = run_chromium(root, index, host.env, session, options.settle)
                rounds.append(row)
                print("round %d: " % (index + 1) + "; ".join(
                    "%s %.1f MiB (UI %.1f, web %.1f, network %.1f, other %.1f; private %.1f)" % (
                        side, row[side]["total"], row[side]["ui"], row[side]["web"], row[side]["network"],
                        row[side]["other"], row[side]["private"]) for side in sides), flush=True)
        finally:
            shutil.rmtree(root, ignore_errors=True)

    summary = {}
    print()
    print("medians over %d rounds, %.0f s after the inbox's first paint (PSS, MiB):" % (len(rounds), options.settle))
    for side in sides:
        summary[side] = {key: statistics.median(row[side][key] for row in rounds)
                         for key in ("total", "ui", "web", "network", "other", "private")}
        print("  %-11s total %6.1f  UI %6.1f  web %6.1f  network %6.1f  other %6.1f  (private pages %6.1f)" % (
            side, *(summary[side][key] for key in ("total", "ui", "web", "network", "other", "private"))))
    for side, other in (("mirel", "chromium"), ("mirel-other", "chromium"), ("mirel", "mirel-other")):
        if side not in sides or other not in sides:
            continue
        ratio = statistics.median(row[side]["total"] / row[other]["total"] for row in rounds)
        private = statistics.median(row[side]["private"] / row[other]["private"] for row in rounds)
        summary["%s/%s" % (side, other)] = {"pss": ratio, "private": private}
        budget = "  [budget <= 0.6: %s]" % ("met" if ratio <= 0.6 else "MISSED") if other == "chromium" else ""
        print("%s / %s (median of per-round ratios): PSS %.3f%s; private pages %.3f" % (
            side, other, ratio, budget, private))
    print("load average at start %s, at end %s" % (
        " ".join("%.2f" % v for v in load_start), " ".join("%.2f" % v for v in os.getloadavg())))
    if options.json:
        with open(options.json, "w") as f:
            json.dump({"rounds": rounds, "median": summary}, f, indent=2)


if __name__ == "__main__":
    main()
