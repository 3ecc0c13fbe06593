#!/usr/bin/env python3
"""Builds the npm packages of the server: one package per platform that
carries the program file with its licence and notices, and the launcher
package `tarnel-mcp-server` whose command starts the program of the platform
package installed beside it. Stages each package and packs it with `npm pack`
into the output folder, all at the build's version.

The platforms, their package names and the program file inside each come
from the launcher's own table (launcher/lib/platform.js), so that the launcher
and the packages never disagree."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import build_info  # noqa: E402  (the Windows program file's notice and BUILD-INFO lines)
import mcp_stdio  # noqa: E402  (the session helper, to ask the built server its version)

LAUNCHER = "tarnel-mcp-server"
# What each platform package carries beside its program file, from the
# installed documentation folder. Debian's copyright file (the licence and the
# notices in one) and changelog are left out.
DOC_NAMES = ["LICENSE", "THIRD-PARTY-NOTICES.txt", "BUILD-INFO", "LICENSES"]
PLATFORM_NAMES = {"linux": "Linux", "win32": "Windows"}


def fail(message):
    sys.exit(f"make_npm: {message}")


def launcher_table(launcher_dir):
    """Returns the launcher's PACKAGES table: "platform arch" -> {name, program, libc?}."""
    script = "process.stdout.write(JSON.stringify(require(process.argv[1]).PACKAGES))"
    done = subprocess.run(["node", "-e", script, os.path.join(launcher_dir, "lib", "platform.js")],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        fail(f"cannot read the launcher's platform table: {done.stderr.strip()}")
    return json.loads(done.stdout)


def reported_version(binary):
    """Returns the version the server program `binary` reports to `initialize`."""
    with tempfile.TemporaryDirectory(prefix="tarnel-npm-") as home:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_CONFIG_HOME": os.path.join(home, "config")}
        answers = mcp_stdio.exchange([binary], [mcp_stdio.initialize(1)], env)
    return mcp_stdio.result_of(answers, 1)["serverInfo"]["version"]


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2)
        f.write("\n")


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def platform_readme(name, platform, arch, license_id):
    return f"""# {name}

The {PLATFORM_NAMES[platform]} {arch} program of `{LAUNCHER}`, an MCP server that gives an AI
agent safe access to markdown note vaults. Install and run the package `{LAUNCHER}`: it depends on
this package where it fits the machine and starts the program inside it.

The program file is distributed under the {license_id} licence (`LICENSES/GPL-2.0.txt`): it
contains libraries listed with their licences in `THIRD-PARTY-NOTICES.txt`, which also says where
their complete source is; `BUILD-INFO` names the exact sources it was built from. The project's own
source code is under the MIT License (`LICENSE`).
"""


def stage_platform(folder, key, entry, program_file, docs, version, license_id):
    """Lays out the platform package `entry` of `key` ("platform arch") in `folder`."""
    platform, arch = key.split()
    program = os.path.join(folder, entry["program"])
    os.makedirs(os.path.dirname(program))
    shutil.copy2(program_file, program)
    os.chmod(program, 0o755)
    for name in DOC_NAMES:
        source = os.path.join(docs, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(folder, name))
        else:
            shutil.copy2(source, os.path.join(folder, name))
    if platform == "win32":
        with open(os.path.join(folder, "BUILD-INFO"), "a", encoding="utf-8") as f:
            f.write("\n".join(build_info.win32_lines(program_file, entry["program"])) + "\n")
    package = {
        "name": entry["name"],
        "version": version,
        "description": f"The {PLATFORM_NAMES[platform]} {arch} program of {LAUNCHER}, "
                       "an MCP server for markdown note vaults",
        "license": license_id,
        "os": [platform],
        "cpu": [arch],
    }
    if "libc" in entry:
        package["libc"] = [entry["libc"]]
    package["preferUnplugged"] = True  # a program file must exist on disk to be started
    write_json(os.path.join(folder, "package.json"), package)
    write_text(os.path.join(folder, "README.md"), platform_readme(entry["name"], platform, arch, license_id))


def stage_launcher(folder, launcher_dir, table, docs, version, registry_name):
    """Lays out the launcher package in `folder`: its script and table, the
    project's licence (the launcher's own), its README and package.json."""
    for part in ("bin", "lib"):
        shutil.copytree(os.path.join(launcher_dir, part), os.path.join(folder, part))
    os.chmod(os.path.join(folder, "bin", f"{LAUNCHER}.js"), 0o755)
    shutil.copy2(os.path.join(docs, "LICENSE"), os.path.join(folder, "LICENSE"))
    shutil.copy2(os.path.join(launcher_dir, "README.md"), os.path.join(folder, "README.md"))
    write_json(os.path.join(folder, "package.json"), {
        "name": LAUNCHER,
        "version": version,
        "description": "MCP server that gives an AI agent safe access to markdown note vaults",
        "keywords": ["mcp", "model-context-protocol", "mcp-server", "notes", "markdown", "vault"],
        "license": "MIT",
        "bin": {LAUNCHER: f"bin/{LAUNCHER}.js"},
        "files": ["bin/", "lib/"],
        "engines": {"node": ">=18"},
        "optionalDependencies": {entry["name"]: version for entry in table.values()},
        "mcpName": registry_name,
    })


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--install-tree", required=True,
                        help="a prefix the Linux server was installed into (bin/, share/doc/)")
    parser.add_argument("--win32-binary", required=True, help="the Windows build of the server")
    parser.add_argument("--launcher", required=True, help="the launcher's source folder")
    parser.add_argument("--version", required=True)
    parser.add_argument("--license", required=True, help="SPDX licence of the program files")
    parser.add_argument("--registry-name", required=True, help="the server's name in the MCP registry")
    parser.add_argument("--staging", required=True, help="folder to lay the packages out in (emptied)")
    parser.add_argument("--output", required=True, help="folder for the package tarballs")
    parser.add_argument("--npm", default="npm")
    args = parser.parse_args()

    if not args.registry_name:
        fail("the registry name is empty: make npm sets it from REGISTRY_NAME")
    docs = os.path.join(args.install_tree, "share", "doc", LAUNCHER)
    programs = {"linux": os.path.join(args.install_tree, "bin", LAUNCHER), "win32": args.win32_binary}
    if not os.access(programs["linux"], os.X_OK):
        fail(f"no server binary at {programs['linux']}")
    if not os.path.isfile(args.win32_binary):
        fail(f"no Windows build at {args.win32_binary}: make windows builds it")
    refusal = build_info.win32_refusal(args.win32_binary, os.path.join(docs, "THIRD-PARTY-NOTICES.txt"))
    if refusal:
        fail(refusal)
    reported = reported_version(programs["linux"])
    if reported != args.version:
        fail(f"the server reports version {reported}, the build says {args.version}")

    table = launcher_table(args.launcher)
    shutil.rmtree(args.staging, ignore_errors=True)
    folders = []
    for key, entry in table.items():
        platform = key.split()[0]
        if platform not in programs:
            fail(f"the launcher names a package for {key}, which this build does not make")
        folder = os.path.join(args.staging, entry["name"])
        stage_platform(folder, key, entry, programs[platform], docs, args.version, args.license)
        folders.append(folder)
    folder = os.path.join(args.staging, LAUNCHER)
    stage_launcher(folder, args.launcher, table, docs, args.version, args.registry_name)
    folders.append(folder)

    os.makedirs(args.output, exist_ok=True)
    for name in os.listdir(args.output):
        if name.endswith(".tgz"):
            os.remove(os.path.join(args.output, name))
    for folder in folders:
        command = [args.npm, "pack", folder, "--pack-destination", args.output, "--ignore-scripts",
                   "--loglevel=error"]
        if subprocess.run(command, stdout=sys.stderr, check=False).returncode != 0:
            fail(f"{' '.join(command)} failed")


if __name__ == "__main__":
    main()
