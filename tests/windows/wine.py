"""A private Wine prefix, and the Windows programs run in it.

The full-screen program gets a Wine virtual desktop of 640x480 of its own
(set per program in the registry, so the windowed one stays on the plain
X screen); DirectX full-screen modes need one under Xvfb.  A prefix may
instead be made as a user would set it up, with winecfg's one virtual
desktop for every program, or with nothing set.  Message boxes are read
from Wine's own trace of them.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

# The full-screen program's own desktop (the name must not be "Default"), which the
# tests' depth probe (desktop_depth.cpp) shares, to be told what the program is told.
DESKTOP_SETTINGS = [
    (r"HKCU\Software\Wine\AppDefaults\anim_fullscreen.exe\Explorer", "Desktop", "AnimDesktop"),
    (r"HKCU\Software\Wine\AppDefaults\desktop_depth.exe\Explorer", "Desktop", "AnimDesktop"),
    (r"HKCU\Software\Wine\Explorer\Desktops", "AnimDesktop", "640x480"),
]

# What winecfg writes for "Emulate a virtual desktop": one desktop for every program.
VIRTUAL_DESKTOP = [
    (r"HKCU\Software\Wine\Explorer", "Desktop", "Default"),
    (r"HKCU\Software\Wine\Explorer\Desktops", "Default", "640x480"),
]

# One line per message box: MSGBOX_OnInit L"text", in C escapes, and
# characters beyond ASCII as a backslash and four hex digits.
MESSAGE_TRACE = re.compile(r'trace:msgbox:MSGBOX_OnInit L"((?:[^"\\]|\\.)*)"')
TRACE_ESCAPE = re.compile(r'\\([0-9a-f]{4}|.)')
TRACE_CHARACTERS = {"n": "\n", "r": "\r", "t": "\t"}


def untrace(text):
    """A string as Wine's trace writes it, decoded."""
    def char(m):
        code = m.group(1)
        return chr(int(code, 16)) if len(code) == 4 else TRACE_CHARACTERS.get(code, code)
    return TRACE_ESCAPE.sub(char, text)


def windows_path(path):
    """A Linux path as Wine's programs see it, on its drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """A Wine prefix in a temporary folder, removed by remove(); made inside
    the folder ANIM_WINE_PREFIXES names when it is set."""

    def __init__(self, display, settings=DESKTOP_SETTINGS):
        self.folder = tempfile.mkdtemp(prefix="anim-wine-", dir=os.environ.get("ANIM_WINE_PREFIXES"))
        # A UTF-8 locale, so that Wine reads every folder name as a user's system would.
        self.env = dict(os.environ, WINEPREFIX=self.folder, DISPLAY=display, LC_ALL="C.UTF-8",
                        WINEDEBUG="-all,trace+msgbox", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.wine(["wineboot", "--init"])
        for key, name, value in settings:
            self.wine(["reg", "add", key, "/v", name, "/d", value, "/f"])
        # The server writes the registry as it ends; the desktop process it
        # started belongs to this display, which is not the tests' one.
        self.end_server()

    def wine(self, args):
        log = os.path.join(self.folder, "setup.log")
        with open(log, "ab") as out:
            subprocess.run(["wine"] + args, env=self.env, check=True,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=out)

    def start(self, program, workdir, display):
        return Run(self, ["wine", program], workdir, display)

    def double_click(self, program, display):
        """Starts the program as Explorer does on a double-click: in a console
        of its own, in the program's own folder; waits for it and gives its status."""
        folder, name = os.path.split(os.path.abspath(program))
        return Run(self, ["wine", "start", "/wait", "/d", windows_path(folder), name],
                   self.folder, display)

    def end_server(self):
        """Ends this prefix's server and every Wine process still attached to it."""
        subprocess.run(["wineserver", "-k"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def remove(self):
        self.end_server()
        shutil.rmtree(self.folder, ignore_errors=True)


class Run:
    """One program started under Wine; its output goes to files, never a pipe,
    because Wine's background processes keep the first run's streams open."""

    def __init__(self, prefix, command, workdir, display):
        self.prefix = prefix
        self.out_path = os.path.join(prefix.folder, "run.out")
        self.err_path = os.path.join(prefix.folder, "run.err")
        env = dict(prefix.env, DISPLAY=display)
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(command, cwd=workdir, env=env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True)

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError(f"still running after {timeout} s")

    def stop(self):
        """Ends the program and Wine's processes for it."""
        if self.running():
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.prefix.end_server()

    def messages(self):
        """The texts of the message boxes shown so far."""
        with open(self.err_path, "rb") as f:
            trace = f.read().decode("utf-8", "replace")
        return [untrace(text) for text in MESSAGE_TRACE.findall(trace)]

    def wait_for_message(self, timeout):
        """The text of the first message box, once it is on screen."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            shown = self.messages()
            if shown:
                return shown[0]
            if not self.running():
                raise AssertionError(f"ended with status {self.process.returncode} "
                                     "without a message box")
            time.sleep(0.1)
        raise AssertionError(f"no message box within {timeout} s")
