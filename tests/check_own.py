#!/usr/bin/env python3
"""shared/own.py, the rule by which the scripts remove a folder: only one
that they made and recorded, still the same folder, and nothing that a link
in it leads to. A table of what is at the path, each removed or refused.

    check_own.py --source TOP
"""

import argparse
import os
import sys
import tempfile
import unittest

OPTS = argparse.Namespace()


class OwnTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tarrion-own-")
        self.addCleanup(self.tmp.cleanup)
        top = self.tmp.name
        # The records kept where the test can see them, not in the build tree.
        self.addCleanup(setattr, own, "RECORDS", own.RECORDS)
        own.RECORDS = os.path.join(top, "records")
        self.outside = os.path.join(top, "outside")
        os.mkdir(self.outside)
        self.victim = os.path.join(self.outside, "victim")
        with open(self.victim, "w") as f:
            f.write("stays\n")
        self.path = os.path.join(top, "made")

    def made(self):
        own.make(self.path)
        with open(os.path.join(self.path, "a file"), "w") as f:
            f.write("goes\n")

    def test_what_is_removed_and_what_is_refused(self):
        def link_inside():
            self.made()
            os.symlink(self.outside, os.path.join(self.path, "link"))
            os.symlink(self.victim, os.path.join(self.path, "file link"))

        def made_again_by_another():
            self.made()
            os.rename(self.path, self.path + ".aside")
            os.mkdir(self.path)

        def a_link_to_its_own():
            own.make(self.path + ".real")
            os.symlink(self.path + ".real", self.path)

        def a_file():
            with open(self.path, "w") as f:
                f.write("stays\n")

        # (what is at the path, whether remove() removes it[, what the name
        # that remove() is given has after the path])
        cases = [("nothing", lambda: None, True),
                 ("its own", self.made, True),
                 ("its own, with links out in it", link_inside, True),
                 ("a folder it did not make", lambda: os.mkdir(self.path), False),
                 ("another folder where its own was", made_again_by_another, False),
                 ("a link to a folder of its own", a_link_to_its_own, False),
                 # The names by which the link itself is not what is seen.
                 ("a link to its own, with a / after", a_link_to_its_own, False, "/"),
                 ("a link to its own, with /. after", a_link_to_its_own, False, "/."),
                 ("a link out", lambda: os.symlink(self.outside, self.path), False),
                 ("a file", a_file, False)]
        for number, (name, arrange, removed, *after) in enumerate(cases):
            with self.subTest(name):
                self.path = os.path.join(self.tmp.name, str(number))
                arrange()
                given = self.path + "".join(after)
                if removed:
                    own.remove(given)
                    self.assertFalse(os.path.lexists(self.path))
                    self.assertEqual(os.listdir(own.RECORDS) if os.path.isdir(own.RECORDS)
                                     else [], [])
                else:
                    there = os.lstat(self.path)
                    real = os.stat(self.path) if os.path.exists(self.path) else None
                    with self.assertRaises(own.NotOwn):
                        own.remove(given)
                    self.assertEqual(os.lstat(self.path), there)
                    self.assertEqual(os.stat(self.path) if real else None, real)
                with open(self.victim) as f:
                    self.assertEqual(f.read(), "stays\n")
                self.assertEqual(os.listdir(self.outside), ["victim"])

    def test_the_top_and_above_and_root_are_refused(self):
        for path in ("/", OPTS.source, os.path.dirname(OPTS.source),
                     os.path.join(OPTS.source, "scripts", "..")):
            with self.subTest(path):
                self.assertIsNotNone(own.refusal(path))
                self.assertFalse(own.is_own(path))
                with self.assertRaises(own.NotOwn):
                    own.make(path)
        self.assertIsNone(own.refusal(os.path.join(OPTS.source, "build", "x")))

    def test_a_made_folder_takes_no_name_that_is_there(self):
        os.symlink(self.outside, self.path)
        with self.assertRaises(own.NotOwn):
            own.make(self.path)
        self.assertEqual(os.readlink(self.path), self.outside)
        self.assertEqual(os.listdir(self.outside), ["victim"])

    def test_a_log_is_never_written_through_a_link(self):
        log = os.path.join(self.tmp.name, "apt.log")
        os.symlink(self.victim, log)
        for mode in ("a", "w"):
            with self.subTest(mode=mode), self.assertRaises(OSError):
                open(log, mode, opener=own.no_link).close()
        with open(self.victim) as f:
            self.assertEqual(f.read(), "stays\n")
        os.unlink(log)
        with open(log, "a", opener=own.no_link) as f:
            f.write("said\n")
        with open(log) as f:
            self.assertEqual(f.read(), "said\n")

    def test_a_folder_replaced_becomes_its_own(self):
        self.made()
        made = os.path.join(self.tmp.name, "new")
        os.mkdir(made)
        own.replace(made, self.path)
        self.assertTrue(own.is_own(self.path))
        self.assertEqual(os.listdir(self.path), [])
        os.mkdir(made)
        os.rename(self.path, self.path + ".moved")
        os.mkdir(self.path)
        with self.assertRaises(own.NotOwn):
            own.replace(made, self.path)
        self.assertTrue(os.path.isdir(made))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    _, rest = parser.parse_known_args(namespace=OPTS)
    OPTS.source = os.path.realpath(OPTS.source)
    sys.path.insert(0, os.path.join(OPTS.source, "shared"))
    import own  # noqa: E402
    sys.exit(not unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
             .result.wasSuccessful())
