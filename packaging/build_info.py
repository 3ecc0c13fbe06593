#!/usr/bin/env python3
"""Writes BUILD-INFO, unless it already says the same: the commit of this
project and the Debian source packages whose code was linked into the server
binary, so that a recipient of the binary can find its complete corresponding
source (THIRD-PARTY-NOTICES.txt).

Never fails the build: what cannot be found is written as "unknown". The
packages that carry the Windows program file (the MCP bundle, the npm package)
add its lines and check its notice with the helpers here."""

import argparse
import os
import subprocess


def run(*command):
    """Returns the command's standard output stripped, or "" when it fails."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, check=False)
    except OSError:
        return ""
    return done.stdout.strip() if done.returncode == 0 else ""


def debian_source_of(path):
    """Returns "source version (binary package)" for the Debian package that
    owns `path`, or "unknown"."""
    owner = run("dpkg-query", "-S", os.path.realpath(path)) or run("dpkg-query", "-S", path)
    if not owner:
        return "unknown"
    package = owner.split(":")[0].split(",")[0].strip()
    source = run("dpkg-query", "-W", "-f=${source:Package} ${source:Version}", package)
    return f"{source or 'unknown'} (binary package {package})"


def os_name():
    """Returns PRETTY_NAME of /etc/os-release, or "unknown"."""
    try:
        with open("/etc/os-release", encoding="utf-8") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return "unknown"


# The Windows program file links the mingw-w64 runtime: its notice must be in
# the notices before that program file may be shipped.
WIN32_RUNTIME_NOTICE = "mingw-w64"


def win32_refusal(win32_binary, notices):
    """Returns why the Windows program file `win32_binary` may not ship beside
    the notices file `notices`, or None when it may."""
    with open(win32_binary, "rb") as f:
        if f.read(2) != b"MZ":
            return f"{win32_binary} is not a Windows executable"
    with open(notices, encoding="utf-8") as f:
        if WIN32_RUNTIME_NOTICE not in f.read():
            return (f"{win32_binary} contains the {WIN32_RUNTIME_NOTICE} runtime, which "
                    "THIRD-PARTY-NOTICES.txt does not list yet: add its notice before shipping it")
    return None


def win32_lines(win32_binary, entry):
    """Returns the lines that BUILD-INFO adds for the Windows program file
    shipped as `entry`: the Debian source packages of the mingw-w64 runtime
    and compiler linked into it, and libfyaml's version as the Windows build
    (the folder of `win32_binary`) staged it."""
    compiler = "x86_64-w64-mingw32-g++-posix"
    runtime = run(compiler, "-print-file-name=libmingwex.a") or "/usr/x86_64-w64-mingw32/lib/libmingwex.a"
    libstdcxx = run(compiler, "-print-file-name=libstdc++.a")
    fyaml = "unknown"
    pc = os.path.join(os.path.dirname(win32_binary), "deps", "lib", "pkgconfig", "libfyaml.pc")
    try:
        with open(pc, encoding="utf-8") as f:
            fyaml = next((line.split(":", 1)[1].strip() for line in f if line.startswith("Version:")), "unknown")
    except OSError:
        pass
    compiler_version = run(compiler, "-dumpfullversion") or "unknown"
    return [
        "",
        f"The Windows program file ({entry}) is built from the same commit:",
        f"{'mingw-w64':<13} Debian source package {debian_source_of(runtime)}",
        f"{'libstdc++':<13} Debian source package {debian_source_of(libstdcxx) if libstdcxx else 'unknown'}",
        f"{'libfyaml':<13} version {fyaml}, from the Debian source package libfyaml (scripts/windows-deps)",
        f"{'compiler':<13} {compiler} {compiler_version}, Debian source package "
        f"{debian_source_of('/usr/bin/' + compiler)}",
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--output", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--linked", action="append", default=[], metavar="NAME=FILE",
                        help="a library linked into the binary and a file of it")
    parser.add_argument("--static-runtime", action="store_true",
                        help="libstdc++ and libgcc are linked statically")
    args = parser.parse_args()

    commit = run("git", "-C", args.source_dir, "rev-parse", "HEAD") or "unknown"
    if commit != "unknown" and run("git", "-C", args.source_dir, "status", "--porcelain",
                                   "--untracked-files=no"):
        commit += " with uncommitted changes"

    linked = [item.split("=", 1) for item in args.linked]
    if args.static_runtime:
        linked.append(("libstdc++", run(args.compiler, "-print-file-name=libstdc++.a")))
        linked.append(("libgcc", run(args.compiler, "-print-libgcc-file-name")))

    lines = [
        f"tarnel-mcp-server {args.version}",
        "",
        f"source code   this project at commit {commit}",
    ]
    for name, path in linked:
        lines.append(f"{name:<13} Debian source package {debian_source_of(path) if path else 'unknown'}")
    compiler_version = run(args.compiler, "-dumpfullversion") or "unknown"
    lines.append(f"{'compiler':<13} {os.path.basename(args.compiler)} {compiler_version}, "
                 f"Debian source package {debian_source_of(args.compiler)}")
    lines.append(f"{'built on':<13} {os_name()}")
    lines.append("")
    lines.append("The source of a Debian package at a given version is fetched with")
    lines.append("`apt-get source <source package>=<version>`.")

    text = "\n".join(lines) + "\n"
    try:
        with open(args.output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
