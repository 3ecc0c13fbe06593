'use strict';
// Which platform package carries the server's program for a machine: the
// platforms a release is built for, and the choice among them.

// "platform arch" as Node.js names them -> the package, the program file
// inside it, and the C library the program needs (Linux only).
const PACKAGES = {
  'linux x64': { name: 'tarnel-mcp-server-linux-x64', program: 'bin/tarnel-mcp-server', libc: 'glibc' },
  'win32 x64': { name: 'tarnel-mcp-server-win32-x64', program: 'bin/tarnel-mcp-server.exe' },
};

// The dynamic loader that the Linux x64 program names as its interpreter:
// where it is missing (a musl system), the program cannot start.
const GLIBC_X64_LOADER = '/lib64/ld-linux-x86-64.so.2';

// Returns { name, program } of the package for `platform` and `arch` (as in
// process.platform and process.arch) with the C library `libc` ("glibc",
// "other", or null off Linux), or null when no package is built for them.
function packageFor(platform, arch, libc) {
  const entry = PACKAGES[`${platform} ${arch}`];
  if (!entry || (entry.libc && entry.libc !== libc)) {
    return null;
  }
  return { name: entry.name, program: entry.program };
}

// Returns the C library of this machine as packageFor takes it: on Linux
// "glibc" when the glibc loader of x64 programs is there, otherwise "other";
// null elsewhere. `exists` is fs.existsSync or a stand-in.
function libcOf(platform, exists) {
  if (platform !== 'linux') {
    return null;
  }
  return exists(GLIBC_X64_LOADER) ? 'glibc' : 'other';
}

// Returns the platform as the launcher's messages name it: "linux x64",
// "linux x64 without glibc", "darwin arm64".
function describe(platform, arch, libc) {
  return `${platform} ${arch}${libc === 'other' ? ' without glibc' : ''}`;
}

// Returns the platforms that have a package, for the messages:
// "linux x64 (glibc), win32 x64".
function supported() {
  return Object.entries(PACKAGES)
    .map(([key, entry]) => (entry.libc ? `${key} (${entry.libc})` : key))
    .join(', ');
}

module.exports = { PACKAGES, packageFor, libcOf, describe, supported };
