#!/usr/bin/env python3
"""The npm packages of build/npm: what each tarball carries; the three
installed offline into an empty folder as npm installs them from a registry
(the launcher, and the platform packages it depends on, of which npm keeps
the one that fits); `npx --no-install tarnel-mcp-server` driven by the
official MCP SDK client; signals to the launcher; the launcher's answer when
no package fits; and the Windows package's program under wine."""

import json
import os
import select
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time
import unittest

import support
from support import mcp_stdio

LAUNCHER = "tarnel-mcp-server"
LINUX_PACKAGE = "tarnel-mcp-server-linux-x64"
WIN32_PACKAGE = "tarnel-mcp-server-win32-x64"
NPM_SESSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "npm_session.mjs")
SDK_FOLDER = os.environ.get("TARNEL_SDK_FOLDER", "")
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


def tarball(name):
    return support.artefact(os.path.join("npm", f"{name}-{support.VERSION}.tgz"))


def members(name):
    """Returns {path inside the package: TarInfo} of the package's tarball."""
    with tarfile.open(tarball(name)) as t:
        return {m.name.removeprefix("package/"): m for m in t.getmembers()}


def manifest(name):
    with tarfile.open(tarball(name)) as t:
        return json.load(t.extractfile("package/package.json"))


def npm_env(home, **extra):
    """Returns the environment for npm and npx: HOME and npm's cache in the
    temporary folder `home`, so that no test touches the real ones."""
    return support.server_env(home, npm_config_cache=os.path.join(home, "npm-cache"), **extra)


def install(folder, home):
    """Installs the three tarballs offline into the empty `folder`: the
    launcher as a dependency, and the platform packages offered for its
    optional dependencies as a registry would offer them."""
    os.makedirs(folder)
    with open(os.path.join(folder, "package.json"), "w", encoding="utf-8") as f:
        json.dump({"private": True,
                   "dependencies": {LAUNCHER: f"file:{tarball(LAUNCHER)}"},
                   "overrides": {name: f"file:{tarball(name)}" for name in (LINUX_PACKAGE, WIN32_PACKAGE)}}, f)
    done = support.run(["npm", "install", "--offline", "--no-audit", "--no-fund", "--loglevel=error"],
                       cwd=folder, env=npm_env(home))
    if done.returncode != 0:
        raise RuntimeError(f"npm install failed: {done.stderr}")


def processes():
    """Returns {pid: (parent pid, the program file it runs)} of this machine's
    processes that can be read."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if fields[0] == "Z":
                continue
            found[int(entry)] = (int(fields[1]), os.readlink(f"/proc/{entry}/exe"))
        except OSError:
            continue
    return found


def running(program):
    """Returns the pids of the live processes that run the file `program`."""
    program = os.path.realpath(program)
    return [pid for pid, (_, exe) in processes().items() if exe == program]


def wait_until(condition, seconds=15):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class Tarballs(unittest.TestCase):
    def test_launcher(self):
        m = manifest(LAUNCHER)
        self.assertEqual((m["name"], m["version"], m["license"]), (LAUNCHER, support.VERSION, "MIT"))
        self.assertEqual(m["bin"], {LAUNCHER: f"bin/{LAUNCHER}.js"})
        self.assertEqual(m["engines"], {"node": ">=18"})
        # Exact versions: a launcher must never start another release's program.
        self.assertEqual(m["optionalDependencies"], {LINUX_PACKAGE: support.VERSION, WIN32_PACKAGE: support.VERSION})
        self.assertNotIn("dependencies", m)
        # No install scripts: some package managers refuse or skip them.
        self.assertEqual(m.get("scripts", {}), {})
        self.assertRegex(m["mcpName"], r"^[a-zA-Z0-9.-]+/[a-zA-Z0-9._-]+$")
        files = members(LAUNCHER)
        self.assertEqual(files[f"bin/{LAUNCHER}.js"].mode & 0o111, 0o111)
        self.assertEqual(sorted(files), sorted(["package.json", "README.md", "LICENSE",
                                                f"bin/{LAUNCHER}.js", "lib/platform.js"]))

    def test_platform_packages(self):
        # name, os, cpu, libc, program file, the build it must be
        cases = [
            (LINUX_PACKAGE, ["linux"], ["x64"], ["glibc"], f"bin/{LAUNCHER}", None),
            (WIN32_PACKAGE, ["win32"], ["x64"], None, f"bin/{LAUNCHER}.exe",
             os.path.join(support.SOURCE_DIR, "build-windows", f"{LAUNCHER}.exe")),
        ]
        for name, os_list, cpu, libc, program, build in cases:
            with self.subTest(name):
                m = manifest(name)
                self.assertEqual((m["name"], m["version"], m["license"]), (name, support.VERSION, support.BINARY_LICENSE))
                self.assertEqual((m["os"], m["cpu"], m.get("libc")), (os_list, cpu, libc))
                self.assertEqual(m.get("scripts", {}), {})
                self.assertNotIn("bin", m)
                files = members(name)
                self.assertEqual(files[program].mode, 0o755)
                for doc in support.DOC_FILES:
                    self.assertIn(doc, files)
                if build:
                    with tarfile.open(tarball(name)) as t:
                        packed = t.extractfile(f"package/{program}").read()
                    with open(build, "rb") as f:
                        self.assertEqual(packed, f.read(), f"{program} is not {build}")
        with tarfile.open(tarball(WIN32_PACKAGE)) as t:
            build_info = t.extractfile("package/BUILD-INFO").read().decode()
        self.assertIn(f"The Windows program file (bin/{LAUNCHER}.exe) is built from the same commit", build_info)


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tarnel-packaging-")
        cls.home = os.path.join(cls.root, "home")
        cls.folder = os.path.join(cls.root, "project")
        install(cls.folder, cls.home)
        cls.program = os.path.join(cls.folder, "node_modules", LINUX_PACKAGE, "bin", LAUNCHER)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_npm_kept_the_package_that_fits(self):
        installed = sorted(os.listdir(os.path.join(self.folder, "node_modules")))
        self.assertEqual([n for n in installed if not n.startswith(".")], [LAUNCHER, LINUX_PACKAGE])

    def test_sdk_client_through_npx(self):
        if not SDK_FOLDER:
            self.skipTest("TARNEL_SDK_FOLDER names the interop peers' folder (ctest sets it)")
        done = support.run(["node", NPM_SESSION, SDK_FOLDER, self.folder, support.EXAMPLE_VAULT, self.home],
                           timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        session = json.loads(done.stdout)
        self.assertEqual(session["server"], {"name": LAUNCHER, "version": support.VERSION})
        self.assertEqual(len(session["tools"]), 12)
        self.assertIn("get_vault_context", session["tools"])

        self.assertFalse(session["contextIsError"], session["context"])
        context = json.loads(session["context"])
        vault = support.EXAMPLE_VAULT
        notes = sorted(os.path.relpath(os.path.join(d, n), vault)
                       for d, _, names in os.walk(vault) for n in names if n.endswith(".md"))
        self.assertEqual(context["vaultPath"], vault)
        self.assertEqual(context["noteCount"], len(notes))
        self.assertEqual(sorted(n["path"] for n in context["recentNotes"]), notes)
        self.assertEqual(context["folders"], sorted(f"{e.name}/" for e in os.scandir(vault) if e.is_dir()))
        with open(os.path.join(vault, "AGENTS.md"), encoding="utf-8") as f:
            self.assertEqual(context["agentInstructions"]["content"], f.read())

        # The end of input ends the server, then npx, with status 0.
        self.assertEqual((session["code"], session["signal"]), (0, None))
        self.assertEqual(session["stderr"], "")
        self.assertEqual(running(self.program), [])

    def test_the_servers_exit_status_comes_back(self):
        # input, the server's exit status (input that is not UTF-8 ends it with 1)
        for data, status in ((b"", 0), (b"\xff\n", 1)):
            with self.subTest(data=data):
                done = subprocess.run(["npx", "--no-install", LAUNCHER], cwd=self.folder, input=data,
                                      env=npm_env(self.home, VAULT_PATH=support.EXAMPLE_VAULT),
                                      capture_output=True, timeout=60, check=False)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, b"", b""))

    def start_session(self):
        """Starts `npx --no-install tarnel-mcp-server` with open pipes and waits
        for its answer to `initialize`. Returns (npx, launcher pid, server pid)."""
        npx = subprocess.Popen(["npx", "--no-install", LAUNCHER], cwd=self.folder, env=npm_env(
            self.home, VAULT_PATH=support.EXAMPLE_VAULT), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.addCleanup(npx.wait, 30)
        self.addCleanup(npx.stdout.close)
        self.addCleanup(npx.stdin.close)
        npx.stdin.write((json.dumps(mcp_stdio.initialize(1)) + "\n").encode())
        npx.stdin.flush()
        ready, _, _ = select.select([npx.stdout], [], [], 30)
        self.assertTrue(ready, "no answer to initialize within 30 s")
        self.assertIn(b'"serverInfo"', npx.stdout.readline())
        (server,) = running(self.program)
        launcher = processes()[server][0]
        with open(f"/proc/{launcher}/cmdline", "rb") as f:
            self.assertIn(f"/{LAUNCHER}".encode(), f.read(), "the server's parent is not the launcher")
        return npx, launcher, server

    def test_a_signal_to_the_launcher_ends_the_server(self):
        for name in ("SIGTERM", "SIGINT"):
            with self.subTest(name):
                npx, launcher, server = self.start_session()
                os.kill(launcher, getattr(signal, name))
                self.assertTrue(wait_until(lambda: server not in processes()), f"the server outlived {name}")
                self.assertTrue(wait_until(lambda: launcher not in processes()))
                npx.wait(timeout=15)

    def test_without_the_platform_package(self):
        folder = os.path.join(support.temp_dir(self), "project")
        shutil.copytree(self.folder, folder, symlinks=True)
        shutil.rmtree(os.path.join(folder, "node_modules", LINUX_PACKAGE))
        done = support.run(["npx", "--no-install", LAUNCHER], cwd=folder, env=npm_env(self.home),
                           stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr, f"{LAUNCHER}: the package {LINUX_PACKAGE} that carries the server for this "
                         "platform (linux x64) is not installed; install tarnel-mcp-server again without leaving "
                         "out optional dependencies\n")

    def test_a_platform_without_a_package(self):
        # The launcher under another platform's name: process.platform and
        # process.arch replaced before it runs.
        fake = os.path.join(support.temp_dir(self), "other-platform.js")
        with open(fake, "w", encoding="utf-8") as f:
            f.write("Object.defineProperty(process, 'platform', { value: process.env.FAKE_PLATFORM });\n"
                    "Object.defineProperty(process, 'arch', { value: process.env.FAKE_ARCH });\n")
        script = os.path.join(self.folder, "node_modules", LAUNCHER, "bin", f"{LAUNCHER}.js")
        for platform, arch in (("darwin", "arm64"), ("linux", "arm64")):
            with self.subTest(f"{platform} {arch}"):
                done = support.run(["node", "--require", fake, script], stdin=subprocess.DEVNULL,
                                   env=npm_env(self.home, FAKE_PLATFORM=platform, FAKE_ARCH=arch))
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")
                self.assertEqual(done.stderr, f"{LAUNCHER}: no build of the server for this platform "
                                 f"({platform} {arch}); there are builds for linux x64 (glibc), win32 x64\n")


class Win32Program(unittest.TestCase):
    """The Windows package's program answers under wine, in a wine prefix of
    its own (booted with its standard streams on /dev/null: wine's services
    keep the streams of the process that started them)."""

    def test_answers_initialize_under_wine(self):
        if not os.access(WINE, os.X_OK):
            self.skipTest("wine64 is not installed (make windows installs it)")
        root = support.temp_dir(self)
        with tarfile.open(tarball(WIN32_PACKAGE)) as t:
            t.extractall(root)
        prefix = os.path.join(root, "wine")
        os.makedirs(prefix)
        env = support.server_env(root, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        stop = [[WINESERVER, "-k"], [WINESERVER, "-w"]]
        self.addCleanup(lambda: [support.run(c, env=env) for c in stop])
        subprocess.run([WINESERVER, "-p"], env=env, check=True)
        subprocess.run([WINE, "wineboot", "-u"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=240, check=True)
        answers = mcp_stdio.exchange([WINE, os.path.join(root, "package", "bin", f"{LAUNCHER}.exe")],
                                     [mcp_stdio.initialize(1)], env, timeout=120)
        self.assertEqual(mcp_stdio.result_of(answers, 1)["serverInfo"], {"name": LAUNCHER, "version": support.VERSION})


if __name__ == "__main__":
    support.main()
