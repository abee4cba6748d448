"""Programs as the Python tests run them, natively and under Wine: to their
end, or in the background, their output in files (under Wine, the server
that the first Windows program starts would hold pipes open)."""
import os
import subprocess
import tempfile

HANG_GUARD_S = 120  # only catches a hang


def windows_path(path):
    """The path as a Windows program sees it (Wine maps Z: to /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def text_of(f):
    """What was written to the file `f`, as text with Linux line ends."""
    f.seek(0)
    return f.read().decode("latin-1").replace("\r\n", "\n")


def run_program(command, cwd=None, env=None, timeout=HANG_GUARD_S, stderr=None):
    """Runs a command to its end; its exit status, standard output and error
    (empty where `stderr` names another file for it)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=stderr or err, cwd=cwd, env=env,
                              timeout=timeout).returncode
        return code, text_of(out), text_of(err)


class Background:
    """A program running in the background. With `new_session`, in a session
    of its own, so that a signal to its group reaches it and its children as
    Ctrl-C on a terminal would."""

    def __init__(self, command, cwd=None, env=None, new_session=False):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err,
                                        cwd=cwd, env=env, start_new_session=new_session)

    def stdout(self):
        return text_of(self.out)

    def stderr(self):
        return text_of(self.err)

    def finish(self, limit=HANG_GUARD_S):
        """Waits for its end: its exit status, standard output and error."""
        code = self.process.wait(timeout=limit)
        texts = self.stdout(), self.stderr()
        self.close()
        return code, texts[0], texts[1]

    def stop(self):
        """Ends it, if it still runs."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.close()

    def close(self):
        self.out.close()
        self.err.close()
