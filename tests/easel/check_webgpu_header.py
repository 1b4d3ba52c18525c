#!/usr/bin/env python3
"""Checks easel/webgpu/webgpu.h against Dawn's API description (dawn.json).

Every struct, enum, flag constant, callback type and function that the header
declares must match the description: members in the same order with the same
types, enum values with Dawn's tag prefixes, callback arguments and function
signatures. With --library, every declared function must also be exported by
the shared library. Exits non-zero and lists every difference otherwise.

usage: check_webgpu_header.py HEADER DAWN_JSON [--library LIBRARY.so]
"""
import json
import re
import subprocess
import sys

PRIMITIVES = {'uint32_t', 'uint64_t', 'size_t', 'float', 'double', 'uint16_t',
              'int32_t', 'void', 'char', 'int'}


def camel(name):
    return ''.join(w[0].upper() + w[1:] for w in name.split(' ') if w)


def lower_camel(name):
    words = name.split(' ')
    first = words[0]
    # Leading acronyms ("ID", "NS") stay as they are after the first word;
    # a first word that is all capitals is lowered whole.
    first = first.lower() if first.isupper() else first[0].lower() + first[1:]
    return first + camel(' '.join(words[1:])) if len(words) > 1 else first


def enum_prefix(tags):
    tags = tags or []
    if 'upstream' in tags:
        return 0
    if 'compat' in tags:
        return 0x20000
    if 'emscripten' in tags:
        return 0x40000
    if 'dawn' in tags:
        return 0x50000
    return 0


def type_name(api, t):
    if t == 'bool':
        return 'WGPUBool'
    if t in PRIMITIVES:
        return t
    if t == 'void *':
        return 'void *'
    return 'WGPU' + camel(t)


def spelled(api, t, annotation):
    base = type_name(api, t)
    if annotation == 'const*':
        return base + ' const *'
    if annotation == '*':
        return base + ' *'
    if annotation == 'const*const*':
        return base + ' const * const *'
    return base


def norm(text):
    text = re.sub(r'\s*\*\s*', ' * ', text)
    return re.sub(r'\s+', ' ', text).strip()


def expected_struct(api, key):
    entry = api[key]
    members = []
    if entry['category'] == 'callback info':
        members.append(('WGPUChainedStruct *', 'nextInChain'))
        members += [(spelled(api, m['type'], m.get('annotation', '')), lower_camel(m['name']))
                    for m in entry['members']]
        members += [('void *', 'userdata1'), ('void *', 'userdata2')]
        return members
    if entry.get('extensible'):
        members.append(('WGPUChainedStruct *', 'nextInChain'))
    if entry.get('chained'):
        members.append(('WGPUChainedStruct', 'chain'))
    members += [(spelled(api, m['type'], m.get('annotation', '')), lower_camel(m['name']))
                for m in entry['members']]
    return members


def main():
    args = sys.argv[1:]
    library = None
    if '--library' in args:
        i = args.index('--library')
        library = args[i + 1]
        del args[i:i + 2]
    header_path, json_path = args
    header = open(header_path, encoding='utf-8').read()
    header = re.sub(r'//[^\n]*', '', header)
    api = json.load(open(json_path, encoding='utf-8'))
    by_c_name = {}
    for key, entry in api.items():
        if isinstance(entry, dict) and 'category' in entry:
            by_c_name['WGPU' + camel(key)] = key
    errors = []
    checked = 0

    for name, body in re.findall(r'typedef struct (WGPU\w+) \{(.*?)\} \1;', header, re.S):
        if name in ('WGPUChainedStruct', 'WGPUStringView'):
            key = 'string view' if name == 'WGPUStringView' else None
            if key is None:
                continue
        key = by_c_name.get(name)
        if key is None or api[key]['category'] not in ('structure', 'callback info'):
            errors.append(f'{name}: not a structure of the API description')
            continue
        found = []
        for line in body.split(';'):
            line = norm(line)
            if not line:
                continue
            m = re.match(r'(.*?)\s*(\w+)$', line)
            found.append((norm(m.group(1)), m.group(2)))
        want = [(norm(t), n) for t, n in expected_struct(api, key)]
        if found != want:
            errors.append(f'{name}: members differ\n  header: {found}\n  dawn:   {want}')
        checked += 1
        sdk_chain = api[key].get('chained')
        if sdk_chain and 's type' in api:
            pass

    stype_values = {camel(v['name']): v['value'] + enum_prefix(v.get('tags'))
                    for v in api['s type']['values']}
    for name, body in re.findall(r'typedef enum (WGPU\w+) \{(.*?)\} \1;', header, re.S):
        key = by_c_name.get(name)
        if key is None or api[key]['category'] != 'enum':
            errors.append(f'{name}: not an enum of the API description')
            continue
        want = {camel(v['name']): v['value'] + enum_prefix(v.get('tags')) for v in api[key]['values']}
        for value_name, value in re.findall(rf'{name}_(\w+) = (0x[0-9A-Fa-f]+)', body):
            if value_name == 'Force32':
                continue
            if value_name not in want:
                errors.append(f'{name}_{value_name}: no such value')
            elif want[value_name] != int(value, 16):
                errors.append(f'{name}_{value_name}: 0x{int(value, 16):X}, expected 0x{want[value_name]:X}')
        checked += 1

    for name, value_name, value in re.findall(r'static const (WGPU\w+) \1_(\w+) = (0x[0-9A-Fa-f]+);', header):
        key = by_c_name.get(name)
        if key is None or api[key]['category'] != 'bitmask':
            errors.append(f'{name}: not a bitmask of the API description')
            continue
        want = {camel(v['name']): v['value'] for v in api[key]['values']}
        if want.get(value_name) != int(value, 16):
            errors.append(f'{name}_{value_name}: 0x{int(value, 16):X}, expected {want.get(value_name)}')
        checked += 1

    # Plain function pointers (Dawn's blob-cache functions): no userdata pair.
    for ret, name, arglist in re.findall(r'typedef (\w+) \(\*(WGPU\w+)\)\((.*?)\);', header, re.S):
        key = by_c_name.get(name)
        if key is None or api[key]['category'] != 'function pointer':
            continue
        literal = lambda t: t if t.startswith('void') else type_name(api, t)
        want = [norm(literal(a['type']) + ' ' + lower_camel(a['name'])) for a in api[key]['args']]
        found = [norm(a) for a in arglist.split(',')]
        want_ret = literal(api[key].get('returns', 'void'))
        if found != want or norm(ret) != norm(want_ret):
            errors.append(f'{name}: signature differs\n  header: {ret} {found}\n  dawn:   {want_ret} {want}')
        checked += 1

    for name, arglist in re.findall(r'typedef void \(\*(WGPU\w+)\)\((.*?)\);', header, re.S):
        key = by_c_name.get(name)
        if key is not None and api[key]['category'] == 'function pointer':
            continue
        if key is None or api[key]['category'] != 'callback function':
            errors.append(f'{name}: not a callback of the API description')
            continue
        want = [norm(spelled(api, a['type'], a.get('annotation', '')) + ' ' + lower_camel(a['name']))
                for a in api[key]['args']] + ['void * userdata1', 'void * userdata2']
        found = [norm(a) for a in arglist.split(',')]
        if found != want:
            errors.append(f'{name}: arguments differ\n  header: {found}\n  dawn:   {want}')
        checked += 1

    # Functions: free functions and object methods (AddRef, Release and the
    # FreeMembers helpers are implicit in the description and not compared).
    methods = {}
    for key, entry in api.items():
        if isinstance(entry, dict) and entry.get('category') == 'object':
            for m in entry.get('methods', []):
                args = [spelled(api, key, '') + ' ' + lower_camel(key)]
                args += [spelled(api, a['type'], a.get('annotation', '')) + ' ' + lower_camel(a['name'])
                         for a in m.get('args', [])]
                methods['wgpu' + camel(key) + camel(m['name'])] = (m.get('returns'), args)
        elif isinstance(entry, dict) and entry.get('category') == 'function':
            args = [spelled(api, a['type'], a.get('annotation', '')) + ' ' + lower_camel(a['name'])
                    for a in entry.get('args', [])]
            methods['wgpu' + camel(key)] = (entry.get('returns'), args)
    declared = re.findall(r'^([\w][\w \*]*?)\s*\b(wgpu\w+)\((.*?)\);', header, re.S | re.M)
    for ret, fname, arglist in declared:
        if fname not in methods:
            if not re.search(r'(AddRef|Release|FreeMembers)$', fname):
                errors.append(f'{fname}: not a function of the API description')
            continue
        want_ret, want_args = methods[fname]
        want_ret = 'void' if want_ret is None else (norm(want_ret) if want_ret.startswith('void')
                                                   else type_name(api, want_ret))
        if norm(ret) != norm(want_ret):
            errors.append(f'{fname}: returns {norm(ret)}, expected {want_ret}')
        found = [norm(a) for a in arglist.split(',')] if arglist.strip() else []
        if found != [norm(a) for a in want_args]:
            errors.append(f'{fname}: arguments differ\n  header: {found}\n  dawn:   {[norm(a) for a in want_args]}')
        checked += 1

    if library:
        out = subprocess.run(['nm', '-D', '--defined-only', library], capture_output=True, text=True, check=True)
        exported = set(line.split()[-1] for line in out.stdout.splitlines() if line.strip())
        for _, fname, _ in declared:
            if fname not in exported:
                errors.append(f'{fname}: not exported by {library}')

    if errors:
        print('\n'.join(errors))
        print(f'{len(errors)} difference(s) between {header_path} and {json_path}')
        return 1
    print(f'{checked} declarations match {json_path}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
