import os
import subprocess

import pytest

import stifiles


@pytest.fixture
def sample(tmp_path):
    """An 8-bit image written byte by byte: its path, palette and pages."""
    path = tmp_path / "sample.sti"
    palette, pages = stifiles.sample_palette(), stifiles.sample_pages()
    path.write_bytes(stifiles.sti_8bit(pages, palette))
    return path, palette, pages


@pytest.fixture
def run_kelpix():
    """Runs the command-line program (its path in KELPIX_EXE) and returns its exit status."""
    exe = os.environ.get("KELPIX_EXE")
    if not exe:
        pytest.fail("KELPIX_EXE must name the kelpix program (CTest sets it)")

    def run(*args, cwd=None):
        return subprocess.run([exe, *map(str, args)], cwd=cwd, capture_output=True).returncode

    return run

