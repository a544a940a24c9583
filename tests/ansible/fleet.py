"""What the Ansible tests and the fleet benchmark share: a work directory
with an ansible environment of its own, a fleet of hosts with a driver file
each, and playbook runs read back host by host.

Everything ansible reads or writes is under the work directory: its
configuration, its temporary files, the collection (the source's ansible/
folder, linked into an ansible_collections tree) and the cdrconf that the
managed hosts find on their PATH.

    python3 tests/ansible/fleet.py make WORK N SOURCE BINARY

makes WORK and a fleet of N hosts in it, without src or backup, for a shell
script (the benchmark): WORK/inventory, and WORK/env, the environment to
export, one NAME=value a line.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# CTest's "skipped" status, with SKIP_RETURN_CODE.
SKIP = 77

# The state of one test run, set by setup().
source = None
binary = None
work = None
env = None
bin_dir = None


def skip(reason):
    print('SKIP: ' + reason)
    sys.exit(SKIP)


def fail(message):
    sys.exit('FAIL: ' + message)


# What a test found wrong, each reported at its end by failed().
failures = []


def check(condition, message):
    """Notes message as a failure where condition does not hold."""
    if not condition:
        failures.append(message)
    return condition


def failed():
    """Prints each failure noted; the test's exit status."""
    for failure in failures:
        print('FAIL: ' + failure)
    return 1 if failures else 0


def setup(source_dir, binary_path, work_dir=None):
    """Makes the work directory (a new temporary one unless work_dir is
    given) and the environment of ansible's runs; skips where ansible-playbook
    is missing. The caller removes the work directory (remove())."""
    global source, binary, work, env, bin_dir
    if shutil.which('ansible-playbook') is None:
        skip('ansible-playbook is missing (Debian\'s package ansible-core)')
    source = os.path.realpath(source_dir)
    # The program tests' rule: CDRCONF_BINARY, where set, names the binary
    # (an installed one).
    binary = os.path.realpath(os.environ.get('CDRCONF_BINARY') or binary_path)
    if not os.access(binary, os.X_OK):
        fail('no cdrconf binary at ' + binary)
    work = work_dir or tempfile.mkdtemp(prefix='cdrconf-ansible.')
    os.makedirs(work, exist_ok=True)
    collections = os.path.join(work, 'collections')
    os.makedirs(os.path.join(collections, 'ansible_collections', 'cdrconf'))
    os.symlink(os.path.join(source, 'ansible'),
               os.path.join(collections, 'ansible_collections', 'cdrconf', 'cdrconf'))
    bin_dir = os.path.join(work, 'bin')
    os.makedirs(bin_dir)
    os.symlink(binary, os.path.join(bin_dir, 'cdrconf'))
    tmp = os.path.join(work, 'tmp')
    with open(os.path.join(work, 'ansible.cfg'), 'w') as f:
        f.write(f'''[defaults]
collections_path = {collections}
local_tmp = {tmp}/local
remote_tmp = {tmp}/remote
interpreter_python = /usr/bin/python3
retry_files_enabled = False
host_key_checking = True
nocolor = True
[ssh_connection]
ssh_args = -o ControlMaster=no
control_path_dir = {tmp}/cp
''')
    env = {name: value for name, value in os.environ.items()
           if not name.startswith('ANSIBLE_')}
    env.update(ANSIBLE_CONFIG=os.path.join(work, 'ansible.cfg'),
               ANSIBLE_COLLECTIONS_PATH=collections,
               ANSIBLE_HOME=os.path.join(work, 'home'),
               ANSIBLE_NOCOLOR='1', ANSIBLE_FORCE_COLOR='0')
    return work


def remove():
    if work is not None:
        shutil.rmtree(work, ignore_errors=True)


def host_path(*parts):
    return os.path.join(work, 'hosts', *parts)


def managed_path(directory):
    """The PATH of a managed host whose cdrconf is in directory."""
    return directory + ':/usr/sbin:/usr/bin:/sbin:/bin'


def make_fleet(n, plain=False):
    """n hosts, h01 to hN, each with a driver file of its own,
    hosts/hNN/driver.conf, whose first line names the host. Odd hosts are
    wd93, even ones adp78, from the examples and the test data in turn, with
    buses and target ids that vary; every seventh host rewrites a shared
    template (src) into its file, every fifth keeps a backup. hosts/hNN/
    expected is what the binary writes for the host, and original a copy of
    the file as it starts. plain leaves out src and backup. Returns the
    hosts, as dicts of inventory variables with their name."""
    templates = os.path.join(work, 'templates')
    os.makedirs(templates, exist_ok=True)
    for kind in ('wd93', 'adp78'):
        shutil.copy(os.path.join(source, 'examples', kind + '.conf'), templates)
    hosts = []
    for i in range(1, n + 1):
        name = 'h%02d' % i
        os.makedirs(host_path(name))
        if i % 2:
            kind, bus, target = 'wd93', i // 2 % 3, i % 8
            origin = ('tests/data/wd93-bus1-target6.in' if i % 4 == 3
                      else 'examples/wd93.conf')
        else:
            kind, bus, target = 'adp78', i // 2 % 2, i * 3 % 16
            origin = ('tests/data/adp78-bus1-target2.in' if i % 4 == 0
                      else 'examples/adp78.conf')
        host = dict(name=name, conf=host_path(name, 'driver.conf'), kind=kind,
                    bus=bus, target=target)
        if i % 7 == 0 and not plain:
            host['src'] = os.path.join(templates, kind + '.conf')
            text = b'/* %s: to be replaced */\n' % name.encode()
        else:
            with open(os.path.join(source, origin), 'rb') as f:
                text = b'/* %s */\n' % name.encode() + f.read()
        if i % 5 == 0 and not plain:
            host['backup'] = 'true'
        for file in ('driver.conf', 'original'):
            with open(host_path(name, file), 'wb') as f:
                f.write(text)
        expected = rewrite(host.get('src', host['conf']), kind, bus, target)
        if expected is None or expected == text:
            fail(f'{name}\'s file would not change: a fault of the fixture')
        with open(host_path(name, 'expected'), 'wb') as f:
            f.write(expected)
        hosts.append(host)
    return hosts


def rewrite(path, kind, bus, target):
    """What the binary writes for the file at path, or None where it fails."""
    run = subprocess.run([binary, '-c', str(bus), '-t', str(target), '-f', kind, '-i', path],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    return run.stdout if run.returncode == 0 else None


def write_inventory(path, groups, variables):
    """An INI inventory: groups maps a group's name to its hosts, variables
    those of every host."""
    with open(path, 'w') as f:
        for group, hosts in groups.items():
            f.write(f'[{group}]\n')
            for host in hosts:
                f.write(host['name'] + ''.join(f' {key}={value}' for key, value in host.items()
                                               if key != 'name') + '\n')
        f.write('[all:vars]\n')
        for key, value in variables.items():
            f.write(f'{key}={value}\n')


RECAP = re.compile(r'^(\S+)\s*: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)', re.M)


def run_playbook(name, *args):
    """ansible-playbook ARGS, its output kept in NAME.out and each host's last
    result in NAME.tree/HOST. Returns the status, the output, the play
    recap (host: dict of ok, changed, unreachable, failed) and the results
    (host: dict)."""
    tree = os.path.join(work, name + '.tree')
    shutil.rmtree(tree, ignore_errors=True)
    run_env = dict(env, ANSIBLE_CALLBACKS_ENABLED='ansible.builtin.tree',
                   ANSIBLE_CALLBACK_TREE_DIR=tree)
    run = subprocess.run(['ansible-playbook', *args], env=run_env, cwd=work,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    with open(os.path.join(work, name + '.out'), 'w') as f:
        f.write(run.stdout)
    recap = {m[1]: dict(ok=int(m[2]), changed=int(m[3]), unreachable=int(m[4]), failed=int(m[5]))
             for m in RECAP.finditer(run.stdout)}
    results = {}
    if os.path.isdir(tree):
        for host in os.listdir(tree):
            with open(os.path.join(tree, host)) as f:
                results[host] = json.load(f)
    return run.returncode, run.stdout, recap, results


def stamp(path):
    """The inode, modification and change times of the file at path."""
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns, st.st_ctime_ns


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def main(argv):
    if len(argv) != 6 or argv[1] != 'make':
        sys.exit('usage: fleet.py make WORK N SOURCE BINARY')
    setup(argv[4], argv[5], argv[2])
    hosts = make_fleet(int(argv[3]), plain=True)
    write_inventory(os.path.join(work, 'inventory'), {'fleet': hosts},
                    {'ansible_connection': 'local', 'cdrconf_path': managed_path(bin_dir)})
    with open(os.path.join(work, 'env'), 'w') as f:
        for name in ('ANSIBLE_CONFIG', 'ANSIBLE_COLLECTIONS_PATH', 'ANSIBLE_HOME',
                     'ANSIBLE_NOCOLOR', 'ANSIBLE_FORCE_COLOR'):
            f.write(f'{name}={env[name]}\n')


if __name__ == '__main__':
    main(sys.argv)
