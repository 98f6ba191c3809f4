"""Just enough Xlib (through ctypes) to see the desktop program's windows as the
X server does: which are shown, their stacking order and their pixels."""
import ctypes
import ctypes.util
import os
import time

_x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XDefaultRootWindow.restype = Window
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                          ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XCreateSimpleWindow.restype = Window
_x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                   ctypes.c_ulong]
_x.XMapRaised.argtypes = [ctypes.c_void_p, Window]
_x.XDestroyWindow.argtypes = [ctypes.c_void_p, Window]
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XGetImage.restype = ctypes.c_void_p
_x.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                         ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x.XGetPixel.restype = ctypes.c_ulong
_x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_x.XSetErrorHandler.restype = ctypes.c_void_p
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XConvertSelection.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                 Window, ctypes.c_ulong]
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
    ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_void_p)]
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", Window), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(_Attributes)]

class _SelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("selection", _SelectionEvent), ("pad", ctypes.c_long * 24)]


SELECTION_NOTIFY = 31
IS_VIEWABLE = 2
CONTROL_L, EQUAL, MINUS, ZERO = 0xFFE3, 0x3D, 0x2D, 0x30
Z_PIXMAP = 2
ALL_PLANES = ~0 & 0xFFFFFFFFFFFFFFFF

# Windows may vanish between listing and asking; such errors are expected here.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
_x.XSetErrorHandler(_ERROR_HANDLER)


class Display:
    def __init__(self):
        self.d = _x.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.d:
            raise RuntimeError("cannot open the display")
        self.root = _x.XDefaultRootWindow(self.d)

    def close(self):
        _x.XCloseDisplay(self.d)

    def stacking(self):
        """The root's children, bottom first."""
        _x.XSync(self.d, 0)
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        if not _x.XQueryTree(self.d, self.root, ctypes.byref(root), ctypes.byref(parent),
                             ctypes.byref(children), ctypes.byref(n)):
            return []
        got = [children[i] for i in range(n.value)]
        if children:
            _x.XFree(children)
        return got

    def name(self, w):
        out = ctypes.c_char_p()
        if not _x.XFetchName(self.d, w, ctypes.byref(out)) or not out.value:
            return None
        name = out.value.decode("utf-8", "replace")
        _x.XFree(out)
        return name

    def attributes(self, w):
        a = _Attributes()
        if not _x.XGetWindowAttributes(self.d, w, ctypes.byref(a)):
            return None
        return a

    def shown(self, w):
        a = self.attributes(w)
        return a is not None and a.map_state == IS_VIEWABLE

    def shown_windows(self, name):
        """Viewable top-level windows with this name, bottom first."""
        return [w for w in self.stacking() if self.name(w) == name and self.shown(w)]

    def cover(self, x, y, width, height):
        """A plain white window raised over everything."""
        w = _x.XCreateSimpleWindow(self.d, self.root, x, y, width, height, 0, 0, 0xFFFFFF)
        _x.XMapRaised(self.d, w)
        _x.XSync(self.d, 0)
        return w

    def destroy(self, w):
        _x.XDestroyWindow(self.d, w)
        _x.XSync(self.d, 0)

    def focus(self, w):
        _x.XSetInputFocus(self.d, w, 2, 0)  # RevertToParent, CurrentTime
        _x.XSync(self.d, 0)

    def press(self, *keysyms):
        """Presses the keys in order and releases them in reverse: a chord."""
        codes = [_x.XKeysymToKeycode(self.d, k) for k in keysyms]
        for c in codes:
            _xtst.XTestFakeKeyEvent(self.d, c, 1, 0)
        for c in reversed(codes):
            _xtst.XTestFakeKeyEvent(self.d, c, 0, 0)
        _x.XSync(self.d, 0)

    def pixels(self, w, width, height):
        """(r, g, b) of the window's top-left width x height pixels, or None."""
        image = _x.XGetImage(self.d, w, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            return None
        out = []
        for y in range(height):
            for x in range(width):
                p = _x.XGetPixel(image, x, y)
                out.append(((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF))
        # The image's own destroy function is a macro in Xlib; a few bytes stay.
        return out

    def clipboard_text(self, timeout=5.0):
        """The CLIPBOARD selection as UTF-8 text; None when nobody owns it."""
        atom = lambda name: _x.XInternAtom(self.d, name, 0)  # noqa: E731
        clipboard, utf8, prop = atom(b"CLIPBOARD"), atom(b"UTF8_STRING"), atom(b"WF_CLIPBOARD")
        w = _x.XCreateSimpleWindow(self.d, self.root, 0, 0, 1, 1, 0, 0, 0)
        try:
            _x.XConvertSelection(self.d, clipboard, utf8, prop, w, 0)
            _x.XSync(self.d, 0)
            ev = _Event()
            deadline = time.monotonic() + timeout
            while True:
                if _x.XPending(self.d):
                    _x.XNextEvent(self.d, ctypes.byref(ev))
                    if ev.type == SELECTION_NOTIFY and ev.selection.requestor == w:
                        break
                elif time.monotonic() > deadline:
                    raise TimeoutError("the clipboard owner did not answer")
                else:
                    time.sleep(0.02)
            if ev.selection.property == 0:
                return None
            kind, fmt = ctypes.c_ulong(), ctypes.c_int()
            n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            _x.XGetWindowProperty(self.d, w, prop, 0, 1 << 20, 1, 0, ctypes.byref(kind),
                                  ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                                  ctypes.byref(data))
            if not data:
                return ""
            text = ctypes.string_at(data, n.value).decode("utf-8")
            _x.XFree(data)
            return text
        finally:
            self.destroy(w)
