// The computer on the network: in a network and mount namespace of its own, with its own D-Bus
// and Avahi daemons, the service publishes _halvane._tcp with its port and TXT record.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';

import { installCopy, removeCopy } from './harness.mjs';

const tools = ['unshare', 'ip', 'dbus-daemon', 'avahi-daemon', 'avahi-browse'];
const missing = tools.filter((t) => spawnSync('sh', ['-c', `command -v ${t}`]).status !== 0);
// Namespaces, a private /run and a veth pair: all the script below needs of the machine.
const probe = spawnSync('unshare', ['--net', '--mount', 'sh', '-c', 'mount -t tmpfs tmpfs /run && ip link add hv0 type veth peer name hv1']);
const skip = missing.length ? `missing ${missing.join(', ')}` : probe.status !== 0 ? 'cannot make namespaces here' : false;

// Runs inside the namespaces: a veth pair for multicast, private /run for the daemons, the
// service without a listening address given (so it publishes), then one browse.
const script = `
set -e
ip link set lo up
ip link add hv0 type veth peer name hv1
ip link set hv1 up
ip link set hv0 up
ip addr add 10.77.0.1/24 dev hv0
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon
dbus=$(dbus-daemon --system --fork --print-pid)
trap 'avahi-daemon -k 2>/dev/null; kill $dbus 2>/dev/null' EXIT
printf '[server]\\nuse-ipv6=no\\nallow-interfaces=hv0\\n[publish]\\npublish-workstation=no\\n' > /run/avahi.conf
avahi-daemon --daemonize --no-drop-root --no-chroot -f /run/avahi.conf
sleep 4 | "$HVLINK" --state "$STATE" --enable > /run/events 2>&1 &
for i in 1 2 3 4 5 6 7 8 9 10; do
  if avahi-browse -rpt _halvane._tcp 2>/dev/null | grep -q '^='; then break; fi
  sleep 0.3
done
avahi-browse -rpt _halvane._tcp
echo ---
cat /run/events
wait
`;

test('published with its port and TXT record', { skip }, () => {
  const c = installCopy();
  try {
    const r = spawnSync('unshare', ['--net', '--mount', '--fork', 'sh', '-c', script], {
      encoding: 'utf8',
      timeout: 60000,
      env: { ...process.env, HVLINK: c.exe, STATE: c.state, HALVANE_LINK_LISTEN: '' },
    });
    const [browse, events] = r.stdout.split('---\n');
    const ready = events.trim().split('\n').map((l) => JSON.parse(l)).find((e) => e.ev === 'ready' && e.enabled);
    assert.ok(ready, r.stdout + r.stderr);
    const resolved = browse.split('\n').find((l) => l.startsWith('=;'));
    assert.ok(resolved, r.stdout + r.stderr);
    const fields = resolved.split(';');
    assert.equal(fields[4], '_halvane._tcp');
    assert.equal(Number(fields[8]), ready.port);
    const txt = Object.fromEntries([...fields[9].matchAll(/"([^=]+)=([^"]*)"/g)].map((m) => [m[1], m[2]]));
    assert.deepEqual(Object.keys(txt).sort(), ['h', 'id', 'n', 'v']);
    assert.equal(txt.id, ready.dev);
    assert.equal(txt.n, ready.name);
    assert.equal(txt.v, '1');
    assert.match(txt.h, /^[0-9a-f]{16}$/);
    assert.equal(fields[3], ready.name);
  } finally {
    removeCopy(c);
  }
});
