#!/usr/bin/env python3
"""The host set-up snippets of README.md's "Connect it to your MCP host" are
parsed and checked, so that a typo in them fails the build: the JSON blocks,
the one-line registration commands, the inspector commands and the make
commands; and the steps of "Publishing a release". The server's tool
catalogue comes from the built server."""

import json
import os
import re
import shlex
import tempfile
import unittest

import support
from support import mcp_stdio

SECTION = "## Connect it to your MCP host"
PUBLISHING = "## Publishing a release"
# Where make install (default PREFIX) and the Debian package put the server.
COMMANDS = {"/usr/local/bin/tarnel-mcp-server", "/usr/bin/tarnel-mcp-server"}
NPX = ["npx", "-y", "tarnel-mcp-server"]


def launch_form(words):
    """Returns how the command `words` starts the server: "npx" (the npm
    launcher package), "windows" (npx through the command interpreter, as hosts
    on Windows start it) or "installed" (a server installed here); None when
    it starts it in none of these ways."""
    if words == NPX:
        return "npx"
    if words == ["cmd", "/c", *NPX]:
        return "windows"
    if len(words) == 1 and words[0] in COMMANDS:
        return "installed"
    return None


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def blocks(markdown, language):
    """Returns the contents of the fenced code blocks of `language`."""
    return [text for lang, text in fenced(markdown) if lang == language]


def fenced(markdown):
    """Returns (language, contents) of the fenced code blocks, in order; a
    block nested in a list item counts, its indentation removed."""
    found = []
    for indent, language, text in re.findall(r"^( *)```(\w*)\n(.*?)^\1```$", markdown, re.M | re.S):
        found.append((language, "".join(line[len(indent):] for line in text.splitlines(keepends=True))))
    return found


def section(markdown, heading):
    """Returns the text of the section `heading` up to the next heading of its level."""
    start = markdown.index(heading)
    end = markdown.find("\n## ", start + len(heading))
    return markdown[start:end if end >= 0 else None]


def commands(markdown):
    """Returns the commands of the sh blocks and of the powershell blocks (where
    a backslash is no escape), comments stripped, each split into words."""
    found = []
    for language, block in fenced(markdown):
        if language in ("sh", "powershell"):
            for line in block.splitlines():
                words = shlex.split(line, comments=True, posix=language == "sh")
                if words:
                    found.append(words)
    return found


class Readme(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.readme = read(os.path.join(support.SOURCE_DIR, "README.md"))
        cls.section = section(cls.readme, SECTION)
        cls.publishing = section(cls.readme, PUBLISHING)
        cls.variables = set(re.findall(r"^\| `([A-Za-z_]+)` \|", cls.section, re.M))
        binary = os.environ["TARNEL_SERVER_BINARY"]
        with tempfile.TemporaryDirectory(prefix="tarnel-packaging-") as home:
            answers = mcp_stdio.exchange([binary], [mcp_stdio.initialize(1), mcp_stdio.request(2, "tools/list")],
                                         support.server_env(home))
        cls.tools = {t["name"]: t for t in mcp_stdio.result_of(answers, 2)["tools"]}

    def check_env(self, env, where, windows=False):
        self.assertIsInstance(env, dict, where)
        self.assertIn("VAULT_PATH", env, where)
        for name, value in env.items():
            self.assertIn(name, self.variables, f"{where}: {name} is not in the table of environment variables")
            self.assertIn(name, ("VAULT_PATH", "WS_UI_PORT"), f"{where}: a host sets only these two")
            self.assertIsInstance(value, str, f"{where}: hosts take environment values as strings")
        absolute = r"^[A-Za-z]:\\[^\\]" if windows else r"^/"
        self.assertRegex(env["VAULT_PATH"], absolute, f"{where}: VAULT_PATH must be absolute")
        if "WS_UI_PORT" in env:
            self.assertEqual(env["WS_UI_PORT"], "9711", where)

    def test_the_two_contract_commands_come_first(self):
        first = commands(self.readme)[:2]
        self.assertEqual(first, [["make", "run"], ["make", "test"]])

    def test_json_blocks(self):
        configs = [json.loads(block) for block in blocks(self.section, "json")]  # each must parse
        forms = {}  # "mcpServers" (most hosts) or "servers" (VS Code) -> the launch forms shown
        for config in configs:
            (kind, servers), = config.items()
            (name, server), = servers.items()
            where = f"{kind} block with {server.get('command')}"
            self.assertEqual(name, "tarnel", where)
            if kind == "servers":
                self.assertEqual(server["type"], "stdio", where)
                self.assertLessEqual(set(server), {"type", "command", "args", "env"}, where)
            else:
                self.assertEqual(kind, "mcpServers")
                self.assertLessEqual(set(server), {"command", "args", "env"}, where)
            form = launch_form([server["command"], *server.get("args", [])])
            self.assertIsNotNone(form, f"{where}: the command does not start the server")
            self.check_env(server["env"], where, windows=form == "windows")
            forms.setdefault(kind, set()).add(form)
        self.assertEqual(forms, {"mcpServers": {"npx", "windows"}, "servers": {"npx"}})

    def test_registration_commands(self):
        lines = [c for c in commands(self.section) if c[:3] == ["claude", "mcp", "add"]]
        forms = set()
        for line in lines:
            words = line[3:]
            separator = words.index("--")
            form = launch_form(words[separator + 1:])
            self.assertIsNotNone(form, f"{' '.join(line)}: the command does not start the server")
            forms.add(form)
            options, env, positionals = iter(words[:separator]), {}, []
            for word in options:
                if word in ("--transport", "-t"):
                    self.assertEqual(next(options), "stdio")
                elif word in ("--env", "-e"):
                    self.assertEqual(positionals, ["tarnel"],
                                     "the name must come before --env, which takes several values")
                    key, _, value = next(options).partition("=")
                    env[key] = value
                else:
                    self.assertFalse(word.startswith("-"), f"unexpected option {word}")
                    positionals.append(word)
            self.assertEqual(positionals, ["tarnel"])
            self.check_env(env, " ".join(line), windows=form == "windows")
        self.assertEqual(forms, {"npx", "windows"})

    def test_inspector_commands(self):
        lines = [c for c in commands(self.section) if c[:3] == ["npx", "@modelcontextprotocol/inspector", "--cli"]]
        self.assertEqual(len(lines), 2)
        for words in lines:
            where = " ".join(words)
            # The CLI takes the leading words up to the first option as the server's command.
            self.assertIn(words[3], COMMANDS, where)
            self.assertTrue(words[4].startswith("-"), f"{where}: the server takes no arguments")
            options, env, tool_args = iter(words[4:]), {}, {}
            method = tool = None
            for word in options:
                if word == "-e":
                    key, _, value = next(options).partition("=")
                    env[key] = value
                elif word == "--method":
                    method = next(options)
                elif word == "--tool-name":
                    tool = next(options)
                elif word == "--tool-arg":
                    key, _, value = next(options).partition("=")
                    tool_args[key] = value
                else:
                    self.fail(f"{where}: unexpected word {word}")
            self.check_env(env, where)
            self.assertIn(method, ("tools/list", "tools/call"), where)
            if method == "tools/call":
                self.assertIn(tool, self.tools, where)
                properties = self.tools[tool]["inputSchema"]["properties"]
                self.assertLessEqual(set(tool_args), set(properties), where)
                self.assertLessEqual(set(self.tools[tool]["inputSchema"].get("required", [])), set(tool_args), where)

    def test_make_commands_name_real_targets(self):
        makefile = read(os.path.join(support.SOURCE_DIR, "Makefile"))
        phony = set(re.search(r"^\.PHONY:(.*)$", makefile, re.M).group(1).split())
        lines = [c for c in commands(self.section) if c[0] == "make"]
        self.assertGreaterEqual({c[1] for c in lines}, {"install", "package", "bundle"})
        for words in lines:
            self.assertIn(words[1], phony, " ".join(words))
            for assignment in words[2:]:
                self.assertRegex(assignment, r"^PREFIX=\S+$")
                self.assertIn("PREFIX ?=", makefile)

    def test_artefact_names_are_this_versions(self):
        text = self.section + self.publishing
        names = re.findall(r"tarnel-mcp-server(?:_[^_\s]+_amd64\.deb|-[^\s`/]+?\.mcpb)", text)
        self.assertGreaterEqual(len(names), 2)
        self.assertEqual({n.replace("_amd64.deb", "").replace(".mcpb", "")[len("tarnel-mcp-server") + 1:]
                          for n in names}, {support.VERSION})
        versions = re.findall(r"tarnel-mcp-server(?:-linux-x64|-win32-x64)?-(\S+?)\.tgz|/v(\d\S*?)/", text)
        self.assertGreaterEqual(len(versions), 4)
        self.assertEqual({a or b for a, b in versions}, {support.VERSION})

    def test_publishing_steps(self):
        makefile = read(os.path.join(support.SOURCE_DIR, "Makefile"))
        lines = commands(self.publishing)
        (make,) = [c for c in lines if c[0] == "make"]
        self.assertEqual(make[1], "npm")
        settable = set(re.findall(r"^([A-Z_]+) \?= (\S+)$", makefile, re.M))
        # Both variables are shown with their defaults, and nothing else is set.
        self.assertEqual({tuple(a.split("=", 1)) for a in make[2:]},
                         {(n, v) for n, v in settable if n in ("REGISTRY_NAME", "BUNDLE_URL_BASE")})
        self.assertEqual(len(make[2:]), 2)
        # The platform packages before the launcher that depends on them.
        published = [os.path.basename(c[2]) for c in lines if c[:2] == ["npm", "publish"]]
        self.assertEqual(published, [f"tarnel-mcp-server-linux-x64-{support.VERSION}.tgz",
                                     f"tarnel-mcp-server-win32-x64-{support.VERSION}.tgz",
                                     f"tarnel-mcp-server-{support.VERSION}.tgz"])


if __name__ == "__main__":
    support.main()
