#!/usr/bin/env python3
"""Writes a folder of real, small FLAC files with distinct tags and audio:
<count> tracks, twenty to an album, each a short tone of its own pitch,
encoded by the flac tool. Usage: make_flac_folder.py <folder> <count>"""
import concurrent.futures
import math
import os
import struct
import subprocess
import sys

RATE = 44100
SECONDS = 0.2


def pcm(index):
    frequency = 220.0 + 7.0 * index
    frames = int(RATE * SECONDS)
    samples = bytearray()
    for n in range(frames):
        value = int(8000 * math.sin(2 * math.pi * frequency * n / RATE))
        samples += struct.pack("<hh", value, value)
    return bytes(samples)


def write(folder, index):
    album = index // 20
    number = index % 20 + 1
    artist = "Artist %02d" % (album % 37)
    album_title = "Album %03d" % album
    subfolder = os.path.join(folder, artist, album_title)
    os.makedirs(subfolder, exist_ok=True)
    path = os.path.join(subfolder, "%02d Track %04d.flac" % (number, index))
    tags = {"TITLE": "Track %04d" % index, "ARTIST": artist, "ALBUM": album_title,
            "TRACKNUMBER": str(number), "DATE": str(1970 + album % 50), "GENRE": ["Rock", "Jazz", "Folk"][album % 3]}
    command = ["flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
               "--bps=16", "--sample-rate=%d" % RATE, "-o", path]
    for key, value in tags.items():
        command += ["-T", "%s=%s" % (key, value)]
    command.append("-")
    subprocess.run(command, input=pcm(index), check=True)


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for future in [pool.submit(write, folder, i) for i in range(count)]:
            future.result()


if __name__ == "__main__":
    main()
