"""scripts/install-deps: it waits while another package manager holds apt's locks, and
without root or sudo it says what to run as root.

The locks are those of a private apt folder named by apt's own configuration (APT_CONFIG),
held here as apt holds them (fcntl locks), so that nothing of the machine's apt is blocked.
Its sources are empty: once the locks are free, apt-get answers that the package asked for
does not exist, which shows that the script went on. In a locale whose messages apt has
translated (German, from apt's own translations), apt-get is first shown not to speak English
there, so that the wait is seen to hold whatever language the user reads. Not as root, the
script takes its sudo path, through a sudo that runs apt-get as the user, on the private
folder the user owns."""

import fcntl
import os
import shutil
import subprocess
import unittest

from harness import ROOT, work_folder

SCRIPT = os.path.join(ROOT, "scripts", "install-deps")
MISSING = ("anim-no-such-package", "anim-nor-this-one")
WAITING = "Waiting for another package manager to finish..."


def apt_folder(test):
    """A private apt folder with empty sources; returns it and the environment naming it."""
    root = work_folder(test, "anim-apt-")
    for sub in ("parts", "lists", "cache/archives", "dpkg", "log"):
        os.makedirs(os.path.join(root, sub))
    open(os.path.join(root, "sources.list"), "w").close()
    open(os.path.join(root, "dpkg", "status"), "w").close()
    places = {
        "Dir::Etc::parts": "parts", "Dir::Etc::preferencesparts": "parts", "Dir::Etc::sourcelist": "sources.list",
        "Dir::Etc::sourceparts": "parts", "Dir::State::Lists": "lists", "Dir::State::status": "dpkg/status",
        "Dir::Cache": "cache", "Dir::Log": "log",
    }
    config = os.path.join(root, "apt.conf")
    with open(config, "w") as f:
        f.write('Dir::Etc::main "/dev/null";\n')
        # Root of a user namespace cannot become apt's own user.
        f.write('APT::Sandbox::User "root";\n')
        for key, place in places.items():
            f.write(f'{key} "{os.path.join(root, place)}";\n')
    return root, dict(os.environ, APT_CONFIG=config)


def path_with_sudo(test):
    """PATH for the script: as it is for root; for a user, led by a sudo that runs its
    arguments as they are (no user namespace is to be had in a chroot, say)."""
    if os.geteuid() == 0:
        return os.environ["PATH"]
    folder = work_folder(test, "anim-sudo-")
    with open(os.path.join(folder, "sudo"), "w") as f:
        f.write('#!/bin/sh\nexec "$@"\n')
    os.chmod(os.path.join(folder, "sudo"), 0o755)
    return folder + os.pathsep + os.environ["PATH"]


def german_locale(test):
    """The environment of a German locale, made for the test alone from the locales package's
    sources (which scripts/test installs): apt's German messages come with apt itself. Not
    C.UTF-8 with LANGUAGE=de: Debian 13's C library takes C.UTF-8 for C, where gettext
    ignores LANGUAGE, and apt speaks English there."""
    folder = work_folder(test, "anim-locale-")
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(folder, "de_DE.UTF-8")],
                   check=True, capture_output=True, timeout=60)
    return {"LOCPATH": folder, "LC_ALL": "de_DE.UTF-8"}


class Locks(unittest.TestCase):
    def start(self, env):
        env["PATH"] = path_with_sudo(self)
        return subprocess.Popen([SCRIPT, *MISSING], env=env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def held(self, root, lock):
        """The lock file held as apt holds it, until the returned file is closed."""
        f = open(os.path.join(root, lock), "w")
        self.addCleanup(f.close)
        fcntl.lockf(f, fcntl.LOCK_EX)
        return f

    def apt_says(self, lock, env):
        """What apt-get itself says on meeting the held lock: update meets the lists' lock, install dpkg's."""
        args = ["update"] if lock.startswith("lists/") else ["install", "-y", *MISSING]
        return subprocess.run(["apt-get", *args], env=env, capture_output=True, text=True, timeout=60).stderr

    def test_waits_while_a_lock_is_held(self):
        """Each lock held for a few of the script's tries: it says it waits once, then goes on."""
        german = german_locale(self)
        cases = [
            # lock held, the user's locale
            ("lists/lock", {}),
            ("dpkg/lock-frontend", {}),
            ("dpkg/lock", {}),
            # apt's messages translated: the script knows the lock all the same
            ("lists/lock", german),
            ("dpkg/lock-frontend", german),
        ]
        for lock, locale in cases:
            with self.subTest(lock=lock, locale=locale):
                root, env = apt_folder(self)
                env.update(locale)
                holder = self.held(root, lock)
                if locale:
                    said = self.apt_says(lock, env)
                    self.assertIn(os.path.join(root, lock), said)
                    self.assertNotIn("Could not get lock", said, "apt's translations are not installed")
                script = self.start(env)
                lines = [script.stdout.readline() for _ in range(2)]
                self.assertEqual(lines, ["Installing: " + " ".join(MISSING) + "\n", WAITING + "\n"])
                # Still waiting after more tries, and saying nothing more.
                with self.assertRaises(subprocess.TimeoutExpired):
                    script.wait(timeout=5)
                holder.close()
                out, err = script.communicate(timeout=60)
                self.assertEqual(out, "")
                self.assertEqual(script.returncode, 100, err)   # apt-get's own answer
                self.assertIn(f"E: Unable to locate package {MISSING[0]}", err)
                self.assertNotIn("lock", err)

    def test_gives_up_at_the_end_of_the_wait(self):
        root, env = apt_folder(self)
        self.held(root, "lists/lock")
        env["ANIM_LOCK_WAIT"] = "4"
        script = self.start(env)
        out, err = script.communicate(timeout=60)
        self.assertEqual(script.returncode, 4, err)
        self.assertEqual(out.splitlines()[1:], [WAITING])
        self.assertEqual(err, f"{SCRIPT}: another package manager still holds apt's locks after 4 seconds;"
                              " run this again once it has finished\n")


class NoSudo(unittest.TestCase):
    """A user who is not root, on a system without sudo (root becomes such a user, nobody,
    with a copy of the script that nobody can read)."""

    def test_names_what_to_install_as_root(self):
        # Only the tools the script needs before apt-get, so that no sudo is found.
        tools = work_folder(self, "anim-tools-")
        os.chmod(tools, 0o755)
        script = shutil.copy(SCRIPT, tools)
        for tool in ("dpkg-query", "grep", "id"):
            os.symlink(shutil.which(tool), os.path.join(tools, tool))
        as_user = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        command = "apt-get update && apt-get install -y --no-install-recommends " + " ".join(MISSING)
        cases = [
            # packages asked for, status, what it says
            (("dpkg", *MISSING), 3,
             f"{script}: missing packages: {' '.join(MISSING)}\n"
             "There is no sudo here: install them as root, then run this again:\n"
             f"  su -c '{command}'\n"),
            (("dpkg", "grep"), 0, ""),
        ]
        for packages, status, said in cases:
            with self.subTest(packages=packages):
                run = subprocess.run([*as_user, script, *packages], env=dict(os.environ, PATH=tools), cwd=tools,
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (status, "", said))


if __name__ == "__main__":
    unittest.main()
