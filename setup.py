"""The build of the Python package: CMake builds the C interface's shared library (the target
kelpix_shared only, no tests or tools), and the library goes into the package beside its modules.
The version is the CMake project's. Everything built stays under build-python/."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

try:  # setuptools 70.1 and later have it; before, the wheel package
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:  # only a wheel needs it
        bdist_wheel = None

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = "build-python"
if sys.platform == "win32":
    LIBRARY = "kelpix.dll"
elif sys.platform == "darwin":
    LIBRARY = "libkelpix.dylib"
else:
    LIBRARY = "libkelpix.so"


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake_lists:
        return re.search(r"project\(\s*kelpix\s+VERSION\s+([0-9.]+)", cmake_lists.read()).group(1)


class BuildPyWithLibrary(build_py):
    """Copies the modules, then builds the shared library and puts it into the package."""

    def run(self):
        super().run()
        if shutil.which("cmake") is None:
            raise SystemExit("building kelpix needs CMake (3.25 or later) and a C++17 compiler")
        build_dir = os.path.abspath(os.path.join(self.get_finalized_command("build").build_temp, "cmake"))
        output_dir = os.path.join(build_dir, "library")
        # The library lands in one known directory, whatever the generator (multi-config ones
        # read the per-configuration variables).
        outputs = []
        for kind in ("LIBRARY", "RUNTIME"):
            outputs += [f"-DCMAKE_{kind}_OUTPUT_DIRECTORY={output_dir}",
                        f"-DCMAKE_{kind}_OUTPUT_DIRECTORY_RELEASE={output_dir}"]
        self.spawn(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DKELPIX_BUILD_TESTS=OFF", "-DKELPIX_BUILD_TOOLS=OFF", "-DKELPIX_PYTHON=OFF", *outputs])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        self.spawn(["cmake", "--build", build_dir, "--target", "kelpix_shared", "--config", "Release",
                    "--parallel", jobs])
        target = os.path.join(self.build_lib, "kelpix", LIBRARY)
        # The real file behind the name's links (libkelpix.so -> libkelpix.so.1 -> ...).
        shutil.copyfile(os.path.realpath(os.path.join(output_dir, LIBRARY)), target)
        shutil.copymode(os.path.realpath(os.path.join(output_dir, LIBRARY)), target)


commands = {"build_py": BuildPyWithLibrary}
if bdist_wheel is not None:

    class BdistWheelWithLibrary(bdist_wheel):
        """A wheel for one platform, but for any Python 3: the library is loaded with ctypes."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return ("py3", "none", super().get_tag()[2])

    commands["bdist_wheel"] = BdistWheelWithLibrary

setup(
    version=project_version(),
    cmdclass=commands,
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
