#!/usr/bin/env python3
"""Concatenates results files under one header.

    merge_results.py OUTPUT INPUT1 INPUT2 ...

Every input must start with the same header line; OUTPUT gets that header
once, then the rows of the inputs in the order given.
"""

import shutil
import sys


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    output, inputs = argv[1], argv[2:]
    header = None
    with open(output, "wb") as out:
        for path in inputs:
            with open(path, "rb") as f:
                first = f.readline()
                if not first.endswith(b"\n"):
                    sys.stderr.write(f"merge_results.py: {path} has no complete header line\n")
                    return 1
                if header is None:
                    header = first
                    out.write(header)
                elif first != header:
                    sys.stderr.write(f"merge_results.py: the header of {path} differs from that of {inputs[0]}\n")
                    return 1
                shutil.copyfileobj(f, out, 1 << 20)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
