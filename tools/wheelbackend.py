"""The build backend of pyproject.toml: setuptools' own, which runs setup.py, with two additions.

- CMake and Ninja are build requirements only where the machine has none of its own (a
  package index has them as Python packages; Debian's are plain programs that an
  isolated build could not see as installed).
- The setting `build-tree` (`pip install . --config-settings build-tree=build`,
  `python3 -m build -C build-tree=build`) or the variable QYRBELRTE_BUILD_TREE names a build
  tree that is already configured (`make build` made it): the wheel is made from it
  instead of from a profile-guided build of its own.
"""

import os
import re
import shutil
import subprocess

from setuptools import build_meta as _setuptools
from setuptools.build_meta import *  # noqa: F401,F403  (the hooks this module does not change)

CMAKE_MIN = (3, 22)


def _cmake_usable():
    cmake = shutil.which("cmake")
    if not cmake:
        return False
    try:
        out = subprocess.run([cmake, "--version"], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return False
    found = re.search(r"(\d+)\.(\d+)", out)
    return bool(found) and tuple(map(int, found.groups())) >= CMAKE_MIN


def _programs_needed():
    needed = []
    if not _cmake_usable():
        needed.append("cmake>=%d.%d" % CMAKE_MIN)
    if not (shutil.which("ninja") or shutil.which("ninja-build")):
        needed.append("ninja")
    return needed


def _with_tree(config_settings):
    tree = (config_settings or {}).get("build-tree")
    if tree:
        os.environ["QYRBELRTE_BUILD_TREE"] = os.path.abspath(tree)


def get_requires_for_build_wheel(config_settings=None):
    _with_tree(config_settings)
    return _setuptools.get_requires_for_build_wheel(config_settings) + _programs_needed()


def get_requires_for_build_sdist(config_settings=None):
    return _setuptools.get_requires_for_build_sdist(config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    _with_tree(config_settings)
    return _setuptools.build_wheel(wheel_directory, _setuptools_settings(config_settings), metadata_directory)


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    _with_tree(config_settings)
    return _setuptools.prepare_metadata_for_build_wheel(metadata_directory, _setuptools_settings(config_settings))


def _setuptools_settings(config_settings):
    """The settings setuptools reads itself (it takes every other key as an option of its own)."""
    if not config_settings:
        return config_settings
    return {k: v for k, v in config_settings.items() if k != "build-tree"} or None
