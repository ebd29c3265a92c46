#!/usr/bin/env python3
"""The tables of cmake/*.txt, as HACKING.md's "Tables" says they are read,
by the same rules as bash's field and keys (scripts/deps.sh) and CMake's
tarrion_row (cmake/TarrionTables.cmake).

    tables.py FILE

prints every row of the table in FILE, a line for each column: KEY COLUMN
VALUE, for the test that holds the readers to one another."""

import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def rows(table):
    """The header and the rows of cmake/TABLE.txt (or of the file TABLE),
    each a list of its fields."""
    path = table if os.path.isabs(table) else os.path.join(TOP, "cmake", f"{table}.txt")
    with open(path) as f:
        lines = [re.split(r"[ \t]+", line.strip(" \t\n")) for line in f]
    return [fields for fields in lines if fields != [""] and not fields[0].startswith("#")]


def row(table, key):
    """The row of TABLE whose first column is KEY, as {column: value}, as
    its header names the columns; the last column holds the rest of the
    row. None where there is no such row."""
    header, *body = rows(table)
    last = len(header) - 1
    for fields in body:
        if fields[0] != key:
            continue
        if len(fields) < len(header):
            sys.exit(f"{table}: the row {key} has {len(fields)} of {len(header)} columns")
        return dict(zip(header, fields[:last] + [" ".join(fields[last:])]))
    return None


def main():
    header, *body = rows(sys.argv[1])
    for fields in body:
        for column, value in row(sys.argv[1], fields[0]).items():
            print(fields[0], column, value)


if __name__ == "__main__":
    main()
