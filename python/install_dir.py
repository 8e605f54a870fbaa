"""Prints the folder under the prefix given where this Python imports packages from.

Run by `cmake --install`: Debian's Python reads dist-packages under
/usr/local but site-packages in the user site (~/.local) and in a virtual
environment, so the folder follows the prefix chosen at install time.
"""
import os
import site
import sys
import sysconfig


def import_folders():
    yield from site.getsitepackages()
    if site.ENABLE_USER_SITE is not False:
        yield site.getusersitepackages()


def install_folder(prefix):
    prefix = os.path.realpath(os.path.expanduser(prefix))
    for folder in import_folders():
        relative = os.path.relpath(os.path.realpath(folder), prefix)
        if relative.startswith("lib" + os.sep):
            return folder
    # A prefix this Python does not read: the usual layout, for PYTHONPATH.
    return sysconfig.get_path("purelib", "posix_prefix", {"base": prefix, "platbase": prefix})


if __name__ == "__main__":
    print(install_folder(sys.argv[1]))
