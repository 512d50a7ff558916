"""Builds the extension module tarnwick.base.ego with CMake (no scikit-build here)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        package_dir = build_dir / "package"
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
            "-DEGO_BUILD_TESTS=OFF", f"-DEGO_PACKAGE_DIR={package_dir}",
        ])
        subprocess.check_call(["cmake", "--build", str(build_dir), "--target", "ego",
                               "-j", str(os.cpu_count() or 2)])
        built = next((package_dir / "tarnwick" / "base").glob("ego*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[CMakeExtension("tarnwick.base.ego")], cmdclass={"build_ext": CMakeBuild})
