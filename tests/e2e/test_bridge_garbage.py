"""Bad input from the mail page through the real bridge: 10,000 messages made in the page from a
fixed seed (wrong types, huge strings, deep nesting, lone UTF-16 surrogates, unknown commands,
messages without ids, text that is not JSON). The program answers every message that carries an
id with a result or an error, keeps running, and its files stay valid."""

import json

from fixtures import DEFAULT_SETTINGS, MirelTestCase

# Commands that a page may call at random without ending the run or leaving its view; the
# others do their documented work whatever their arguments are, which is not garbage.
HARMLESS = ["get_settings", "capture_supported", "list_accounts", "has_saved_accounts", "set_flag",
            "set_capture_block", "sync_ui_theme", "notify", "api_get", "api_post", "switch_account",
            "remove_account", "set_autostart", "win_start_drag"]

GARBAGE = r"""
const HARMLESS = %s, COUNT = %d;
let seed = 0x5eed1234;
const rand = () => {  // mulberry32
  seed = (seed + 0x6D2B79F5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const below = (n) => Math.floor(rand() * n);
const pick = (list) => list[below(list.length)];
const text = () => {
  const kind = rand();
  if (kind < 0.001) return 'x'.repeat(1 << (12 + below(9)));
  if (kind < 0.1) return pick(HARMLESS);
  if (kind < 0.2) return pick(['username', 'key', 'value', 'enabled', 'path', 'body', 'theme', 'title', 'id']);
  let s = '';
  for (let i = below(24); i > 0; i--)
    s += String.fromCharCode(rand() < 0.3 ? 0xD800 + below(0x800) : below(0x10000));
  return s;
};
const deep = (depth) => {
  let value = rand() < 0.5 ? [] : {};
  for (let i = 0; i < depth; i++) value = rand() < 0.5 ? [value] : {[text()]: value};
  return value;
};
const value = (level = 0) => {
  const kind = below(level > 3 ? 6 : 9);
  switch (kind) {
  case 0: return null;
  case 1: return rand() < 0.5;
  case 2: return pick([0, -1, 1.5, 1e308, -0, NaN, Infinity, 2 ** 53 + 1, below(1e9)]);
  case 3: case 4: case 5: return text();
  case 6: { const list = []; for (let i = below(5); i > 0; i--) list.push(value(level + 1)); return list; }
  case 7: { const object = {}; for (let i = below(5); i > 0; i--) object[text()] = value(level + 1); return object; }
  default: return rand() < 0.01 ? deep(pick([100, 1000, 5000])) : {[text()]: value(level + 1)};
  }
};
const command = () => rand() < 0.6 ? pick(HARMLESS) : rand() < 0.7 ? text() : value(2);
const args = () => {
  if (rand() < 0.5) return value();
  const object = {};
  for (const name of ['key', 'value', 'enabled', 'username', 'path', 'body', 'theme', 'title'])
    if (rand() < 0.3) object[name] = value(1);
  return object;
};

// Replies that come back over the raw channel, by id; ids far above the bridge's own.
const waiting = new Map();
document.addEventListener('__mirel_shell_reply', (event) => {
  let reply;
  try { reply = JSON.parse(event.detail); } catch (e) { return; }
  const done = waiting.get(reply.id);
  if (done) { waiting.delete(reply.id); done(reply); }
}, true);
const raw = (detail) => document.dispatchEvent(new CustomEvent('__mirel_shell_call', {detail}));
let nextId = 1e9;
const out = {sent: 0, unanswerable: 0, answered: 0, results: 0, errors: 0, odd: [], unanswered: []};
const check = (reply, what) => {
  out.answered++;
  if (reply && reply.ok === true && 'value' in reply) out.results++;
  else if (reply && reply.ok === false && typeof reply.error === 'string') out.errors++;
  else if (out.odd.length < 5) out.odd.push([what, JSON.stringify(reply)]);
};

const one = () => {
  const kind = rand();
  if (kind < 0.45) {
    const c = command(), a = args();
    out.sent++;
    return window.__SHELL__.core.invoke(c, a).then((value) => check({ok: true, value}, 'invoke'),
      (error) => check({ok: false, error}, 'invoke'));
  }
  if (kind < 0.9) {
    const id = nextId++, message = {id};
    if (rand() < 0.9) message.command = command();
    if (rand() < 0.9) message.args = args();
    if (rand() < 0.2) message.address = text();
    let detail;
    try { detail = JSON.stringify(message); } catch (e) {
      const depth = pick([1000, 100000]);
      detail = '{"id":' + id + ',"command":"get_settings","args":' + '['.repeat(depth) + ']'.repeat(depth) + '}';
    }
    out.sent++;
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        waiting.delete(id);
        if (out.unanswered.length < 5) out.unanswered.push(detail.slice(0, 200));
        resolve();
      }, 30000);
      waiting.set(id, (reply) => { clearTimeout(timer); check(reply, detail.slice(0, 80)); resolve(); });
      raw(detail);
    });
  }
  // Messages that cannot be answered: no id to address an answer to, or not a message at all.
  out.unanswerable++;
  const id = pick([undefined, null, '7', {}, [1]]);
  raw(pick([
    () => JSON.stringify({id, command: command(), args: args()}),
    () => text(),
    () => value(),
    () => '{"id":' + nextId++ + ',"command":',
  ])());
  return Promise.resolve();
};

for (let done = 0; done < COUNT; done += 100) {
  const batch = [];
  for (let i = 0; i < 100 && done + i < COUNT; i++) batch.push(one());
  await Promise.all(batch);
}
return out;
"""


class BridgeGarbageTests(MirelTestCase):
    def test_random_messages_from_the_mail_page_are_each_answered_and_harm_nothing(self):
        app = self.start_signed_in()
        out = app.eval("mail", GARBAGE % (json.dumps(HARMLESS), 10000), timeout=240)
        self.assertEqual(out["odd"], [], "every answer is a result or an error")
        self.assertEqual(out["unanswered"], [], "every message with an id is answered")
        self.assertEqual(out["answered"], out["sent"])
        self.assertGreater(out["results"], 0)
        self.assertGreater(out["errors"], 0)

        # The program still works, and its files are valid: the settings have their members and
        # the account store decrypts at the next start.
        self.assertEqual(app.view_labels(), ["mail"])
        settings = json.loads(self.read_data_file("settings.json"))
        self.assertEqual(list(settings), list(DEFAULT_SETTINGS))
        self.assertEqual(app.invoke("mail", "get_settings"), {"ok": settings})
        app.stop()
        app = self.start_app()
        app.wait_for_view("mail", timeout=40)
        self.assertIn({"username": "alice", "active": True}, app.invoke("mail", "list_accounts")["ok"])


if __name__ == "__main__":
    import unittest
    unittest.main()
