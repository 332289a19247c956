#!/usr/bin/env python3
"""The README's C# declarations and demo/hosts/windowplay.py, the Python
ones, checked against windowplay.h:

    check_declarations.py README.md windowplay.h windowplay.py MEDIA_DIR

Each must declare every function of the header, in C# with
CallingConvention.Cdecl and in Python through CDLL, with the types that
stand for the header's, and the status struct field by field with the
callback's type. windowplay.py is then imported as a host imports it,
finding the library built here on LD_LIBRARY_PATH, and its functions
called: their results must come back as the header defines them, negative
failures included, and a callback set through it must be called with the
status a host reads. On Windows it must load windowplay.dll.
"""
import ctypes
import importlib.util
import os
import re
import sys
import threading

# The header's types and what each declaration writes for them.
CSHARP = {
    "windowplay_result": "int",
    "windowplay_time": "long",
    "int": "int",
    "const char*": "[MarshalAs(UnmanagedType.LPStr)] string",
    "windowplay_window": "IntPtr",
    "CPlayer*": "IntPtr",
    "CPlayer**": "out IntPtr",
    "unsigned short": "ushort",
    "const wchar_t*": "[MarshalAs(UnmanagedType.LPWStr)] string",
    "float": "float",
    "float*": "out float",
    "windowplay_size*": "out uint",
    "windowplay_status*": "ref Status",
    "windowplay_notify": "Notify",
    "void*": "IntPtr",
    "uint32_t": "uint",
    "int32_t": "int",
}
CTYPES = {
    "windowplay_result": ctypes.c_int32,
    "windowplay_time": ctypes.c_int64,
    "int": ctypes.c_int,
    "const char*": ctypes.c_char_p,
    "windowplay_window": ctypes.c_void_p,
    "CPlayer*": ctypes.c_void_p,
    "CPlayer**": ctypes.POINTER(ctypes.c_void_p),
    "unsigned short": ctypes.c_ushort,
    "const wchar_t*": ctypes.c_wchar_p,
    "float": ctypes.c_float,
    "float*": ctypes.POINTER(ctypes.c_float),
    "windowplay_size*": ctypes.POINTER(ctypes.c_uint32),
    "void*": ctypes.c_void_p,
    "uint32_t": ctypes.c_uint32,
    "int32_t": ctypes.c_int32,
    "struct wl_display*": ctypes.c_void_p,
    "struct wl_surface*": ctypes.c_void_p,
}
# Those the module defines itself, by the names it gives them.
CTYPES_OF_MODULE = {"windowplay_status*": ("Status", ctypes.POINTER),
                    "windowplay_notify": ("NOTIFY", None)}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def c_type(declaration):
    """The type of a named parameter: 'const char* path' -> 'const char*'."""
    match = re.match(r"^(.*?)(\w+)$", declaration.strip())
    return re.sub(r"\s*\*", "*", match.group(1).strip())


PATTERN = r"WINDOWPLAY_API\s+(\w+)\s+WINDOWPLAY_CALL\s+(\w+)\s*\(([^)]*)\)\s*;"


def header_functions(path):
    text = open(path).read()
    found = {}
    for result, name, params in re.findall(PATTERN, text):
        found[name] = (result, [c_type(p) for p in params.split(",")
                                if p.strip() and p.strip() != "void"])
    return found


def linux_only(path):
    """The functions the header declares for Linux alone, under #if !defined(_WIN32)."""
    names = set()
    for block in re.findall(r"#if !defined\(_WIN32\)\n(.*?)#endif", open(path).read(), re.S):
        names.update(name for _, name, _ in re.findall(PATTERN, block))
    return names


def header_struct(path):
    """The fields of windowplay_status, in order: [(type, name)]."""
    match = re.search(r"typedef struct windowplay_status \{(.*?)\} windowplay_status;",
                      open(path).read(), re.S)
    if not match:
        fail("the header has no windowplay_status")
        return []
    return re.findall(r"^\s*(\w+)\s+(\w+);", match.group(1), re.M)


def header_version(path):
    match = re.search(r"#define WINDOWPLAY_VERSION \(\((\d+)u << 16\) \| \((\d+)u << 8\) \| (\d+)u\)",
                      open(path).read())
    if not match:
        fail("the header defines no WINDOWPLAY_VERSION as (major << 16) | (minor << 8) | patch")
        return None
    major, minor, patch = (int(g) for g in match.groups())
    return major << 16 | minor << 8 | patch


def blocks(readme, language):
    return re.findall(r"```" + language + r"\n(.*?)```", open(readme).read(), re.S)


def check_csharp(readme, functions, fields):
    """The Windows declarations: every function but the Linux ones."""
    candidates = [b for b in blocks(readme, "csharp") if "DllImport" in b]
    if len(candidates) != 1:
        fail("%d C# blocks with DllImport in the README, not one" % len(candidates))
        return
    block = candidates[0]
    struct = re.search(r"\[StructLayout\(LayoutKind\.Sequential\)\]\s*public\s+struct\s+Status"
                       r"\s*\{(.*?)\}", block, re.S)
    if not struct:
        fail("C# declares no sequential struct Status")
    else:
        declared = re.findall(r"public\s+(\w+)\s+(\w+);", struct.group(1))
        expected = [(CSHARP[t], n) for t, n in fields]
        if declared != expected:
            fail("C# Status is %s, the header's %s" % (declared, expected))
    if not re.search(r"\[UnmanagedFunctionPointer\(CallingConvention\.Cdecl\)\]\s*"
                     r"public\s+delegate\s+void\s+Notify\(IntPtr\s+\w+,\s*IntPtr\s+\w+\);", block):
        fail("C# declares no Cdecl delegate void Notify(IntPtr player, IntPtr context)")
    pattern = (r"\[DllImport\(([^\]]*)\)\]\s*public\s+static\s+extern\s+(\w+)\s+(\w+)"
               r"\s*\((.*?)\)\s*;")
    declared = {}
    for attributes, result, name, params in re.findall(pattern, block, re.S):
        if "CallingConvention = CallingConvention.Cdecl" not in attributes:
            fail("C# %s: not CallingConvention.Cdecl" % name)
        args = [" ".join(p.split()[:-1]) for p in params.split(",") if p.strip()]
        declared[name] = (result, args)
    for name, (result, params) in functions.items():
        if name not in declared:
            fail("C# declares no %s" % name)
            continue
        expected = (CSHARP[result], [CSHARP[p] for p in params])
        if declared[name] != expected:
            fail("C# %s is %s, the header's is %s" % (name, declared[name], expected))
    for name in declared:
        if name not in functions:
            fail("C# declares %s, which the header does not" % name)
    print("C#: %d declarations checked" % len(declared))


class Recorder:
    """Stands in for ctypes.CDLL: records the name it was given."""
    names = []

    def __init__(self, name):
        Recorder.names.append(name)

    def __getattr__(self, name):
        function = type("Function", (), {})()
        setattr(self, name, function)
        return function


def load(module_path, platform=None):
    """Imports windowplay.py afresh; with `platform`, as it would load there,
    with Recorder in place of CDLL."""
    spec = importlib.util.spec_from_file_location("windowplay", module_path)
    module = importlib.util.module_from_spec(spec)
    real_platform, real_cdll = sys.platform, ctypes.CDLL
    if platform is not None:
        sys.platform, ctypes.CDLL = platform, Recorder
    try:
        spec.loader.exec_module(module)
    finally:
        sys.platform, ctypes.CDLL = real_platform, real_cdll
    return module


def check_python(module_path, functions, fields):
    # c_long is 64 bits on Linux and 32 on Windows: where the types below
    # read the same here, it would still be wrong there.
    if re.search(r"\bc_u?long\b", open(module_path).read()):
        fail("windowplay.py uses c_long, whose size differs between Linux and Windows")
    del Recorder.names[:]
    load(module_path, "win32")
    if Recorder.names != ["windowplay.dll"]:
        fail("on Windows windowplay.py loads %s, not windowplay.dll" % Recorder.names)
    module = load(module_path)
    lib = module.lib
    if not isinstance(lib, ctypes.CDLL) or isinstance(lib, ctypes.PyDLL):
        fail("windowplay.lib is %r, not a CDLL" % lib)
        return None
    types = dict(CTYPES)
    for c, (name, wrap) in CTYPES_OF_MODULE.items():
        if not hasattr(module, name):
            fail("windowplay.py defines no %s for %s" % (name, c))
            return None
        types[c] = wrap(getattr(module, name)) if wrap else getattr(module, name)
    status_fields = [(n, t) for n, t in getattr(module.Status, "_fields_", [])]
    expected_fields = [(n, CTYPES[t] if t in CTYPES else None) for t, n in fields]
    if status_fields != expected_fields:
        fail("Python Status fields are %s, the header's %s" % (status_fields, fields))
    notify = module.NOTIFY
    # CFUNCTYPE: the C calling convention, no result, the player and the context.
    if (notify._restype_ is not None or list(notify._argtypes_) != [ctypes.c_void_p] * 2 or
            not notify._flags_ & ctypes._FUNCFLAG_CDECL):
        fail("Python NOTIFY is not CFUNCTYPE(None, PLAYER, c_void_p)")
    for name, (result, params) in functions.items():
        function = getattr(lib, name)
        if function.restype is not types[result]:
            fail("Python %s.restype is %s, the header's %s" % (name, function.restype, result))
        argtypes = list(function.argtypes or [])
        if argtypes != [types[p] for p in params]:
            fail("Python %s.argtypes are %s, the header's %s" % (name, argtypes, params))
    print("Python: %d declarations checked" % len(functions))
    return module


def call_python(module, media, version):
    lib = module.lib
    e_pointer = -0x7FFFBFFD  # 0x80004003 read as a signed 32-bit int
    for name in ("playbackPlay", "playbackPause", "playbackstop", "repaint_video",
                 "playbackClose"):
        got = getattr(lib, name)(None)
        if got != e_pointer:
            fail("Python %s(None) -> %r, not E_POINTER (%d)" % (name, got, e_pointer))
    got = lib.resize_video(None, 640, 480)
    if got != e_pointer:
        fail("Python resize_video(None, 640, 480) -> %r, not E_POINTER" % got)
    level = ctypes.c_float()
    width, height = ctypes.c_uint32(), ctypes.c_uint32()
    for name, got in (("playbackSeek", lib.playbackSeek(None, 0)),
                      ("setVolume", lib.setVolume(None, 0.5)),
                      ("getVolume", lib.getVolume(None, ctypes.byref(level))),
                      ("getVideoSize", lib.getVideoSize(None, ctypes.byref(width),
                                                        ctypes.byref(height)))):
        if got != e_pointer:
            fail("Python %s(None, ...) -> %r, not E_POINTER" % (name, got))
    for name in ("getDuration", "getCurrentPlaybackPosition", "getstate"):
        got = getattr(lib, name)(None)
        if got != 0:
            fail("Python %s(None) -> %r, not 0" % (name, got))
    player = ctypes.c_void_p()
    path = os.path.join(media, "tone.wav").encode()
    got = lib.letsplayfile(path, None, ctypes.byref(player))
    if got != 0 or not player.value:
        fail("Python letsplayfile(tone.wav) -> %r, player %r" % (got, player.value))
        return
    duration = lib.getDuration(player)
    if duration != 20000000:
        fail("Python getDuration -> %r, not 2 s in 100-ns units" % duration)
    state = lib.getstate(player)
    if state not in (2, 3):
        fail("Python getstate -> %r, not OPENING or PLAYING" % state)
    # The float crosses as a float: a level set reads back as it was.
    got = lib.setVolume(player, 0.25)
    got_level = lib.getVolume(player, ctypes.byref(level))
    if got != 0 or got_level != 0 or level.value != 0.25:
        fail("Python setVolume(0.25) -> %r, getVolume -> %r, %r" % (got, got_level, level.value))
    got = lib.playbackClose(player)
    if got != 0 or lib.getstate(player) != 0:
        fail("Python playbackClose -> %r, state %r" % (got, lib.getstate(player)))
    wide = ctypes.c_void_p()
    got = lib.letsplayfileW(os.path.join(media, "tone.wav"), None, ctypes.byref(wide))
    if got != 0 or not wide.value or lib.getDuration(wide) != 20000000:
        fail("Python letsplayfileW(tone.wav) -> %r, player %r" % (got, wide.value))
    elif lib.playbackClose(wide) != 0:
        fail("Python playbackClose of the wide-opened player failed")
    # A null display or surface is refused before the file is looked at.
    untouched = ctypes.c_void_p(0x5A5A)
    for display, surface in ((None, 0x1000), (0x1000, None)):
        got = lib.letsplayfileWayland(path, display, surface, ctypes.byref(untouched))
        if got != e_pointer or untouched.value != 0x5A5A:
            fail("Python letsplayfileWayland(display %r, surface %r) -> %r, player %r"
                 % (display, surface, got, untouched.value))
    missing = ctypes.c_void_p(0x5A5A)
    got = lib.letsplayfile(path + b".missing", None, ctypes.byref(missing))
    if got != -0x7FF8FFFE or missing.value != 0x5A5A:  # 0x80070002
        fail("Python letsplayfile(missing) -> %r, player %r" % (got, missing.value))
    call_status(module, media, version)
    print("Python: calls through the declarations answered as the header says")


def call_status(module, media, version):
    """The status and its callback, through the module as a host uses them."""
    lib = module.lib
    e_pointer = -0x7FFFBFFD
    if lib.getVersion() != version:
        fail("Python getVersion -> %#x, the header's WINDOWPLAY_VERSION %#x"
             % (lib.getVersion(), version))
    status = module.Status()
    status.size = ctypes.sizeof(module.Status)
    if lib.getStatus(None, ctypes.byref(status)) != e_pointer:
        fail("Python getStatus(None, ...) is not E_POINTER")
    if lib.setStatusCallback(None, module.NOTIFY(), None) != e_pointer:
        fail("Python setStatusCallback(None, ...) is not E_POINTER")
    seen = []
    started = threading.Event()

    def notify(player, context):
        got = module.Status()
        got.size = ctypes.sizeof(got)
        if lib.getStatus(player, ctypes.byref(got)) == 0:
            seen.append((got.state, got.cause, got.streams, context))
            if got.state == module.PLAYING and got.cause == module.CAUSE_STARTED:
                started.set()

    callback = module.NOTIFY(notify)  # kept while it is set
    player = ctypes.c_void_p()
    got = lib.letsplayfile(os.path.join(media, "tone.wav").encode(), None, ctypes.byref(player))
    if got != 0:
        fail("Python letsplayfile(tone.wav) for the status -> %r" % got)
        return
    got = lib.setStatusCallback(player, callback, ctypes.c_void_p(0x1234))
    if got != 0 or not started.wait(10):
        fail("Python setStatusCallback -> %r; the callback saw %s" % (got, seen))
    elif seen[-1] != (module.PLAYING, module.CAUSE_STARTED, module.HAS_AUDIO, 0x1234):
        fail("Python's callback read %s, not PLAYING, CAUSE_STARTED, HAS_AUDIO" % (seen[-1],))
    lib.playbackClose(player)
    if lib.getStatus(player, ctypes.byref(status)) != 0 or (status.state, status.cause) != (
            0, module.CAUSE_REQUEST):
        fail("Python getStatus after playbackClose: state %d cause %d"
             % (status.state, status.cause))


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    readme, header, module_path, media = sys.argv[1:]
    functions = header_functions(header)
    if len(functions) != 19:
        fail("read %d functions from the header, not nineteen: %s" % (len(functions),
                                                                      sorted(functions)))
    linux = linux_only(header)
    if linux != {"letsplayfileWayland"}:
        fail("the header's Linux-only functions are %s" % sorted(linux))
    fields = header_struct(header)
    version = header_version(header)
    check_csharp(readme, {n: f for n, f in functions.items() if n not in linux}, fields)
    module = check_python(module_path, functions, fields)
    if module is not None and not failures:
        call_python(module, media, version)
    print("%d failed" % len(failures) if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
