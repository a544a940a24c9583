"""The cdrconf module through a real SSH connection: an sshd of the test's
own on a free port of 127.0.0.1, with a host key and a client key it makes
and a configuration of its own (nothing of the system's sshd or ssh
configuration is read or touched), and inventory hosts reached over it, so
that the module travels and runs as on a remote machine. The sshd is killed
at the end, whatever happened.

    python3 tests/ansible/ssh_test.py SOURCE_DIR BINARY

Over it: a first run changes the files into what the binary writes, a second
changes nothing and touches no file, --check --diff on fresh copies writes
nothing and shows the diff, and a file that cannot be rewritten fails with
cdrconf's message.
"""

import getpass
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet  # noqa: E402
from fleet import check, failures  # noqa: E402

SSHD = '/usr/sbin/sshd'
# Where a root sshd wants its privilege separation: Debian's boot makes it.
PRIVSEP = '/run/sshd'


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=1):
            return True
    except OSError:
        return False


def start_sshd(ssh):
    """Keys, a configuration, and an sshd on a free port. Returns the process
    and its port."""
    for key in ('host_key', 'client_key'):
        subprocess.run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', key,
                        '-f', os.path.join(ssh, key)], check=True)
    shutil.copy(os.path.join(ssh, 'client_key.pub'), os.path.join(ssh, 'authorized_keys'))
    for attempt in range(5):
        port = free_port()
        with open(os.path.join(ssh, 'sshd_config'), 'w') as f:
            f.write(f'''ListenAddress 127.0.0.1
Port {port}
HostKey {ssh}/host_key
PidFile none
AuthorizedKeysFile {ssh}/authorized_keys
AllowUsers {getpass.getuser()}
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
LogLevel VERBOSE
''')
        log = open(os.path.join(ssh, 'sshd.log'), 'ab')
        sshd = subprocess.Popen([SSHD, '-D', '-e', '-f', os.path.join(ssh, 'sshd_config')],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        for _ in range(100):
            if sshd.poll() is not None or listening(port):
                break
            time.sleep(0.1)
        if sshd.poll() is None and listening(port):
            return sshd, port
        stop(sshd)
    fail('sshd did not start:\n' + fleet.read(os.path.join(ssh, 'sshd.log')).decode())


def stop(sshd):
    if sshd.poll() is None:
        sshd.terminate()
        try:
            sshd.wait(10)
        except subprocess.TimeoutExpired:
            sshd.kill()
            sshd.wait()


def fail(message):
    raise RuntimeError(message)


def main(argv):
    fleet.setup(argv[1], argv[2])
    for program in ('ssh', 'ssh-keygen'):
        if shutil.which(program) is None:
            fleet.remove()
            fleet.skip(f'{program} is missing (Debian\'s package openssh-client)')
    if not os.access(SSHD, os.X_OK):
        fleet.remove()
        fleet.skip(f'{SSHD} is missing (Debian\'s package openssh-server)')
    made_privsep = False
    if os.geteuid() == 0 and not os.path.isdir(PRIVSEP):
        os.mkdir(PRIVSEP, 0o755)
        made_privsep = True
    # A kill by ctest's timeout still stops the sshd.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit('FAIL: terminated'))
    sshd = None
    try:
        ssh = os.path.join(fleet.work, 'ssh')
        os.makedirs(ssh)
        sshd, port = start_sshd(ssh)
        run(ssh, port)
    except RuntimeError as e:
        failures.append(str(e))
    finally:
        if sshd is not None:
            stop(sshd)
        if made_privsep:
            os.rmdir(PRIVSEP)
        fleet.remove()
    return fleet.failed()


def run(ssh, port):
    with open(os.path.join(ssh, 'host_key.pub')) as f:
        host_key = ' '.join(f.read().split()[:2])
    with open(os.path.join(ssh, 'known_hosts'), 'w') as f:
        f.write(f'[127.0.0.1]:{port} {host_key}\n')
    hosts = fleet.make_fleet(2)
    broken = dict(name='broken', conf=fleet.host_path('broken', 'driver.conf'), kind='wd93',
                  bus=0, target=4)
    os.makedirs(fleet.host_path('broken'))
    text = fleet.read(os.path.join(fleet.source, 'examples', 'wd93.conf'))
    with open(broken['conf'], 'wb') as f:
        f.write(text.replace(b'0xff,\t\t/* bus 0', b'0XFF,\t\t/* bus 0'))
    original = fleet.read(broken['conf'])
    inventory = os.path.join(fleet.work, 'inventory')
    options = ' '.join(['-F', '/dev/null', '-o', 'UserKnownHostsFile=' + ssh + '/known_hosts',
                        '-o', 'StrictHostKeyChecking=yes', '-o', 'IdentitiesOnly=yes',
                        '-o', 'BatchMode=yes'])
    fleet.write_inventory(inventory, {'remote': hosts + [broken]}, {
        'ansible_connection': 'ssh', 'ansible_host': '127.0.0.1', 'ansible_port': port,
        'ansible_user': getpass.getuser(),
        'ansible_ssh_private_key_file': ssh + '/client_key',
        'ansible_ssh_common_args': f'"{options}"',
        'cdrconf_path': fleet.managed_path(fleet.bin_dir)})
    playbook = os.path.join(fleet.source, 'tests', 'ansible', 'rewrite.yml')
    names = [h['name'] for h in hosts]

    status, out, recap, results = fleet.run_playbook('first', '-i', inventory, playbook)
    check(status == 2, f'first run over SSH: status {status}, not 2 (a host failed):\n{out}')
    for name in names:
        check(recap.get(name) == dict(ok=1, changed=1, unreachable=0, failed=0)
              and fleet.read(fleet.host_path(name, 'driver.conf'))
              == fleet.read(fleet.host_path(name, 'expected')),
              f'first run over SSH, {name}: recap {recap.get(name)}, or the file is not what '
              'the binary writes')
    result = results.get('broken', {})
    check(recap.get('broken', {}).get('failed') == 1
          and result.get('msg') == 'Cannot update wd93 file' and result.get('rc') == 1
          and fleet.read(broken['conf']) == original,
          f'over SSH, the broken host: recap {recap.get("broken")}, result {result}: not '
          'failed with cdrconf\'s message, or its file changed')
    accepted = fleet.read(os.path.join(ssh, 'sshd.log')).decode().count('Accepted publickey for')
    check(accepted >= 3, f'sshd accepted {accepted} connections, not one a host or more')

    stamps = {name: fleet.stamp(fleet.host_path(name, 'driver.conf')) for name in names}
    status, out, recap, results = fleet.run_playbook('second', '-i', inventory, '--limit',
                                                     ','.join(names), playbook)
    check(status == 0, f'second run over SSH: status {status}:\n{out}')
    for name in names:
        check(recap.get(name) == dict(ok=1, changed=0, unreachable=0, failed=0)
              and fleet.stamp(fleet.host_path(name, 'driver.conf')) == stamps[name],
              f'second run over SSH, {name}: recap {recap.get(name)}, or the file was touched')

    for name in names:
        shutil.copy(fleet.host_path(name, 'original'), fleet.host_path(name, 'driver.conf'))
    stamps = {name: fleet.stamp(fleet.host_path(name, 'driver.conf')) for name in names}
    status, out, recap, results = fleet.run_playbook('check', '-i', inventory, '--limit',
                                                     ','.join(names), '--check', '--diff',
                                                     playbook)
    check(status == 0, f'--check --diff over SSH: status {status}:\n{out}')
    for name in names:
        conf = fleet.host_path(name, 'driver.conf')
        check(recap.get(name) == dict(ok=1, changed=1, unreachable=0, failed=0)
              and fleet.stamp(conf) == stamps[name]
              and fleet.read(conf) == fleet.read(fleet.host_path(name, 'original'))
              and f'--- before: {conf}\n+++ after: {conf}\n' in out,
              f'--check --diff over SSH, {name}: recap {recap.get(name)}, the file was '
              'touched, or no diff was shown')
    print(f'over SSH (127.0.0.1:{port}): {len(names)} hosts changed, then unchanged, '
          '--check --diff wrote nothing, a broken file failed with cdrconf\'s message')


if __name__ == '__main__':
    sys.exit(main(sys.argv))
