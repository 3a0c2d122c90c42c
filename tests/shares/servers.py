# SPDX-License-Identifier: BSD-2-Clause
"""Real network shares on this machine, for the tests of a file base that
several hosts mount: a private smbd with one share, mounted twice through
FUSE with smbnetfs, and a private sshd, mounted twice with sshfs (its
defaults, and without its cache).  Each server runs in a network namespace
of its own, so that its port is free whatever this machine runs, and
everything started is stopped, and every mount undone, on every way out."""
import atexit
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOOLS = {"smb": ("smbd", "smbnetfs", "fusermount"), "sshfs": ("sshd", "sshfs", "ssh-keygen", "fusermount")}
PR_SET_PDEATHSIG = 1


def ends_with_parent():
    """A preexec_fn: the process is sent SIGKILL when the test's ends."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def outer_pid(unshare):
    """The namespace's first process, unshare's child, as this namespace
    numbers it."""
    with open("/proc/%d/task/%d/children" % (unshare, unshare)) as f:
        children = f.read().split()
    return int(children[0]) if children else None
SBIN = ("/usr/sbin", "/sbin")


def which(tool):
    return shutil.which(tool) or next((os.path.join(d, tool) for d in SBIN
                                       if os.access(os.path.join(d, tool), os.X_OK)), None)


def missing(kind):
    """Why shares of the kind cannot be made here, or None."""
    if os.geteuid() != 0:
        return "the share stage runs as root (a network namespace, FUSE mounts)"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    for tool in TOOLS[kind] + ("unshare", "nsenter", "ip"):
        if not which(tool):
            return "needs %s" % tool
    return None


class Share:
    """A share of the kind, the directory it serves (share) and two mounts
    of it (mounts), the way two hosts mount one file base."""

    def __init__(self, kind):
        self.kind = kind
        self.root = tempfile.mkdtemp(prefix="arcmend-%s-" % kind)
        self.share = os.path.join(self.root, "share")
        os.makedirs(self.share)
        self.mounts, self.procs = [], []

    def __enter__(self):
        # Undone on every way out: a test command ended by SIGTERM too.
        atexit.register(self.close)
        if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
            signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
        try:
            self.namespace()
            (self.smb if self.kind == "smb" else self.ssh)()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self, argv, name, env=None, netns=True, preexec_fn=None):
        """A process of the share's, in its namespaces, its output in a log
        of its own."""
        if netns:
            argv = [which("nsenter"), "--target", str(self.nspid), "--net", "--pid"] + argv
        log = open(os.path.join(self.root, name + ".log"), "wb")
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                env=dict(os.environ, **(env or {})), start_new_session=True,
                                preexec_fn=preexec_fn)
        log.close()
        self.procs.append(proc)
        return proc

    def namespace(self):
        """The namespaces the share's processes run in: a network one of
        their own, and a PID one, so that everything its servers start (smbd
        starts samba-dcerpcd and its workers, which leave smbd's group) ends
        with it.  Its first process ends with the test's, however that ends
        (a SIGTERM to the test command): the kernel then ends all in it."""
        pidfile = os.path.join(self.root, "ns.pid")
        self.start([which("unshare"), "--net", "--pid", "--mount-proc", "--fork", "--kill-child", "sh", "-c",
                    '%s link set lo up && echo $$ > %s.new && mv %s.new %s && exec sleep 1000000'
                    % (which("ip"), pidfile, pidfile, pidfile)], "namespace", netns=False,
                   preexec_fn=ends_with_parent)
        # The namespace's first process as this one's namespace numbers it.
        inner = int(self.wait(lambda: os.path.exists(pidfile) and open(pidfile).read().strip(), "namespace"))
        self.nspid = self.wait(lambda: outer_pid(self.procs[-1].pid), "namespace")
        assert inner == 1, inner

    def wait(self, ready, what, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            try:
                got = ready()
            except OSError:
                got = None
            if got:
                return got
            dead = [p for p in self.procs if p.poll() is not None]
            if dead or time.monotonic() > deadline:
                logs = {n: open(os.path.join(self.root, n)).read()[-2000:]
                        for n in os.listdir(self.root) if n.endswith(".log")}
                raise RuntimeError("%s did not come up: %r" % (what, logs))
            time.sleep(0.05)

    def mount(self, argv, mnt, top, env=None):
        os.makedirs(mnt)
        self.start(argv, os.path.basename(mnt), env)
        self.mounts.append((mnt, top))
        self.wait(lambda: os.path.ismount(mnt) and os.path.isdir(top), "the mount %s" % mnt)
        # smbnetfs answers the first calls on a new connection now and then
        # with EIO, on a loaded machine: a file written, read back and
        # removed through the mount before any test uses it.
        self.wait(lambda: self.writes(top), "writes through the mount %s" % mnt)

    @staticmethod
    def writes(top):
        probe = os.path.join(top, ".probe")
        with open(probe, "wb") as f:
            f.write(b"probe")
        with open(probe, "rb") as f:
            whole = f.read() == b"probe"
        os.remove(probe)
        return whole

    def smb(self):
        state = os.path.join(self.root, "state")
        os.makedirs(os.path.join(state, "ncalrpc"))
        conf = os.path.join(self.root, "smb.conf")
        with open(conf, "w") as f:
            f.write("""[global]
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = 445
  server role = standalone server
  map to guest = Bad User
  pid directory = {state}
  lock directory = {state}
  state directory = {state}
  cache directory = {state}
  private dir = {state}
  ncalrpc dir = {state}/ncalrpc
  log file = {state}/log.%m
  passdb backend = tdbsam:{state}/passdb.tdb
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[bbs]
  path = {share}
  read only = no
  guest ok = yes
  force user = root
""".format(state=state, share=self.share))
        self.start([which("smbd"), "--foreground", "--no-process-group", "-s", conf], "smbd")
        for n in (1, 2):
            home = os.path.join(self.root, "home%d" % n)
            os.makedirs(os.path.join(home, ".smb"))
            with open(os.path.join(home, ".smb", "smb.conf"), "w") as f:
                f.write("[global]\n  client min protocol = SMB2\n")
            config = os.path.join(home, ".smb", "smbnetfs.conf")
            with open(config, "w") as f:
                f.write('auth "127.0.0.1" "guest" ""\nhost 127.0.0.1\n')
            os.chmod(config, 0o600)
            mnt = os.path.join(self.root, "mnt%d" % n)
            self.mount([which("smbnetfs"), mnt, "-f", "-o", "config=" + config], mnt,
                       os.path.join(mnt, "127.0.0.1", "bbs"), env={"HOME": home})

    def ssh(self):
        for key in ("hostkey", "id"):
            subprocess.run([which("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(self.root, key)],
                           check=True)
        shutil.copy(os.path.join(self.root, "id.pub"), os.path.join(self.root, "authorized_keys"))
        conf = os.path.join(self.root, "sshd_config")
        with open(conf, "w") as f:
            f.write("""Port 22
ListenAddress 127.0.0.1
HostKey {root}/hostkey
PidFile {root}/sshd.pid
AuthorizedKeysFile {root}/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
""".format(root=self.root))
        os.makedirs("/run/sshd", exist_ok=True)  # its privilege separation directory
        self.start([which("sshd"), "-D", "-e", "-f", conf], "sshd")
        options = "IdentityFile=%s/id,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null" % self.root
        for n, extra in ((1, ""), (2, ",cache=no")):
            mnt = os.path.join(self.root, "mnt%d" % n)
            # sshd may still be starting: sshfs tries again until it answers.
            deadline = time.monotonic() + 30
            while True:
                try:
                    self.mount([which("sshfs"), "-f", "root@127.0.0.1:" + self.share, mnt, "-o", options + extra],
                               mnt, mnt)
                    break
                except RuntimeError:
                    if time.monotonic() > deadline:
                        raise
                    self.procs = [p for p in self.procs if p.poll() is None]
                    self.mounts.pop()
                    os.rmdir(mnt)
                    time.sleep(0.2)

    def close(self):
        for mnt, _ in reversed(self.mounts):
            subprocess.run([which("fusermount"), "-u", "-z", mnt], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in self.procs:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        self.mounts, self.procs = [], []
        shutil.rmtree(self.root, ignore_errors=True)
