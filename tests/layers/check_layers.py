#!/usr/bin/env python3
"""Fails when a ZeltoCore folder includes a folder at its own level or above,
or when the engine reads the application's settings."""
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


def faults(core):
    found = []
    for path in sorted(core.rglob('*')):
        if path.suffix not in ('.h', '.cpp'):
            continue
        relative = path.relative_to(core)
        text = path.read_text(encoding='utf-8', errors='replace')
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
