"""ansible-test sanity --test validate-modules on the collection: the
module's documentation against the options it accepts, its imports, its
return values, and the rest of Ansible's rules for modules.

    python3 tests/ansible/sanity_test.py SOURCE_DIR BINARY

ansible-test wants the collection in an ansible_collections/NAMESPACE/NAME
tree (a copy of ansible/ is made in one), and runs the test in a virtual
environment of its own, which it fills with pip from the network. Offline,
that environment is made here from Debian's packages instead: ansible-test
names it when pip fails, and a virtual environment with the system's site
packages (python3-voluptuous, python3-yaml, python3-jinja2), marked as
ready, takes its place. Where it cannot be made, the test skips, saying why.
The ignore file of the collection (tests/sanity/ignore-X.Y.txt) holds the
two rules the module breaks on purpose, each with its reason.
"""

import os
import re
import shutil
import subprocess
import sys

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet  # noqa: E402

PYTHON = '/usr/bin/python3'


def main(argv):
    fleet.setup(argv[1], argv[2])
    try:
        return run()
    finally:
        fleet.remove()


def run():
    if shutil.which('ansible-test') is None:
        fleet.skip('ansible-test is missing (Debian\'s package ansible-core)')
    probe = subprocess.run([PYTHON, '-c', 'import sys, voluptuous, yaml, jinja2; '
                            'print("%d.%d" % sys.version_info[:2])'],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if probe.returncode != 0:
        fleet.skip(f'{PYTHON} lacks voluptuous, yaml or jinja2 (Debian\'s python3-voluptuous, '
                   'python3-yaml, python3-jinja2), which validate-modules needs offline')
    version = probe.stdout.strip()
    collection = os.path.join(fleet.work, 'ansible_collections', 'cdrconf', 'cdrconf')
    shutil.copytree(os.path.join(fleet.source, 'ansible'), collection)
    # ansible-test keeps its environments under HOME.
    env = dict(fleet.env, HOME=os.path.join(fleet.work, 'home'))
    command = ['ansible-test', 'sanity', '--test', 'validate-modules', '--color', 'no',
               '--python', version, '--python-interpreter', PYTHON]

    def sanity():
        run = subprocess.run(command, cwd=collection, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return run.returncode, run.stdout

    status, out = sanity()
    nopip = re.search(r'at "([^"]+)/bin/python" does not have pip available', out)
    if status != 0 and nopip:
        venv = nopip.group(1)
        shutil.rmtree(venv)
        made = subprocess.run([PYTHON, '-m', 'venv', '--system-site-packages', '--without-pip',
                               venv], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        if made.returncode != 0:
            fleet.skip('validate-modules needs a virtual environment, and python3 -m venv '
                       'cannot make one offline:\n' + made.stdout)
        # What ansible-test writes when it has filled an environment.
        for name, text in (('meta.install.json', '[]'), ('meta.yaml.json', 'true'),
                           ('marker.txt', '')):
            with open(os.path.join(venv, name), 'w') as f:
                f.write(text)
        status, out = sanity()
    elif status != 0 and re.search(r'Download failed|get-pip|pip', out) and \
            'validate-modules issue' not in out:
        fleet.skip('ansible-test cannot fill its environment offline:\n' + out)
    print(out, end='')
    if status != 0:
        print('FAIL: ansible-test sanity --test validate-modules')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
