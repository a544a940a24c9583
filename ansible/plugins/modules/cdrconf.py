#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 cdrconf contributors
# ISC License (see the LICENSE file of the cdrconf source)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: cdrconf
short_description: Prepare a SCSI driver configuration for a CD recorder with cdrconf
description:
  - Rewrites the configuration file of a C(wd93) or C(adp78) SCSI host-adapter
    driver so that the CD recorder at a given bus and target id is driven with
    settings that suit it, by running the C(cdrconf) tool of the managed host.
  - The new text is made first on the standard output and compared with the
    file. Only when they differ does the module run C(cdrconf) again to
    replace the file, which gives it the tool's own locked, flushed and atomic
    commit. A file that already holds the new text is not touched at all.
  - The task is changed exactly when the text of I(path) changes.
  - C(cdrconf) never asks a question here, since the bus, the target id and
    the kind are always given, and it runs in a session of its own with no
    terminal and its standard input on C(/dev/null).
version_added: 1.0.0
author:
  - cdrconf maintainers (@cdrconf)
requirements:
  - The C(cdrconf) program on the managed host's PATH (the Debian package C(cdrconf)).
options:
  path:
    description:
      - The driver configuration file to rewrite.
      - It must exist, and it is replaced in place.
      - A FIFO, as I(path) or I(src), is refused, since C(cdrconf) would wait
        on it for a writer.
    type: path
    required: true
    aliases: [ dest ]
  kind:
    description:
      - The kind of driver configuration.
    type: str
    required: true
    choices: [ wd93, adp78 ]
  bus:
    description:
      - The SCSI bus of the recorder, counted from 0.
    type: int
    required: true
  target:
    description:
      - The SCSI target id of the recorder.
    type: int
    required: true
  src:
    description:
      - Read the configuration from this file on the managed host instead of
        I(path), and write its rewrite into I(path).
      - I(path) must exist all the same; the diff compares the text of I(path)
        with the rewrite of I(src).
    type: path
  backup:
    description:
      - Keep a copy of the old file, with a time stamp in its name, beside it
        when the file changes.
      - Where I(path) is a symbolic link, the copy is of the file it leads to,
        beside that file.
    type: bool
    default: false
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying target.
    support: full
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check_mode), when in diff mode.
    support: full
  platform:
    description: Target OS/families that can be operated against.
    support: N/A
    platforms: posix
notes:
  - Numbers in the rewritten lists are written in the tool's normalised
    notation, so a file is changed the first time even where the recorder's
    settings were already right; after that, runs change nothing.
  - A file that cannot be rewritten fails the task with the message and the
    exit status of C(cdrconf), and is left as C(cdrconf) leaves it (see
    C(man cdrconf)).
seealso:
  - name: cdrconf manual page
    description: The tool, its output file and its messages (C(man cdrconf) on a host with the package).
    link: https://cdrconf.invalid/
'''

EXAMPLES = r'''
- name: Set up the recorder at bus 0, target id 4, of a wd93 adapter
  cdrconf.cdrconf.cdrconf:
    path: /etc/scsi/wd93.conf
    kind: wd93
    bus: 0
    target: 4
    backup: true

- name: Write the rewrite of a shipped template into the live file
  cdrconf.cdrconf.cdrconf:
    src: /usr/share/doc/cdrconf/examples/adp78.conf
    path: /etc/scsi/adp78.conf
    kind: adp78
    bus: 1
    target: 2
'''

RETURN = r'''
rc:
  description:
    - The exit status of the last C(cdrconf) run; 0 on success.
    - On failure, C(cdrconf)'s status (1, or minus the number of the signal
      that ended it), with its message in C(msg); 0 where the task failed
      before C(cdrconf) ran (an option refused, no file at I(path)), and
      absent where the backup failed.
  returned: success, and failure of the module's own checks or of a
    C(cdrconf) run
  type: int
  sample: 0
backup_file:
  description: The copy of the old file, where I(backup) made one.
  returned: changed and I(backup) is true, outside check mode
  type: str
  sample: /etc/scsi/wd93.conf.2417.2026-12-13@05:00:00~
stderr:
  description: What C(cdrconf) wrote on its standard error.
  returned: failure of a C(cdrconf) run
  type: str
  sample: Cannot update wd93 file
diff:
  description:
    - The old text of I(path) and its new text.
    - When I(src) is given, the new text is the rewrite of I(src).
  returned: changed, in diff mode
  type: dict
  sample:
    before: "int wd93mintimeout = 20;\n"
    after: "int wd93mintimeout = 40;\n"
    before_header: /etc/scsi/wd93.conf
    after_header: /etc/scsi/wd93.conf
'''

import os
import stat
import subprocess

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_bytes, to_native, to_text

# cdrconf reads its numbers into 32 bits, and takes -1 for "not given", which
# would make it ask on the terminal.
NUMBER_MAX = 2 ** 31 - 1


def run_cdrconf(command):
    """Runs command with no terminal to ask on: a session of its own and the
    standard input on /dev/null. Returns the status and both outputs, as
    bytes; the status is minus the signal that ended the run, if one did."""
    process = subprocess.Popen(
        [to_bytes(word, errors='surrogate_or_strict') for word in command],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        close_fds=True, start_new_session=True)
    out, err = process.communicate()
    return process.returncode, out, err


def read_or_none(path):
    """The bytes of the file at path, or None where it cannot be read."""
    try:
        with open(path, 'rb') as f:
            return f.read()
    except (IOError, OSError):
        return None


def failure_message(rc, out, err):
    """cdrconf's own message: on the standard error, but for the length
    message, which ends the standard output (after the text written so far,
    on the same line)."""
    message = to_text(err, errors='surrogate_or_replace').strip()
    if not message:
        last = to_text(out, errors='surrogate_or_replace').rstrip('\n').split('\n')[-1]
        start = last.rfind('Input string too long')
        if start >= 0:
            message = last[start:]
    if not message:
        if rc < 0:
            message = 'cdrconf was ended by signal %d' % -rc
        else:
            message = 'cdrconf failed with status %d and no message' % rc
    return message


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type='path', required=True, aliases=['dest']),
            kind=dict(type='str', required=True, choices=['wd93', 'adp78']),
            bus=dict(type='int', required=True),
            target=dict(type='int', required=True),
            src=dict(type='path'),
            backup=dict(type='bool', default=False),
        ),
        supports_check_mode=True,
    )
    path = module.params['path']
    src = module.params['src']
    result = dict(changed=False, rc=0)

    for name in ('bus', 'target'):
        value = module.params[name]
        # The int type lets through a boolean (YAML's yes and no), which
        # would reach cdrconf as the word True or False, and required lets
        # through a null.
        if value is None or isinstance(value, bool):
            module.fail_json(msg='%s must be an integer, not %s' % (name, value), **result)
        if value < 0 or value > NUMBER_MAX:
            module.fail_json(msg='%s must be from 0 to %d, not %d' % (name, NUMBER_MAX, value), **result)
    if path is None:
        module.fail_json(msg='path must be given', **result)
    for name in ('path', 'src'):
        if module.params[name] == '':
            module.fail_json(msg='%s must not be empty' % name, **result)
    if not os.path.exists(path):
        module.fail_json(msg='%s does not exist: cdrconf replaces a file, it never makes one' % path, **result)
    # cdrconf would wait on a FIFO for a writer, and the task with it.
    for name in ('path', 'src'):
        value = module.params[name]
        if value is not None and os.path.exists(value) and stat.S_ISFIFO(os.stat(value).st_mode):
            module.fail_json(msg='%s %s is a FIFO, not a file' % (name, value), **result)

    binary = module.get_bin_path('cdrconf')
    if binary is None:
        module.fail_json(
            msg='cdrconf was not found on the PATH of the managed host: install the Debian package cdrconf',
            **result)

    options = [binary, '-c', str(module.params['bus']), '-t', str(module.params['target']),
               '-f', module.params['kind']]
    source = src if src is not None else path

    # The new text, on the standard output.
    rc, new_text, err = run_cdrconf(options + ['-i', source])
    if rc != 0:
        result['rc'] = rc
        module.fail_json(msg=failure_message(rc, new_text, err), stderr=to_text(err), **result)
    try:
        with open(path, 'rb') as f:
            old_text = f.read()
    except (IOError, OSError) as e:
        module.fail_json(msg='cannot read %s: %s' % (path, to_native(e)), **result)

    if new_text == old_text:
        module.exit_json(**result)
    result['changed'] = True
    if module._diff:
        result['diff'] = dict(
            before_header=path, after_header=path,
            before=to_text(old_text, errors='surrogate_or_replace'),
            after=to_text(new_text, errors='surrogate_or_replace'))
    if module.check_mode:
        module.exit_json(**result)

    if module.params['backup']:
        # The copy of the file that cdrconf rewrites: through a symbolic
        # link, the file it leads to (a copy of the link itself would fail
        # on its attributes).
        result['backup_file'] = module.backup_local(os.path.realpath(path))
    # The real run: cdrconf commits the new text itself.
    rc, out, err = run_cdrconf(options + ['-i', source, '-o', path])
    result['rc'] = rc
    if rc != 0:
        # A failed run leaves the file as it was, or removes it where src
        # was given: changed says which.
        result['changed'] = read_or_none(path) != old_text
        module.fail_json(msg=failure_message(rc, out, err), stderr=to_text(err), **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
