#!/usr/bin/env python3
"""Writes the server's entry for the MCP registry (server.json): its name,
the npm package that `npx` runs and the MCP bundle that `make bundle` built,
with the bundle's download address and SHA-256. The description, title and
version are the bundle manifest's own, so that the entry and the bundle it
names agree; the version must be the build's. The entry is then checked
against the registry's schema (server.schema.json beside this file) with the
pinned validator, and not written when it fails."""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "server.schema.json")
VALIDATE = os.path.join(HERE, "validate.mjs")
NPM_PACKAGE = "tarnel-mcp-server"

# The environment a host may set, as README.md's table describes it.
ENVIRONMENT = [
    {
        "name": "VAULT_PATH",
        "description": "The vault (a folder of markdown notes) to work in, read once at start. When it is "
                       "unset or blank, the server uses the vault the desktop note application has open.",
        "format": "filepath",
        "isRequired": False,
    },
    {
        "name": "WS_UI_PORT",
        "description": "The port of the desktop note application's UI bridge on 127.0.0.1, read once at "
                       "start: a decimal number up to 65535; anything else means the default 9711.",
        "format": "number",
        "default": "9711",
        "isRequired": False,
    },
]


def fail(message):
    sys.exit(f"make_server_json: {message}")


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def entry(name, version, bundle, bundle_url_base):
    """Returns the server.json object for the bundle file `bundle`, downloaded
    from `bundle_url_base`/v<version>/<bundle's file name>."""
    with zipfile.ZipFile(bundle) as z:
        manifest = json.loads(z.read("manifest.json"))
    if manifest["version"] != version:
        fail(f"{bundle} is version {manifest['version']}, the build is {version}: make bundle again")
    with open(SCHEMA, encoding="utf-8") as f:
        schema_id = json.load(f)["$id"]
    stdio = {"type": "stdio"}
    return {
        "$schema": schema_id,
        "name": name,
        "title": manifest["display_name"],
        "description": manifest["description"],
        "version": version,
        "packages": [
            {
                "registryType": "npm",
                "identifier": NPM_PACKAGE,
                "version": version,
                "runtimeHint": "npx",
                "transport": stdio,
                "environmentVariables": ENVIRONMENT,
            },
            {
                "registryType": "mcpb",
                "identifier": f"{bundle_url_base.rstrip('/')}/v{version}/{os.path.basename(bundle)}",
                "version": version,
                "fileSha256": sha256_of(bundle),
                "transport": stdio,
            },
        ],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--name", required=True, help="the reverse-DNS name in the registry")
    parser.add_argument("--version", required=True)
    parser.add_argument("--bundle", required=True, help="the .mcpb file")
    parser.add_argument("--bundle-url-base", required=True,
                        help="where release files are downloaded from, before /v<version>/")
    parser.add_argument("--validator", required=True, help="the folder whose node_modules holds the validator")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    if not args.name or not args.bundle_url_base:
        fail("the registry name or the bundle's download base is empty: "
             "make npm sets them from REGISTRY_NAME and BUNDLE_URL_BASE")
    if not os.path.isfile(args.bundle):
        fail(f"no bundle at {args.bundle}: make bundle builds it")
    text = json.dumps(entry(args.name, args.version, args.bundle, args.bundle_url_base), indent=2) + "\n"
    candidate = args.output + ".new"
    with open(candidate, "w", encoding="utf-8") as f:
        f.write(text)
    if subprocess.run(["node", VALIDATE, args.validator, SCHEMA, candidate], check=False).returncode != 0:
        os.remove(candidate)
        fail("the entry does not pass the registry's schema (above)")
    os.replace(candidate, args.output)


if __name__ == "__main__":
    main()
