"""The package's version is the library's: MRV_VERSION_STRING of
filelib/mrv.h, read at build time (the package is built from the source tree,
beside the library)."""

import os
import re

from setuptools import setup

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "filelib", "mrv.h")


def library_version():
    with open(HEADER) as fh:
        found = re.search(r'^#define MRV_VERSION_STRING "([^"]+)"', fh.read(), re.M)
    if not found:
        raise SystemExit(f"{HEADER}: no MRV_VERSION_STRING")
    return found.group(1)


setup(version=library_version())
