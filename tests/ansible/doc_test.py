"""The module's documentation as ansible-doc renders it from the collection
of this source tree, and the playbooks that the READMEs show.

    python3 tests/ansible/doc_test.py SOURCE_DIR BINARY

ansible-doc finds cdrconf.cdrconf.cdrconf in the source's ansible/ folder
(not in an installed copy) and shows its options, examples and return
values; the documented options are the ones the issue's users are promised,
with their types and choices; each example and each playbook in README.md
("Many machines") and ansible/README.md passes ansible-playbook
--syntax-check, and their tasks give only documented options; and
ansible-galaxy builds the collection from its galaxy.yml.
"""

import json
import os
import re
import subprocess
import sys

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet  # noqa: E402
from fleet import check  # noqa: E402

MODULE = 'cdrconf.cdrconf.cdrconf'


def ansible(*command):
    run = subprocess.run(command, env=fleet.env, cwd=fleet.work, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return run.returncode, run.stdout


def readme_playbooks(path, heading):
    """The YAML blocks (``` or indented by four) of the section of the
    Markdown file at path whose heading is heading, or of the whole file
    where heading is None."""
    with open(path) as f:
        text = f.read()
    if heading is not None:
        match = re.search(r'^(#+) ' + re.escape(heading) + r'\n(.*?)(?=^#{1,%d} |\Z)'
                          % 2, text, re.M | re.S)
        if match is None:
            return None
        text = match.group(2)
    blocks = re.findall(r'^```ya?ml\n(.*?)^```', text, re.M | re.S)
    return [b for b in blocks if re.search(r'^\s*- (name|hosts):', b, re.M)]


def tasks_of(play_text):
    """The module's arguments in each task of a playbook or task list that
    calls it (parsed by ansible's own YAML loader, through python3 of
    ansible)."""
    code = '''
import json, sys, yaml
data = yaml.safe_load(sys.stdin)
found = []
def walk(node):
    if isinstance(node, dict):
        for key, value in node.items():
            if key in ("cdrconf.cdrconf.cdrconf", "cdrconf"):
                found.append(value)
            walk(value)
    elif isinstance(node, list):
        for item in node:
            walk(item)
walk(data)
print(json.dumps(found))
'''
    run = subprocess.run(['/usr/bin/python3', '-c', code], input=play_text, text=True,
                         stdout=subprocess.PIPE)
    return json.loads(run.stdout) if run.returncode == 0 else None


def main(argv):
    fleet.setup(argv[1], argv[2])
    try:
        run()
    finally:
        fleet.remove()
    return fleet.failed()


def run():
    status, text = ansible('ansible-doc', MODULE)
    where = os.path.join(fleet.work, 'collections', 'ansible_collections', 'cdrconf', 'cdrconf',
                         'plugins', 'modules', 'cdrconf.py')
    check(status == 0, f'ansible-doc {MODULE}: status {status}:\n{text}')
    check(f'({where})' in text, f'ansible-doc did not read the module of this tree:\n{text}')
    for words in ('= path', '= kind', '= bus', '= target', '- src', '- backup',
                  'choices: [wd93, adp78]', 'EXAMPLES:', 'RETURN VALUES:', '- backup_file',
                  '- rc', 'Debian package'):
        check(words in text, f'ansible-doc shows no "{words}"')

    status, listing = ansible('ansible-doc', '-l', 'cdrconf.cdrconf')
    check(status == 0 and re.search(r'^' + re.escape(MODULE) + r'\s+\S', listing, re.M),
          f'ansible-doc -l cdrconf.cdrconf does not list the module:\n{listing}')

    status, raw = ansible('ansible-doc', '--json', MODULE)
    if not check(status == 0, f'ansible-doc --json: status {status}:\n{raw}'):
        return
    doc = json.loads(raw)[MODULE]
    options = doc['doc']['options']
    check(sorted(options) == ['backup', 'bus', 'kind', 'path', 'src', 'target'],
          f'documented options: {sorted(options)}')
    for name, kind, required in (('path', 'path', True), ('kind', 'str', True),
                                 ('bus', 'int', True), ('target', 'int', True),
                                 ('src', 'path', False), ('backup', 'bool', False)):
        option = options.get(name, {})
        check(option.get('type') == kind and bool(option.get('required')) == required,
              f'option {name}: {option}')
    check(options.get('kind', {}).get('choices') == ['wd93', 'adp78'], 'kind\'s choices')
    check(sorted(doc['return']) == ['backup_file', 'diff', 'rc', 'stderr'],
          f'documented return values: {sorted(doc["return"])}')

    playbooks = [('EXAMPLES', '- hosts: all\n  gather_facts: false\n  tasks:\n'
                  + '\n'.join('    ' + line for line in doc['examples'].splitlines()))]
    readme = os.path.join(fleet.source, 'README.md')
    many = readme_playbooks(readme, 'Many machines')
    check(many, 'README.md has no playbook under "Many machines"')
    playbooks += [('README.md', p) for p in many or []]
    collection = readme_playbooks(os.path.join(fleet.source, 'ansible', 'README.md'), None)
    check(collection, 'ansible/README.md has no playbook')
    playbooks += [('ansible/README.md', p) for p in collection or []]
    for i, (origin, text) in enumerate(playbooks):
        path = os.path.join(fleet.work, f'playbook{i}.yml')
        with open(path, 'w') as f:
            f.write(text)
        status, out = ansible('ansible-playbook', '-i', 'localhost,', '--syntax-check', path)
        check(status == 0, f'the playbook of {origin} fails --syntax-check:\n{text}\n{out}')
        tasks = tasks_of(text)
        check(tasks, f'the playbook of {origin} calls no cdrconf module:\n{text}')
        for args in tasks or []:
            check(set(args) <= set(options) and {'path', 'kind', 'bus', 'target'} <= set(args),
                  f'a task of {origin} gives {sorted(args)}, not the documented options')
    # galaxy.yml is what ansible-galaxy wants of a collection.
    status, out = ansible('ansible-galaxy', 'collection', 'build', '--output-path', fleet.work,
                          os.path.join(fleet.source, 'ansible'))
    check(status == 0 and any(f.startswith('cdrconf-cdrconf-') and f.endswith('.tar.gz')
                              for f in os.listdir(fleet.work)),
          f'ansible-galaxy collection build fails:\n{out}')
    print(f'ansible-doc: {MODULE} from {where}; {len(playbooks)} playbooks pass --syntax-check; '
          'ansible-galaxy builds the collection')


if __name__ == '__main__':
    sys.exit(main(sys.argv))
