#!/usr/bin/env python3
"""build/server.json, the server's entry for the MCP registry: valid against
the registry's schema kept in packaging/registry (with the validator its
package-lock.json pins), and true to the build: its version, the npm
launcher it names and that launcher's mcpName, the bundle's hash."""

import copy
import hashlib
import json
import os
import re
import tarfile
import unittest

import support

REGISTRY = os.path.join(support.SOURCE_DIR, "packaging", "registry")
SCHEMA = os.path.join(REGISTRY, "server.schema.json")
VALIDATE = os.path.join(REGISTRY, "validate.mjs")
VALIDATOR = os.path.join(support.ARTEFACT_DIR, "registry-tools")
LAUNCHER = "tarnel-mcp-server"


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class ServerJson(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.path = support.artefact("server.json")
        support.artefact(os.path.join("registry-tools", "node_modules"))
        cls.entry = read_json(cls.path)
        cls.packages = {p["registryType"]: p for p in cls.entry["packages"]}

    def validate(self, entry):
        path = os.path.join(support.temp_dir(self), "server.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(entry, f)
        return support.run(["node", VALIDATE, VALIDATOR, SCHEMA, path])

    def test_valid_against_the_registry_schema(self):
        done = support.run(["node", VALIDATE, VALIDATOR, SCHEMA, self.path])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.entry["$schema"], read_json(SCHEMA)["$id"])
        self.assertTrue(os.path.isfile(os.path.join(REGISTRY, "LICENSE")), "the schema's licence is kept beside it")

    def test_the_validator_refuses_what_the_registry_refuses(self):
        def description_too_long(e):
            e["description"] = "x" * 101

        def name_without_namespace(e):
            e["name"] = LAUNCHER

        def latest_package_version(e):
            e["packages"][0]["version"] = "latest"

        def hash_in_capitals(e):
            self.mcpb_of(e)["fileSha256"] = self.mcpb_of(e)["fileSha256"].upper()

        def no_transport(e):
            del e["packages"][0]["transport"]

        for change in (description_too_long, name_without_namespace, latest_package_version, hash_in_capitals,
                       no_transport):
            with self.subTest(change.__name__):
                entry = copy.deepcopy(self.entry)
                change(entry)
                done = self.validate(entry)
                self.assertEqual(done.returncode, 1, f"{change.__name__} passed the schema")
                self.assertRegex(done.stderr, r"server\.json: /\S* ")

    @staticmethod
    def mcpb_of(entry):
        return next(p for p in entry["packages"] if p["registryType"] == "mcpb")

    def test_true_to_the_build(self):
        e = self.entry
        self.assertEqual(e["version"], support.VERSION)
        self.assertLessEqual(len(e["description"]), 100)
        self.assertEqual(sorted(self.packages), ["mcpb", "npm"])

        npm = self.packages["npm"]
        with tarfile.open(support.artefact(os.path.join("npm", f"{LAUNCHER}-{support.VERSION}.tgz"))) as t:
            launcher = json.load(t.extractfile("package/package.json"))
        self.assertEqual((npm["identifier"], npm["version"]), (launcher["name"], launcher["version"]))
        # The registry accepts the npm package only when its mcpName is the entry's name.
        self.assertEqual(launcher["mcpName"], e["name"])
        self.assertEqual(npm["transport"], {"type": "stdio"})

        mcpb = self.packages["mcpb"]
        bundle_name = f"tarnel-mcp-server-{support.VERSION}.mcpb"
        with open(support.artefact(bundle_name), "rb") as f:
            self.assertEqual(mcpb["fileSha256"], hashlib.sha256(f.read()).hexdigest())
        self.assertRegex(mcpb["identifier"], rf"^https://\S+/v{re.escape(support.VERSION)}/{re.escape(bundle_name)}$")
        self.assertEqual(mcpb["transport"], {"type": "stdio"})

    def test_environment_as_the_readme_describes_it(self):
        with open(os.path.join(support.SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        table = dict(re.findall(r"^\| `([A-Z_]+)` \| (.+) \|$", readme, re.M))
        variables = {v["name"]: v for v in self.packages["npm"]["environmentVariables"]}
        self.assertEqual(sorted(variables), ["VAULT_PATH", "WS_UI_PORT"])
        for name, variable in variables.items():
            with self.subTest(name):
                self.assertIn(name, table)
                self.assertFalse(variable["isRequired"], "the server runs without either")
                self.assertIn("read once at start", variable["description"])
                self.assertIn("read once at start", table[name])
        self.assertEqual(variables["WS_UI_PORT"]["default"], "9711")
        self.assertIn("the default 9711", table["WS_UI_PORT"])
        self.assertIn("unset or blank", table["VAULT_PATH"])
        self.assertIn("unset or blank", variables["VAULT_PATH"]["description"])


if __name__ == "__main__":
    support.main()
