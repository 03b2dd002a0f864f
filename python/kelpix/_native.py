"""Loads the kelpix shared library and declares the C functions for ctypes.

The library is looked for beside this package first (the build, pip and the installation put it
there), then where an installation that keeps it elsewhere says (_installed.py: the Windows
package, whose kelpix.dll lies once, beside kelpix.exe), then where the environment variable
KELPIX_LIBRARY points, then on the system's library path.
"""

import ctypes
import ctypes.util
import os
import sys

if sys.platform == "win32":
    _LIBRARY_NAMES = ("kelpix.dll", "libkelpix.dll")
elif sys.platform == "darwin":
    _LIBRARY_NAMES = ("libkelpix.dylib",)
else:
    _LIBRARY_NAMES = ("libkelpix.so",)


def _candidates():
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _LIBRARY_NAMES:
        yield os.path.join(here, name)
    try:
        from ._installed import LIBRARY_DIR
    except ImportError:
        pass
    else:
        for name in _LIBRARY_NAMES:
            yield os.path.normpath(os.path.join(here, LIBRARY_DIR, name))
    override = os.environ.get("KELPIX_LIBRARY")
    if override:
        yield override
    found = ctypes.util.find_library("kelpix")
    if found:
        yield found


def _load():
    tried = []
    for path in _candidates():
        if os.path.isabs(path) and not os.path.exists(path):
            tried.append(path)
            continue
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            tried.append(f"{path} ({error})")
    raise ImportError("the kelpix shared library was not found; looked for: " + ", ".join(tried))


lib = _load()

_image_p = ctypes.c_void_p
_int_p = ctypes.POINTER(ctypes.c_int)
_buffer_p = ctypes.c_void_p  # bytes, a ctypes array, or None

_SIGNATURES = {
    "kelpix_version": (ctypes.c_char_p, []),
    "kelpix_strerror": (ctypes.c_char_p, [ctypes.c_int]),
    "kelpix_open": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(_image_p)]),
    "kelpix_load": (ctypes.c_int, [_buffer_p, ctypes.c_size_t, ctypes.POINTER(_image_p)]),
    "kelpix_new": (ctypes.c_int, [ctypes.POINTER(_image_p)]),
    "kelpix_close": (ctypes.c_int, [_image_p]),
    "kelpix_save": (ctypes.c_int, [_image_p, ctypes.c_char_p]),
    "kelpix_save_to_memory": (
        ctypes.c_int,
        [_image_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)],
    ),
    "kelpix_free": (None, [ctypes.c_void_p]),
    "kelpix_page_count": (ctypes.c_int, [_image_p, _int_p]),
    "kelpix_is_16bit": (ctypes.c_int, [_image_p, _int_p]),
    "kelpix_page_info": (ctypes.c_int, [_image_p, ctypes.c_int, _int_p, _int_p, _int_p, _int_p]),
    "kelpix_page_indices": (ctypes.c_int, [_image_p, ctypes.c_int, _buffer_p, ctypes.c_size_t]),
    "kelpix_page_rgb": (ctypes.c_int, [_image_p, ctypes.c_int, _buffer_p, ctypes.c_size_t]),
    "kelpix_get_palette": (ctypes.c_int, [_image_p, _buffer_p, ctypes.c_size_t]),
    "kelpix_set_palette": (ctypes.c_int, [_image_p, _buffer_p, ctypes.c_size_t]),
    "kelpix_add_indices": (
        ctypes.c_int,
        [_image_p, ctypes.c_int, ctypes.c_int, _buffer_p, ctypes.c_size_t, _int_p],
    ),
    "kelpix_add_rgb": (
        ctypes.c_int,
        [_image_p, ctypes.c_int, ctypes.c_int, _buffer_p, ctypes.c_size_t, _int_p, ctypes.c_int, _buffer_p],
    ),
    "kelpix_replace_indices": (
        ctypes.c_int,
        [_image_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, _buffer_p, ctypes.c_size_t, _int_p],
    ),
    "kelpix_replace_rgb": (
        ctypes.c_int,
        [_image_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, _buffer_p, ctypes.c_size_t, _int_p,
         ctypes.c_int, _buffer_p],
    ),
    "kelpix_delete_page": (ctypes.c_int, [_image_p, ctypes.c_int]),
    "kelpix_lost_pixels": (ctypes.c_int, [_image_p, ctypes.POINTER(ctypes.c_size_t)]),
    "kelpix_page_bmp": (
        ctypes.c_int,
        [_image_p, ctypes.c_int, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)],
    ),
    "kelpix_page_png": (
        ctypes.c_int,
        [_image_p, ctypes.c_int, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)],
    ),
    "kelpix_palette_file": (
        ctypes.c_int,
        [_image_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)],
    ),
    "kelpix_add_png": (ctypes.c_int, [_image_p, _buffer_p, ctypes.c_size_t, ctypes.c_int, _int_p, _int_p]),
    "kelpix_replace_png": (
        ctypes.c_int,
        [_image_p, ctypes.c_int, _buffer_p, ctypes.c_size_t, ctypes.c_int, _int_p],
    ),
    "kelpix_set_pixel_limit": (ctypes.c_int, [ctypes.c_size_t]),
    "kelpix_get_pixel_limit": (ctypes.c_size_t, []),
}

for _name, (_restype, _argtypes) in _SIGNATURES.items():
    _function = getattr(lib, _name)
    _function.restype = _restype
    _function.argtypes = _argtypes
