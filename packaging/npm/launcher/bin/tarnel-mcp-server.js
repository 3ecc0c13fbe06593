#!/usr/bin/env node
'use strict';
// The command that `npx tarnel-mcp-server` runs: starts the server program of
// the platform package installed for this machine with this process's
// standard streams, arguments and environment, and ends as it ends. Nothing
// of its own goes to standard output, which carries the server's protocol.

const { spawn } = require('child_process');
const { existsSync } = require('fs');
const { constants } = require('os');
const path = require('path');
const { packageFor, libcOf, describe, supported } = require('../lib/platform.js');

// Signals that end the server when they end the launcher. SIGHUP stands for
// a closed terminal (on Windows, a closed console window).
const FORWARDED = ['SIGINT', 'SIGTERM', 'SIGHUP'];

// Writes one line to standard error and exits with status 1.
function fail(message) {
  process.stderr.write(`tarnel-mcp-server: ${message}\n`);
  process.exit(1);
}

// Returns the path of the program file to start; fails when no package fits
// this machine or the one that fits is not installed.
function programPath() {
  const libc = libcOf(process.platform, existsSync);
  const platform = describe(process.platform, process.arch, libc);
  const chosen = packageFor(process.platform, process.arch, libc);
  if (chosen === null) {
    fail(`no build of the server for this platform (${platform}); there are builds for ${supported()}`);
  }
  let folder;
  try {
    folder = path.dirname(require.resolve(`${chosen.name}/package.json`));
  } catch {
    fail(`the package ${chosen.name} that carries the server for this platform (${platform}) ` +
         'is not installed; install tarnel-mcp-server again without leaving out optional dependencies');
  }
  return path.join(folder, chosen.program);
}

function main() {
  const program = programPath();
  const child = spawn(program, process.argv.slice(2), { stdio: 'inherit', windowsHide: true });
  let running = true;

  for (const signal of FORWARDED) {
    process.on(signal, () => child.kill(signal));
  }
  // Whatever else ends the launcher ends the server too.
  process.on('exit', () => {
    if (running) {
      child.kill('SIGTERM');
    }
  });

  child.on('error', (error) => {
    running = false;
    fail(`cannot start ${program}: ${error.message}`);
  });
  child.on('exit', (code, signal) => {
    running = false;
    if (signal === null) {
      process.exit(code);
    }
    // Ended by a signal: end the same way, so that the host sees it; where
    // the signal cannot end this process, exit with the shell's 128 + n.
    for (const forwarded of FORWARDED) {
      process.removeAllListeners(forwarded);
    }
    process.kill(process.pid, signal);
    process.exit(128 + (constants.signals[signal] || 0));
  });
}

main();
