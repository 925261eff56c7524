#!/usr/bin/env python3
"""Splits a genotype file into chunks of consecutive records.

    split_records.py INPUT CHUNK1 CHUNK2 ... CHUNKN

INPUT may be plain or gzip-compressed; a chunk whose name ends in .gz is
written compressed. The lines are shared out as evenly as possible, in
order, so that concatenating the chunks gives the input back. Chunking needs
one record per line: a chunk that would begin with a line holding a different
number of fields than the first line of the file (a record spread over
lines) stops the split with an error.
"""

import gzip
import sys


def open_in(path):
    with open(path, "rb") as f:
        magic = f.read(2)
    return gzip.open(path, "rb") if magic == b"\x1f\x8b" else open(path, "rb")


def open_out(path):
    return gzip.open(path, "wb", compresslevel=3) if path.endswith(".gz") else open(path, "wb")


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    source, outputs = argv[1], argv[2:]
    with open_in(source) as f:
        total = sum(1 for _ in f)
    n = len(outputs)
    # chunk k gets lines [starts[k], starts[k + 1])
    starts = [total * k // n for k in range(n + 1)]
    fields_first = None
    with open_in(source) as f:
        line_no = 0
        for k, path in enumerate(outputs):
            with open_out(path) as out:
                for _ in range(starts[k + 1] - starts[k]):
                    line = f.readline()
                    line_no += 1
                    if line_no == 1:
                        fields_first = len(line.split())
                    elif line_no == starts[k] + 1 and len(line.split()) != fields_first:
                        sys.stderr.write(
                            f"split_records.py: {source} line {line_no} has {len(line.split())} fields, "
                            f"the first line {fields_first}: chunks must start at a record, which needs "
                            "one record per line\n")
                        return 1
                    out.write(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
