#!/usr/bin/env bash
# pip on a copy of the source tree, offline, in a fresh virtual environment: pip wheel makes a wheel,
# pip install . installs the package with its library, which then works from a directory far from
# the source and without PYTHONPATH (the direct API and the Pillow plugin), and pip uninstall leaves
# no file of it behind.
# Usage: pip_install_test.sh PYTHON SOURCE_DIR WORK_DIR. Exit status 77 (skipped): PYTHON cannot
# make a virtual environment with pip (Debian: python3-venv).
set -euo pipefail
python=$1 source=$2 work=$3

if ! "$python" -c "import ensurepip, venv" 2>/dev/null; then
  echo "skipped: $python has no venv with pip (Debian: python3-venv)"
  exit 77
fi
for module in setuptools wheel; do
  "$python" -c "import $module" || { echo "$python lacks $module (Debian: python3-$module)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/src" "$work/far/away"
# The source as a user has it: no build directories, nothing of git.
tar -C "$source" --exclude=./.git --exclude='./build*' --exclude=./out -cf - . | tar -C "$work/src" -xf -
"$python" -m venv --system-site-packages "$work/venv"
venv_python=$work/venv/bin/python
unset PYTHONPATH KELPIX_LIBRARY
export PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1

"$venv_python" -m pip wheel --no-build-isolation --no-deps -w "$work/wheels" "$work/src"
ls "$work"/wheels/kelpix-*-py3-none-*.whl

(cd "$work/src" && "$venv_python" -m pip install --no-build-isolation .)

# Far from the source: the package and its library come from the environment.
cp "$source/examples/example.sti" "$work/far/away/art.sti"
(cd "$work/far/away" && "$venv_python" - <<'PY'
import os
import sys

import kelpix

package = os.path.dirname(kelpix.__file__)
assert package.startswith(sys.prefix), package
assert any(name.startswith(("libkelpix", "kelpix.dll")) for name in os.listdir(package)), os.listdir(package)
with kelpix.open("art.sti") as image:
    assert len(image.pages) > 0
    page = image.pages[0]
    assert len(page.to_rgb()) == page.width * page.height * 3
try:
    from PIL import Image
except ImportError:
    pass
else:
    with Image.open("art.sti") as im:
        assert im.format == "STI" and im.n_frames == len(kelpix.open("art.sti").pages)
        im.load()
print("kelpix", kelpix.__version__, "from", package)
PY
)

site=$("$venv_python" -c "import sysconfig; print(sysconfig.get_paths()['purelib'])")
"$venv_python" -m pip uninstall -y kelpix
left=$(find "$work/venv" -iname '*kelpix*')
if [ -n "$left" ]; then
  echo "left behind by pip uninstall:"
  echo "$left"
  exit 1
fi
if (cd "$work/far/away" && "$venv_python" -c "import kelpix" 2>/dev/null); then
  echo "kelpix still imports after pip uninstall"
  exit 1
fi
echo "pip wheel, install, import and uninstall: fine (site-packages $site)"
