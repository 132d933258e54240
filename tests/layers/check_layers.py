#!/usr/bin/env python3
"""Fails when a ZeltoCore folder includes a folder at its own level or above,
when the engine reads the application's settings, or when its texts send a
person to one of the window's screens (the window says where to act)."""
import pathlib
import re
import sys

# Bottom up; a folder may include only folders of a lower rank.
RANKS = {
    'records': 0,
    'platform': 1,
    'tags': 2, 'metadata': 2, 'duplicates': 2, 'playlists': 2,
    'files': 3,
    'podcasts': 4,
    'sync': 5, 'rip': 5,
    'stores': 6,
    'library': 7,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/', re.M)
# The window's screens and commands, as a sentence would name them.
WINDOW_WORDS = re.compile(r'"[^"\n]*(Scan & Reconcile|in Maintenance|in Settings)[^"\n]*"')


README_FOLDER = re.compile(r'^- `([a-z]+)/`', re.M)


def readme_faults(core):
    """The map in README.md lists every folder once, bottom up, as RANKS does."""
    readme = core / 'README.md'
    if not readme.exists():
        return ['README.md: missing; it maps the layers for the next engineer']
    listed = README_FOLDER.findall(readme.read_text(encoding='utf-8'))
    found = []
    folders = {p.name for p in core.iterdir() if p.is_dir()}
    for folder in sorted(folders - set(listed)):
        found.append(f'README.md: folder {folder}/ is not in the layers list')
    for folder in listed:
        if folder not in RANKS:
            found.append(f'README.md: lists {folder}/, which has no place in the layers')
        elif folder not in folders:
            found.append(f'README.md: lists {folder}/, which does not exist')
    ranks = [RANKS[f] for f in listed if f in RANKS]
    if ranks != sorted(ranks):
        found.append('README.md: the layers are not listed bottom up')
    if len(listed) != len(set(listed)):
        found.append('README.md: a folder is listed twice')
    return found


def faults(core):
    found = readme_faults(core)
    for path in sorted(core.rglob('*')):
        if path.suffix not in ('.h', '.cpp'):
            continue
        relative = path.relative_to(core)
        text = path.read_text(encoding='utf-8', errors='replace')
        for line in text.splitlines():
            if not line.lstrip().startswith('//') and WINDOW_WORDS.search(line):
                found.append(f'{relative}: names a screen of the window: {line.strip()}')
        if 'QSettings' in text:
            found.append(f'{relative}: reads QSettings; the window passes settings in')
        # The basics beside the folders sit with records/ at the bottom.
        own = relative.parts[0] if len(relative.parts) > 1 else 'records'
        if own not in RANKS:
            found.append(f'{relative}: folder {own}/ has no place in the layers')
            continue
        for included in INCLUDE.findall(text):
            if included == own:
                continue
            if included not in RANKS:
                found.append(f'{relative}: includes {included}/, which has no place in the layers')
            elif RANKS[included] >= RANKS[own]:
                found.append(f'{relative}: {own}/ includes {included}/, which does not lie below it')
    return found


if __name__ == '__main__':
    problems = faults(pathlib.Path(sys.argv[1]))
    for problem in problems:
        print(problem)
    print(f'layers: {len(problems)} faults')
    sys.exit(1 if problems else 0)
