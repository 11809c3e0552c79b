"""Both halves of the bridge agree: every command that the local pages (frontend/) and the mail
page's script (inject/) call through __SHELL__.core.invoke is a row of the program's command
table, and every argument object written at the call has exactly that row's members.

The sources are read as text, all files of both folders together, so that moving code between
files changes nothing. A call is any call of a function whose name contains "invoke". Its command
is a string literal, or a name bound to string literals in a way this test can follow: a pair in
a `for (const [id, name] of [[...], ...])` loop, a value in `Object.entries({...})` (or of an
object literal assigned to a constant), or a parameter of a named function whose calls pass
literals. A command the test cannot follow fails, so that every call stays checkable."""

import json
import os
import re
import subprocess
import unittest

SOURCE_DIR = os.environ.get("MIREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FOLDERS = ("frontend", "inject")

# Tokens after which a slash starts a regular expression rather than a division.
REGEX_AFTER = set("(,=:[!&|?{};+-*%<>~^") | {"return", "typeof", "case", "of", "in", "=>"}


class Token:
    def __init__(self, kind, value, file, line):
        self.kind, self.value, self.file, self.line = kind, value, file, line

    def __repr__(self):
        return "%s:%d %r" % (self.file, self.line, self.value)

    def is_punct(self, value):
        return self.kind == "punct" and self.value == value

    def is_name(self, value=None):
        return self.kind == "name" and (value is None or self.value == value)


def tokenize(text, file):
    """Names, string literals (their value), template literals (as one token) and punctuation;
    comments and regular expression literals are dropped."""
    tokens = []
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif c in "'\"`":
            j, value = i + 1, []
            while j < n and text[j] != c:
                if text[j] == "\\":
                    value.append(text[j:j + 2])
                    j += 2
                    continue
                value.append(text[j])
                j += 1
            raw = "".join(value)
            tokens.append(Token("template" if c == "`" else "str", raw, file, line))
            line += raw.count("\n")
            i = j + 1
        elif c == "/" and (not tokens or tokens[-1].value in REGEX_AFTER and tokens[-1].kind != "str"):
            j, in_class = i + 1, False
            while j < n and (in_class or text[j] != "/"):
                if text[j] == "\\":
                    j += 1
                elif text[j] == "[":
                    in_class = True
                elif text[j] == "]":
                    in_class = False
                j += 1
            j += 1
            while j < n and text[j].isalpha():
                j += 1
            tokens.append(Token("regex", text[i:j], file, line))
            i = j
        elif c.isalnum() or c in "_$":
            j = i
            while j < n and (text[j].isalnum() or text[j] in "_$"):
                j += 1
            tokens.append(Token("name", text[i:j], file, line))
            i = j
        else:
            for punct in ("...", "=>", "===", "!==", "==", "!=", "&&", "||", "??", "?."):
                if text.startswith(punct, i):
                    break
            else:
                punct = c
            tokens.append(Token("punct", punct, file, line))
            i += len(punct)
    return tokens


def read_sources():
    sources = {}
    for folder in FOLDERS:
        for root, dirs, files in os.walk(os.path.join(SOURCE_DIR, folder)):
            dirs[:] = [d for d in dirs if d != "node_modules"]
            for name in sorted(files):
                if name.endswith(".js"):
                    path = os.path.join(root, name)
                    with open(path, encoding="utf-8") as source:
                        sources[os.path.relpath(path, SOURCE_DIR)] = tokenize(source.read(), os.path.relpath(path, SOURCE_DIR))
    return sources


def matching(tokens, start):
    """The index of the bracket that closes the one at `start`."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    depth = 0
    for i in range(start, len(tokens)):
        if tokens[i].kind != "punct":
            continue
        if tokens[i].value in pairs:
            depth += 1
        elif tokens[i].value in pairs.values():
            depth -= 1
            if depth == 0:
                return i
    raise AssertionError("unbalanced brackets from %r" % tokens[start])


def top_level_items(tokens, start):
    """The items between the bracket at `start` and its match, split at top-level commas."""
    end = matching(tokens, start)
    items, current, i = [], [], start + 1
    while i < end:
        token = tokens[i]
        if token.kind == "punct" and token.value in "([{":
            close = matching(tokens, i)
            current.extend(tokens[i:close + 1])
            i = close + 1
            continue
        if token.is_punct(","):
            items.append(current)
            current = []
        else:
            current.append(token)
        i += 1
    if current:
        items.append(current)
    return items


def object_members(item_tokens):
    """The member names of an object literal's items, or None when one cannot be named."""
    names = []
    for item in item_tokens:
        if item[0].is_punct("..."):
            return None
        if item[0].kind in ("name", "str") and (len(item) == 1 or item[1].is_punct(":")):
            names.append(item[0].value)
        else:
            return None
    return names


class Calls:
    def __init__(self, sources):
        self.sources = sources

    def invocations(self):
        """(token, tokens, index of the opening parenthesis) of every call of an invoking function
        outside the wrappers' own bodies."""
        for tokens in self.sources.values():
            wrapper_ends = []
            for i, token in enumerate(tokens):
                if token.is_name("function") and i + 2 < len(tokens) and "invoke" in tokens[i + 1].value.lower():
                    body = next(j for j in range(i, len(tokens)) if tokens[j].is_punct("{"))
                    wrapper_ends.append((i, matching(tokens, body)))
                    continue
                if token.kind != "name" or "invoke" not in token.value.lower():
                    continue
                if i + 1 >= len(tokens) or not tokens[i + 1].is_punct("(") or tokens[i - 1].is_name("function"):
                    continue
                if any(begin < i < end for begin, end in wrapper_ends):
                    continue
                yield token, tokens, i + 1

    def commands_named_by(self, tokens, call, name):
        """The literals that the name used at `call` is bound to, or None."""
        for i in range(call - 1, -1, -1):
            if not tokens[i].is_name(name):
                continue
            # for (const [id, name] of [['a', 'b'], ...]) or of Object.entries(...)
            if (i >= 3 and tokens[i - 1].is_punct(",") and tokens[i - 3].is_punct("[") and i + 2 < len(tokens)
                    and tokens[i + 1].is_punct("]") and tokens[i + 2].is_name("of")):
                return self.pair_values(tokens, i + 3)
            # function f(a, b, name): the literals that f's callers pass at that place
            j = i
            while j > 0 and (tokens[j - 1].kind == "name" or tokens[j - 1].is_punct(",")):
                j -= 1
            if j >= 2 and tokens[j - 1].is_punct("(") and tokens[j - 3].is_name("function"):
                params = [t.value for t in tokens[j:i + 1] if t.kind == "name"]
                return self.arguments_passed(tokens[j - 2].value, params.index(name))
        return None

    def pair_values(self, tokens, start):
        if tokens[start].is_punct("["):
            return self.array_pair_values(tokens, start)
        if tokens[start].is_name("Object") and tokens[start + 2].is_name("entries"):
            argument = start + 4
            if tokens[argument].is_punct("{"):
                return self.object_values(tokens, argument)
            if tokens[argument].kind == "name":
                return self.constant_values(tokens[argument].value)
        return None

    @staticmethod
    def array_pair_values(tokens, start):
        values = []
        for item in top_level_items(tokens, start):
            if not item or not item[0].is_punct("["):
                return None
            pair = top_level_items(item, 0)
            if len(pair) != 2 or len(pair[1]) != 1 or pair[1][0].kind != "str":
                return None
            values.append(pair[1][0].value)
        return values

    @staticmethod
    def object_values(tokens, start):
        values = []
        for item in top_level_items(tokens, start):
            if len(item) != 3 or not item[1].is_punct(":") or item[2].kind != "str":
                return None
            values.append(item[2].value)
        return values

    def constant_values(self, name):
        for tokens in self.sources.values():
            for i in range(len(tokens) - 3):
                if (tokens[i].is_name("const") and tokens[i + 1].is_name(name) and tokens[i + 2].is_punct("=")
                        and tokens[i + 3].is_punct("{")):
                    return self.object_values(tokens, i + 3)
        return None

    def arguments_passed(self, function, position):
        values = []
        for tokens in self.sources.values():
            for i in range(1, len(tokens) - 1):
                if tokens[i].is_name(function) and tokens[i + 1].is_punct("(") and not tokens[i - 1].is_name("function"):
                    items = top_level_items(tokens, i + 1)
                    if len(items) <= position or len(items[position]) != 1 or items[position][0].kind != "str":
                        return None
                    values.append(items[position][0].value)
        return values or None


class PageCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dump = os.environ.get("MIREL_COMMAND_TABLE")
        if not dump:
            raise unittest.SkipTest("MIREL_COMMAND_TABLE names no command table dump (run through ctest)")
        cls.table = json.loads(subprocess.run([dump], check=True, capture_output=True, text=True).stdout)
        cls.calls = Calls(read_sources())

    def test_every_command_a_page_calls_is_in_the_table_with_its_arguments(self):
        called = set()
        for token, tokens, open_paren in self.calls.invocations():
            where = "%s:%d" % (token.file, token.line)
            items = top_level_items(tokens, open_paren)
            self.assertTrue(items, "%s calls %s without a command" % (where, token.value))
            first = items[0]
            if len(first) == 1 and first[0].kind == "str":
                commands = [first[0].value]
            elif len(first) == 1 and first[0].kind == "name":
                commands = self.calls.commands_named_by(tokens, open_paren - 1, first[0].value)
                self.assertTrue(commands, "%s: cannot tell which commands %s names" % (where, first[0].value))
            else:
                self.fail("%s: the command is neither a literal nor a name" % where)
            for command in commands:
                with self.subTest(call=where, command=command):
                    self.assertIn(command, self.table, "%s calls a command the table does not have" % where)
                    expected = sorted(self.table[command])
                    if len(items) == 1:
                        self.assertEqual(expected, [], "%s passes no arguments to %s" % (where, command))
                    elif items[1] and items[1][0].is_punct("{") and len(items[1]) == matching(items[1], 0) + 1:
                        members = object_members(top_level_items(items[1], 0))
                        self.assertIsNotNone(members, "%s: the arguments of %s cannot be named" % (where, command))
                        self.assertEqual(sorted(members), expected, "%s: the arguments of %s" % (where, command))
                    called.add(command)
        # The pages reach most of the table; a scan that finds nothing is itself broken.
        self.assertGreaterEqual(len(called), len(self.table) - 3, sorted(set(self.table) - called))

    def test_the_scan_sees_calls_through_each_kind_of_binding(self):
        source = """
        function invoke(command, args) { return window.__SHELL__.core.invoke(command, args || {}); }
        const table = { 'a': 'from_constant' };
        function later(id, command) { invoke(command); }
        later('x', 'from_parameter');
        for (const [id, command] of [['x', 'from_pair']]) invoke(command);
        for (const [id, command] of Object.entries(table)) invoke(command);
        const pattern = /["']/g; invoke('literal', { key, value: on, 'quoted': 1 });
        """
        calls = Calls({"example.js": tokenize(source, "example.js")})
        found = []
        for token, tokens, open_paren in calls.invocations():
            first = top_level_items(tokens, open_paren)[0][0]
            found.extend([first.value] if first.kind == "str"
                         else calls.commands_named_by(tokens, open_paren - 1, first.value) or ["?"])
        self.assertEqual(found, ["from_parameter", "from_pair", "from_constant", "literal"])
        literal = [items for token, tokens, p in calls.invocations() for items in [top_level_items(tokens, p)]][-1]
        self.assertEqual(object_members(top_level_items(literal[1], 0)), ["key", "value", "quoted"])


if __name__ == "__main__":
    unittest.main()
