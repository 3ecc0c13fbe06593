// The launcher's choice of platform package for each platform and
// architecture, as Node.js names them, and how it tells glibc on Linux.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { packageFor, libcOf } = require('../npm/launcher/lib/platform.js');

const LINUX = { name: 'tarnel-mcp-server-linux-x64', program: 'bin/tarnel-mcp-server' };
const WIN32 = { name: 'tarnel-mcp-server-win32-x64', program: 'bin/tarnel-mcp-server.exe' };

test('the package for each platform and architecture', () => {
  // platform, arch, C library, the package or null
  const cases = [
    ['linux', 'x64', 'glibc', LINUX],
    ['linux', 'x64', 'other', null], // a musl system cannot start the glibc program
    ['linux', 'arm64', 'glibc', null],
    ['linux', 'ia32', 'glibc', null],
    ['win32', 'x64', null, WIN32],
    ['win32', 'arm64', null, null],
    ['win32', 'ia32', null, null],
    ['darwin', 'x64', null, null],
    ['darwin', 'arm64', null, null],
    ['freebsd', 'x64', null, null],
    ['android', 'arm64', null, null],
  ];
  for (const [platform, arch, libc, expected] of cases) {
    assert.deepEqual(packageFor(platform, arch, libc), expected, `${platform} ${arch} ${libc}`);
  }
});

test('glibc is told by the loader the Linux program needs', () => {
  const asked = [];
  const loaderAt = (present) => (file) => { asked.push(file); return present; };
  assert.equal(libcOf('linux', loaderAt(true)), 'glibc');
  assert.equal(libcOf('linux', loaderAt(false)), 'other');
  assert.deepEqual(asked, ['/lib64/ld-linux-x86-64.so.2', '/lib64/ld-linux-x86-64.so.2']);
  assert.equal(libcOf('win32', loaderAt(true)), null);
  assert.equal(asked.length, 2, 'nothing is looked up off Linux');
});
