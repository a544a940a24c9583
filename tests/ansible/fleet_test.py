"""The cdrconf module over a fleet: an inventory of 50 hosts with
ansible_connection=local, each with a driver file of its own, both kinds,
various buses and target ids, several forks, and beside them hosts whose
file cannot be rewritten and hosts whose task is refused.

    python3 tests/ansible/fleet_test.py SOURCE_DIR BINARY

1. The first run changes every fleet host, and each file is then byte for
   byte what the binary writes; a backup is the old file. The hosts whose
   file cannot be rewritten fail with cdrconf's message and status, their
   file untouched; the refused hosts fail before cdrconf runs.
2. A second run changes no host and touches no file: cdrconf runs once per
   host, to the standard output only.
3. --check --diff on fresh copies writes nothing and shows, for each host,
   the file's text against the binary's.

Each host runs a cdrconf of its own: a script that logs its command line,
then runs the binary.
"""

import difflib
import os
import shutil
import sys

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet  # noqa: E402
from fleet import check  # noqa: E402

FORKS = '8'


def spy(hosts):
    """Gives each host a cdrconf of its own on its PATH: a script that logs
    its command line to spy/HOST/calls and runs the binary."""
    for host in hosts:
        directory = os.path.join(fleet.work, 'spy', host['name'])
        os.makedirs(directory)
        with open(os.path.join(directory, 'cdrconf'), 'w') as f:
            f.write('#!/bin/sh\nprintf \'%%s\\n\' "$*" >> %s/calls\nexec %s "$@"\n'
                    % (directory, fleet.binary))
        os.chmod(os.path.join(directory, 'cdrconf'), 0o755)
        host.setdefault('cdrconf_path', fleet.managed_path(directory))


def runs(host):
    """The host's cdrconf runs so far: (runs, runs with -o)."""
    log = os.path.join(fleet.work, 'spy', host, 'calls')
    lines = fleet.read(log).decode().splitlines() if os.path.exists(log) else []
    return len(lines), sum(1 for line in lines if ' -o ' in line)


def more(after, before):
    return tuple(a - b for a, b in zip(after, before))


def odd_hosts(examples):
    """Hosts whose file cannot be rewritten, and the message of each; hosts
    whose task the module refuses, and the words its message must hold."""
    def conf(name, text):
        os.makedirs(fleet.host_path(name))
        for file in ('driver.conf', 'original'):
            with open(fleet.host_path(name, file), 'wb') as f:
                f.write(text)
        return fleet.host_path(name, 'driver.conf')

    wd93 = fleet.read(os.path.join(examples, 'wd93.conf'))
    adp78 = fleet.read(os.path.join(examples, 'adp78.conf'))
    upper = wd93.replace(b'0xff,\t\t/* bus 0', b'0XFF,\t\t/* bus 0')
    token = wd93.replace(b'{ 1, 1 }', b'{ 1, foo }')
    long_name = adp78 + b'int ' + b'x' * 3000 + b' = 1;\n'
    assert upper != wd93 and token != wd93
    broken = [
        (dict(name='upper_hex', conf=conf('upper_hex', upper), kind='wd93', bus=0, target=4),
         'Cannot update wd93 file'),
        (dict(name='bad_token', conf=conf('bad_token', token), kind='wd93', bus=1, target=2),
         'Cannot update wd93 file'),
        (dict(name='long_name', conf=conf('long_name', long_name), kind='adp78', bus=0, target=3),
         'Input string too long, limit 2048'),
    ]
    empty = os.path.join(fleet.work, 'empty')
    os.makedirs(empty)
    refused = [
        (dict(name='bad_kind', conf=conf('bad_kind', wd93), kind='scsi', bus=0, target=4),
         'value of kind must be one of: wd93, adp78, got: scsi'),
        (dict(name='word_bus', conf=conf('word_bus', wd93), kind='wd93', bus='one', target=4),
         "argument 'bus' is of type"),
        (dict(name='minus_target', conf=conf('minus_target', adp78), kind='adp78', bus=0,
              target=-1),
         'target must be from 0 to 2147483647, not -1'),
        # YAML's yes and no are booleans, which Python counts as integers.
        (dict(name='yes_bus', conf=conf('yes_bus', wd93), kind='wd93', bus='True', target=4),
         'bus must be an integer, not True'),
        (dict(name='null_target', conf=conf('null_target', adp78), kind='adp78', bus=0,
              target='None'),
         'target must be an integer, not None'),
        (dict(name='null_path', conf='None', kind='wd93', bus=0, target=4),
         'path must be given'),
        (dict(name='no_file', conf=fleet.host_path('no_file', 'missing.conf'), kind='wd93',
              bus=0, target=4),
         'does not exist'),
    ]
    # A FIFO as the file: cdrconf would wait on it for a writer, for ever.
    # The host's cdrconf gives up after a while, for a module that runs it.
    fifo = fleet.host_path('fifo', 'driver.conf')
    os.makedirs(os.path.dirname(fifo))
    os.mkfifo(fifo)
    impatient = os.path.join(fleet.work, 'impatient')
    os.makedirs(impatient)
    with open(os.path.join(impatient, 'cdrconf'), 'w') as f:
        f.write('#!/bin/sh\nexec timeout 10 %s "$@"\n' % fleet.binary)
    os.chmod(os.path.join(impatient, 'cdrconf'), 0o755)
    refused.append((dict(name='fifo', conf=fifo, kind='wd93', bus=0, target=4,
                         cdrconf_path=fleet.managed_path(impatient)),
                    'is a FIFO, not a file'))
    # cdrconf missing from the host: get_bin_path looks in the sbin
    # directories besides PATH.
    if any(os.path.exists(os.path.join(d, 'cdrconf')) for d in ('/sbin', '/usr/sbin',
                                                             '/usr/local/sbin')):
        print('skip: the host without cdrconf: an sbin directory holds one')
    else:
        refused.append(
            (dict(name='no_cdrconf', conf=conf('no_cdrconf', wd93), kind='wd93', bus=0,
                  target=4, cdrconf_path=fleet.managed_path(empty)),
             'cdrconf was not found on the PATH of the managed host: '
             'install the Debian package cdrconf'))
    return broken, refused


def linked_host(examples):
    """A host whose path is a symbolic link to its file, in a directory of
    its own, with a backup."""
    name = 'linked'
    target = os.path.join(fleet.work, 'linked-target', 'driver.conf')
    os.makedirs(os.path.dirname(target))
    os.makedirs(fleet.host_path(name))
    shutil.copy(os.path.join(examples, 'wd93.conf'), target)
    shutil.copy(target, fleet.host_path(name, 'original'))
    os.symlink(target, fleet.host_path(name, 'driver.conf'))
    host = dict(name=name, conf=fleet.host_path(name, 'driver.conf'), kind='wd93', bus=1,
                target=5, backup='true')
    with open(fleet.host_path(name, 'expected'), 'wb') as f:
        f.write(fleet.rewrite(target, 'wd93', 1, 5))
    return host, target


def ansible_diff(path, before, after):
    """The diff the default callback shows for a result's diff, before and
    after being texts and both headers path."""
    lines = difflib.unified_diff(before.decode().splitlines(True), after.decode().splitlines(True),
                                 fromfile='before: ' + path, tofile='after: ' + path,
                                 fromfiledate='', tofiledate='', n=3)
    return ''.join(lines)


def main(argv):
    fleet.setup(argv[1], argv[2])
    try:
        run(os.path.join(fleet.source, 'examples'))
    finally:
        fleet.remove()
    return fleet.failed()


def run(examples):
    hosts = fleet.make_fleet(50)
    broken, refused = odd_hosts(examples)
    linked, linked_target = linked_host(examples)
    spy(hosts + [h for h, _ in broken + refused] + [linked])
    inventory = os.path.join(fleet.work, 'inventory')
    fleet.write_inventory(inventory, {
        'fleet': hosts, 'broken': [h for h, _ in broken], 'refused': [h for h, _ in refused],
        'linked': [linked]},
        {'ansible_connection': 'local'})
    playbook = os.path.join(fleet.source, 'tests', 'ansible', 'rewrite.yml')
    templates = {kind: fleet.read(os.path.join(examples, kind + '.conf'))
                 for kind in ('wd93', 'adp78')}
    names = [h['name'] for h in hosts]

    # 1. The first run.
    status, out, recap, results = fleet.run_playbook('first', '-i', inventory, '-f', FORKS,
                                                     playbook)
    check(status == 2, f'the first run ended with status {status}, not 2 (hosts failed)')
    for host in hosts:
        name = host['name']
        if not check(recap.get(name) == dict(ok=1, changed=1, unreachable=0, failed=0),
                     f'first run, {name}: recap {recap.get(name)}, not changed'):
            continue
        check(fleet.read(host['conf']) == fleet.read(fleet.host_path(name, 'expected')),
              f'first run, {name}: the file is not what the binary writes')
        check(runs(name) == (2, 1),
              f'first run, {name}: (runs, runs with -o) {runs(name)}, not (2, 1)')
        backup = results[name].get('backup_file')
        others = sorted(set(os.listdir(fleet.host_path(name)))
                        - {'driver.conf', 'original', 'expected'})
        if 'backup' in host:
            check(backup is not None and others == [os.path.basename(backup)]
                  and os.path.dirname(backup) == fleet.host_path(name)
                  and fleet.read(backup) == fleet.read(fleet.host_path(name, 'original')),
                  f'first run, {name}: backup {backup}, beside the file {others}: '
                  'not one copy of the old file')
        else:
            check(backup is None and others == [],
                  f'first run, {name}: a backup without backup: {backup} {others}')
    for host, message in broken:
        name = host['name']
        result = results.get(name, {})
        check(recap.get(name, {}).get('failed') == 1 and result.get('msg') == message
              and result.get('rc') == 1 and result.get('changed') is False,
              f'{name}: recap {recap.get(name)}, result {result}: not failed with '
              f'"{message}", rc 1')
        check(fleet.read(host['conf']) == fleet.read(fleet.host_path(name, 'original')),
              f'{name}: the file changed')
        check(runs(name) == (1, 0), f'{name}: (runs, runs with -o) {runs(name)}, not (1, 0)')
    for host, words in refused:
        name = host['name']
        result = results.get(name, {})
        check(recap.get(name, {}).get('failed') == 1 and words in result.get('msg', ''),
              f'{name}: recap {recap.get(name)}, result {result}: not refused with "{words}"')
        check(runs(name) == (0, 0), f'{name}: cdrconf ran')
        if os.path.exists(fleet.host_path(name, 'original')):
            check(fleet.read(host['conf']) == fleet.read(fleet.host_path(name, 'original')),
                  f'{name}: the file changed')
    result = results.get('linked', {})
    backup = result.get('backup_file')
    check(recap.get('linked') == dict(ok=1, changed=1, unreachable=0, failed=0)
          and os.path.islink(linked['conf'])
          and os.readlink(linked['conf']) == linked_target
          and fleet.read(linked_target) == fleet.read(fleet.host_path('linked', 'expected')),
          f'linked: recap {recap.get("linked")}, result {result}: the file named through '
          'a link is not rewritten through it, the link kept')
    check(backup is not None and os.path.dirname(backup) == os.path.dirname(linked_target)
          and not os.path.islink(backup)
          and fleet.read(backup) == fleet.read(fleet.host_path('linked', 'original')),
          f'linked: backup {backup}: not a copy of the old text beside the file')
    for kind, text in templates.items():
        check(fleet.read(os.path.join(fleet.work, 'templates', kind + '.conf')) == text,
              f'the {kind} template, a src, changed')
    print(f'first run: {len(hosts)} hosts changed, {len(broken)} failed with cdrconf\'s '
          f'message, {len(refused)} refused')

    # 2. The second run: nothing changes, no file is touched, no -o run.
    stamps = {name: fleet.stamp(fleet.host_path(name, 'driver.conf')) for name in names}
    listings = {name: sorted(os.listdir(fleet.host_path(name))) for name in names}
    before = {name: runs(name) for name in names}
    status, out, recap, results = fleet.run_playbook('second', '-i', inventory, '-f', FORKS,
                                                     '--limit', 'fleet', playbook)
    check(status == 0, f'the second run ended with status {status}')
    for name in names:
        check(recap.get(name) == dict(ok=1, changed=0, unreachable=0, failed=0),
              f'second run, {name}: recap {recap.get(name)}, not unchanged')
        check(fleet.stamp(fleet.host_path(name, 'driver.conf')) == stamps[name],
              f'second run, {name}: the file was touched')
        check(sorted(os.listdir(fleet.host_path(name))) == listings[name],
              f'second run, {name}: files appeared beside the file')
        check(more(runs(name), before[name]) == (1, 0),
              f'second run, {name}: (runs, runs with -o) {more(runs(name), before[name])}, '
              'not (1, 0)')
    print(f'second run: {len(hosts)} hosts unchanged, no file touched')

    # 3. --check --diff on fresh copies.
    for name in names:
        for file in os.listdir(fleet.host_path(name)):
            if file.startswith('driver.conf.'):
                os.unlink(fleet.host_path(name, file))
        shutil.copy(fleet.host_path(name, 'original'), fleet.host_path(name, 'driver.conf'))
    stamps = {name: fleet.stamp(fleet.host_path(name, 'driver.conf')) for name in names}
    before = {name: runs(name) for name in names}
    status, out, recap, results = fleet.run_playbook('check', '-i', inventory, '-f', FORKS,
                                                     '--limit', 'fleet', '--check', '--diff',
                                                     playbook)
    check(status == 0, f'the check run ended with status {status}')
    for host in hosts:
        name = host['name']
        check(recap.get(name) == dict(ok=1, changed=1, unreachable=0, failed=0),
              f'check run, {name}: recap {recap.get(name)}, not "would change"')
        check(fleet.stamp(host['conf']) == stamps[name]
              and fleet.read(host['conf']) == fleet.read(fleet.host_path(name, 'original')),
              f'check run, {name}: the file was touched')
        check(sorted(os.listdir(fleet.host_path(name))) == ['driver.conf', 'expected', 'original'],
              f'check run, {name}: files appeared beside the file')
        check(more(runs(name), before[name]) == (1, 0),
              f'check run, {name}: (runs, runs with -o) {more(runs(name), before[name])}, '
              'not (1, 0)')
        diff = ansible_diff(host['conf'], fleet.read(fleet.host_path(name, 'original')),
                            fleet.read(fleet.host_path(name, 'expected')))
        check(diff and diff in out, f'check run, {name}: the diff shown is not the file '
              'against the binary\'s text')
    print(f'--check --diff: {len(hosts)} hosts would change, no file touched, each diff shown')


if __name__ == '__main__':
    sys.exit(main(sys.argv))
