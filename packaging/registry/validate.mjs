// Checks an MCP registry entry (server.json) against the registry's schema
// with the JSON-schema validator that package-lock.json beside this file pins.
// Prints nothing and exits with 0 when it is valid; otherwise prints one line
// per violation on standard error and exits with 1.
// Usage: node validate.mjs <folder holding node_modules> <schema> <server.json>
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [modules, schemaPath, entryPath] = process.argv.slice(2);
const require = createRequire(join(modules, 'node_modules'));
const Ajv = require('ajv').default;
const addFormats = require('ajv-formats').default;

const schema = JSON.parse(readFileSync(schemaPath, 'utf8'));
const entry = JSON.parse(readFileSync(entryPath, 'utf8'));
// Strict mode, but the schema's "example" annotations are not a keyword of
// its draft: they are declared as annotations, not ignored wholesale.
const ajv = new Ajv({ allErrors: true });
ajv.addKeyword('example');
addFormats(ajv);
if (!ajv.validate(schema, entry)) {
  for (const error of ajv.errors) {
    process.stderr.write(`${entryPath}: ${error.instancePath || '/'} ${error.message}\n`);
  }
  process.exit(1);
}
