#!/usr/bin/env python3
"""Checks README.md against the tree: every path it names in backquotes (scripts, folders,
files of the tree) exists, and every program it names (`zandoric-...`) is one the build
makes. Prints each name that is missing and exits 1; prints nothing when all are there.

    check_readme.py ROOT
"""
import os
import re
import sys

TREE = ('scripts/', 'src/', 'cmd/', 'tests/', 'bench/', '.ci/')
# The paragraph on the desktop page names its files from the page's folder.
BASES = ('', 'cmd/zandoric-ui/frontend')


def programs(root):
    """The executables the CMake files make, by target name or OUTPUT_NAME."""
    names = set()
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith('build') and d != '.git' and d != 'node_modules']
        if 'CMakeLists.txt' not in files:
            continue
        with open(os.path.join(folder, 'CMakeLists.txt'), encoding='utf-8') as f:
            text = f.read()
        names.update(re.findall(r'add_executable\(\s*([A-Za-z0-9_.-]+)', text))
        names.update(re.findall(r'OUTPUT_NAME\s+([A-Za-z0-9_.-]+)', text))
    return names


def missing(root, text):
    made = programs(root)
    out = []
    for quoted in re.findall(r'`([^`\n]+)`', text):
        for word in quoted.split():
            word = word.rstrip('.,;:)')
            if word.startswith('./'):
                word = word[2:]
            if word.startswith(TREE) and not re.search(r'[<>*{}$]', word):
                if not any(os.path.exists(os.path.join(root, base, word)) for base in BASES):
                    out.append(word)
            elif re.fullmatch(r'zandoric-[a-z0-9-]+', word) and word not in made:
                out.append(word)
    return sorted(set(out))


def main():
    root = sys.argv[1]
    with open(os.path.join(root, 'README.md'), encoding='utf-8') as f:
        text = f.read()
    gone = missing(root, text)
    for name in gone:
        print('README.md names what the tree does not have: ' + name)
    return 1 if gone else 0


if __name__ == '__main__':
    sys.exit(main())
